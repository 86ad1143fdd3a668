# The automation object: one linked change broadcast to 50 event sinks, the
# notification line rendered for each (no sockets).
qv_add_bench(bench_com
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/com_bench.cpp
  DEPS qv_com
)
target_include_directories(bench_com PRIVATE ${PROJECT_SOURCE_DIR}/tests)
