# Transactions of DDE clients: any sequence of connects, requests, pokes,
# links and disconnects, with any names, formats and data.
qv_add_fuzz(fuzz_dde_transactions
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dde_transactions_fuzz.cpp
  DEPS qv_dde
)
