# File specifications of the auto decode path list, the masks they become,
# and the process listings the client check reads.
qv_add_fuzz(fuzz_file_mask SOURCES file_mask_fuzz.cpp DEPS qv_core qv_platform)
