# A fuzzed raw file, read whole with the header trace on.
qv_add_fuzz(fuzz_raw_file_reader
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/raw_file_reader_fuzz.cpp
  DEPS qv_rawinput
)
# A fuzzed `qvraw make` description.
qv_add_fuzz(fuzz_raw_description
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/raw_description_fuzz.cpp
  DEPS qv_rawinput
)
