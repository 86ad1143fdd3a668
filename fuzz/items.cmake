# The item database files: a fuzzed settings file and item file, loaded.
qv_add_fuzz(fuzz_items_load
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/items_load_fuzz.cpp
  DEPS qv_items
)
