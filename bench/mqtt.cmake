# The broker publisher's queue: what a change costs the decoding thread.
qv_add_bench(bench_mqtt
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mqtt_queue_bench.cpp
  DEPS qv_mqtt
)
