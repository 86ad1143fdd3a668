# The Debian package: `make package` (or `cpack -G DEB` in the build
# directory) makes quovelle_<version>_<arch>.deb of everything the install
# rules install.  Its library dependencies are computed by dpkg-shlibdeps.

set(QV_PACKAGE_MAINTAINER "QV EUMETSAT Decode maintainers <maintainers@quovelle.example>"
    CACHE STRING "Maintainer field of the Debian package")

# The Debian files of /usr/share/doc/quovelle and the maintainer scripts.
set(qv_debian ${PROJECT_SOURCE_DIR}/packaging/debian)
set(qv_debian_out ${PROJECT_BINARY_DIR}/packaging/debian)
configure_file(${qv_debian}/changelog.in ${qv_debian_out}/changelog @ONLY)
add_custom_command(
  OUTPUT ${qv_debian_out}/changelog.gz
  COMMAND gzip -9nc ${qv_debian_out}/changelog > ${qv_debian_out}/changelog.gz
  DEPENDS ${qv_debian_out}/changelog
  VERBATIM)
add_custom_target(qv_debian_changelog ALL DEPENDS ${qv_debian_out}/changelog.gz)
install(FILES ${qv_debian_out}/changelog.gz ${qv_debian}/copyright
        DESTINATION ${QV_INSTALL_DOCDIR})
foreach(script postinst prerm postrm)
  configure_file(${qv_debian}/${script} ${qv_debian_out}/control/${script} @ONLY)
endforeach()
configure_file(${qv_debian}/conffiles ${qv_debian_out}/control/conffiles @ONLY)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quovelle)
set(CPACK_PACKAGE_VENDOR "QV EUMETSAT Decode")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${QV_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "decoder of EUMETSAT DCP messages for a ground station")
set(CPACK_PACKAGE_DESCRIPTION
    "QV EUMETSAT Decode reads the raw files a DCP receiver writes, rates the\n"
    "reception quality of each message, decodes the sensor values of the\n"
    "Data Collection Platforms and keeps the latest value of every station and\n"
    "sensor in a real-time item database that other programs read, write and\n"
    "subscribe to.  The package holds the setup server (rovaved), the decoder's\n"
    "command-line tools and the systemd units that run them as a service.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Besides the libraries: the maintainer scripts create the system user.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${qv_debian_out}/control/postinst ${qv_debian_out}/control/prerm
    ${qv_debian_out}/control/postrm ${qv_debian_out}/control/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
