qv_add_fuzz(fuzz_equation
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/equation_fuzz.cpp
  DEPS qv_decoding
)
qv_add_fuzz(fuzz_rating_table
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rating_table_fuzz.cpp
  DEPS qv_decoding
)
