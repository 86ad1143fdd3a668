# Shared build helpers.

set(QV_WARNINGS -Wall -Wextra -Wpedantic -Werror -Wnon-virtual-dtor
    $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>)

# qv_add_library(NAME SOURCES a.cpp b.cpp DEPS qv_base ...)
# One static library per subsystem; DEPS are the subsystems it uses.
function(qv_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${QV_WARNINGS})
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY QV_LIBRARIES ${name})
endfunction()

# qv_add_app(NAME SOURCES main.cpp DEPS ... [NO_INSTALL])
# A program of the system: installed into bin/ and given a man page made
# from its --help (packaging/CMakeLists.txt), unless NO_INSTALL (tools
# that only tests use).
function(qv_add_app name)
  cmake_parse_arguments(ARG "NO_INSTALL" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${QV_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  if(NOT ARG_NO_INSTALL)
    install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    set_property(GLOBAL APPEND PROPERTY QV_INSTALLED_APPS ${name})
  endif()
endfunction()

# qv_add_test(NAME SOURCES a_test.cpp DEPS ... [LABELS l]): a GoogleTest program whose
# tests are registered one by one with CTest.
function(qv_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  find_package(GTest REQUIRED)
  include(GoogleTest)
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${QV_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    QV_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures"
    QV_BINARY_DIR="${PROJECT_BINARY_DIR}")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  if(ARG_LABELS)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS "${ARG_LABELS}")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
  endif()
endfunction()

# qv_add_bench(NAME SOURCES a_bench.cpp DEPS ...)
function(qv_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${QV_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark_main)
endfunction()

# qv_add_fuzz(NAME SOURCES a_fuzz.cpp DEPS ...): a libFuzzer target.  Its
# seed corpus (fuzz/corpus/NAME) is replayed as a CTest test so that every
# sanitizer run also re-checks the inputs that once found faults.
function(qv_add_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${QV_WARNINGS} -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set(corpus ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
  if(QV_BUILD_TESTS AND EXISTS ${corpus})
    add_test(NAME fuzz_replay.${name} COMMAND ${name} -runs=0 ${corpus})
  endif()
endfunction()
