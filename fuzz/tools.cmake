# A fuzzed DCP text file, scanned record by record with a small buffer and
# every record's header read.
qv_add_fuzz(fuzz_dcp_text
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dcp_text_fuzz.cpp
  DEPS qv_tools
)
# A fuzzed quality log, summarised as a report run would.
qv_add_fuzz(fuzz_quality_log
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/quality_log_fuzz.cpp
  DEPS qv_tools
)
# A fuzzed workbook file read back for an append.
qv_add_fuzz(fuzz_xlsx_workbook
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/xlsx_workbook_fuzz.cpp
  DEPS qv_tools_xlsx
)
# The parameter dialog fed with a fuzzed channel list and fuzzed control texts.
qv_add_fuzz(fuzz_decoder_params
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/decoder_params_fuzz.cpp
  DEPS qv_tools
)
