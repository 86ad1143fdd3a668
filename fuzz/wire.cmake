# The wire: the line reader and the JSON-RPC message reader of the servers.
qv_add_fuzz(fuzz_rpc_line
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rpc_line_fuzz.cpp
  DEPS qv_base
)
