# The setup store: loading a large configuration and answering from memory.
qv_add_bench(bench_setup
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/setup_bench.cpp
  DEPS qv_setup
)
