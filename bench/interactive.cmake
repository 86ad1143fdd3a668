qv_add_bench(bench_interactive
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/interactive_bench.cpp
  DEPS qv_interactive
)
