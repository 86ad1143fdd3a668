# The OPC pulse: 50 groups of 100 items at 200 ms, each on its own client,
# with the database changing 1,000 items a second; the callbacks rendered
# as the wire sends them (no sockets).
qv_add_bench(bench_opc
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/opc_bench.cpp
  DEPS qv_opc
)
