# The sensor decoder over message data of any content, with scheme
# parameters of any value.
qv_add_fuzz(fuzz_decoder SOURCES decoder_fuzz.cpp DEPS qv_decoding)
target_include_directories(fuzz_decoder PRIVATE ${PROJECT_SOURCE_DIR}/tests)
