# The machine's clock as the item database reads it for every stamp.
qv_add_bench(bench_platform
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/system_clock_bench.cpp
  DEPS qv_platform
)
