# The whole road of a message: raw file, file loop, quality items, decoder,
# item database, with the sample stations and the in-process setup store.
qv_add_bench(bench_loop
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/loop_bench.cpp
  DEPS qv_core qv_platform qv_platform_mqtt
)
target_compile_definitions(bench_loop PRIVATE QV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
# The tests' broker helpers (a free loopback port, the mosquitto program).
target_include_directories(bench_loop PRIVATE ${PROJECT_SOURCE_DIR}/tests)
