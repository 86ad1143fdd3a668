# The setup server over the wire: a round trip, and the whole road of a
# message with every setup question answered by a running rovaved.
qv_add_bench(bench_wire
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wire_bench.cpp
  DEPS qv_core qv_wire
)
target_compile_definitions(bench_wire PRIVATE
  QV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QV_BINARY_DIR="${PROJECT_BINARY_DIR}")
add_dependencies(bench_wire rovaved)
