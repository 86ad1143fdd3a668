# The automation object: its method dispatcher over arbitrary calls.
qv_add_fuzz(fuzz_com_dispatch
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/com_dispatch_fuzz.cpp
  DEPS qv_com
)
target_include_directories(fuzz_com_dispatch PRIVATE ${PROJECT_SOURCE_DIR}/tests)
