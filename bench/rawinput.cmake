qv_add_bench(bench_raw_file_reader
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/raw_file_reader_bench.cpp
  DEPS qv_rawinput
)
