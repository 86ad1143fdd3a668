# A fuzzed position file: any bytes are read as a position or refused, and
# every position read is written back as the same ten bytes.
qv_add_fuzz(fuzz_position_file
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/position_file_fuzz.cpp
  DEPS qv_rawinput
)
