# Stored account values read from the registry.
qv_add_fuzz(fuzz_stored_value SOURCES stored_value_fuzz.cpp DEPS qv_users)
