# The sensor decoder: whole messages into the item database, and the
# six-bit reader alone.
qv_add_bench(bench_decoder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/decoder_bench.cpp
  DEPS qv_decoding qv_setup qv_items
)
