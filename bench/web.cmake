# The web page's live updates: what an item change costs the decoder, and
# a flush to fifty live pages.
qv_add_bench(bench_web
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/web_live_bench.cpp
  DEPS qv_web
)
