qv_add_bench(bench_decoding
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/decoding_bench.cpp
  DEPS qv_decoding
)
