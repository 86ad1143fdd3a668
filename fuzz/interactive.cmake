# A fuzzed framed raw message text file, walked frame by frame.
qv_add_fuzz(fuzz_framed_raw
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/framed_raw_fuzz.cpp
  DEPS qv_interactive
)
# The Auto Decode schemes of a fuzzed message, type, entry and option, each
# decoded by the manual decoder.
qv_add_fuzz(fuzz_auto_decode
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/auto_decode_fuzz.cpp
  DEPS qv_interactive
)
