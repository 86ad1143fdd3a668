# What browsers send the web page: HTTP requests and WebSocket messages.
qv_add_fuzz(fuzz_web_request
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/web_request_fuzz.cpp
  DEPS qv_web
)
