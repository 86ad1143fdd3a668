# The OPC server: its method dispatcher over arbitrary calls with JSON
# parameters from the wire, pulses and disconnections in between.
qv_add_fuzz(fuzz_opc_dispatch
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/opc_dispatch_fuzz.cpp
  DEPS qv_opc
)
