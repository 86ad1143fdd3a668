# The item database: look-ups, inserts, save and load.
qv_add_bench(bench_items
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/items_database.cpp
    ${CMAKE_CURRENT_LIST_DIR}/items_persistence.cpp
  DEPS qv_items
)
