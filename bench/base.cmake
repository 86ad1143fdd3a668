# The formatting engine's hot paths.
qv_add_bench(bench_format
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/base_format.cpp
  DEPS qv_base
)
