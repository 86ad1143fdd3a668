qv_add_bench(bench_tools
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tools_bench.cpp
  DEPS qv_tools
)
