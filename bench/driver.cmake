# A decode run of the driver over a directory of many small raw files:
# listing and scheduling against the whole run.
qv_add_bench(bench_driver
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver_bench.cpp
  DEPS qv_core qv_platform
)
target_compile_definitions(bench_driver PRIVATE QV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
