# Parsers of the setup subsystem and of the registry file.
qv_add_fuzz(fuzz_registry_file SOURCES registry_file_fuzz.cpp DEPS qv_platform)
qv_add_fuzz(fuzz_json SOURCES json_fuzz.cpp DEPS qv_base)
qv_add_fuzz(fuzz_setup_store SOURCES setup_store_fuzz.cpp DEPS qv_setup)
# Records read from any array of elements, by copy and by taking it over.
qv_add_fuzz(fuzz_setup_records SOURCES setup_records_fuzz.cpp DEPS qv_setup)
