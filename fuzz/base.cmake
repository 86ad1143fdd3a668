# The formatting engine: scanning a fuzzed input with a fuzzed format, and
# formatting a fuzzed format.
qv_add_fuzz(fuzz_scan_text
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/base_scan_text.cpp
  DEPS qv_base
)
qv_add_fuzz(fuzz_format_text
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/base_format_text.cpp
  DEPS qv_base
)
