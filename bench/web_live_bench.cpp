// What the web page's live updates cost the decoder.  An item change goes
// through the database's change notification to the page's observer, which
// notes the newest value of the item; every 250 ms a flush makes one
// message per live page.  Compared: the database's PutValue without an
// observer and with the page's (the decoder's own path), and one flush to
// fifty pages that each show 500 rows after a quarter second of 1,000
// changes a second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/clock.h"
#include "items/database.h"
#include "publish/web/web_live.h"
#include "publish/web/web_model.h"

namespace {

std::vector<std::string> Keys() {
  std::vector<std::string> keys;
  for (int s = 0; s < 200; ++s) {
    for (const char* sensor : {"WL", "TEMP", "$SATID", "$SIGNAL_STRENGTH", "$LASTUPDATE"}) {
      keys.push_back("STATION" + std::to_string(s) + "." + sensor);
    }
  }
  return keys;
}

class NoSource : public qv::IWebSource {
 public:
  explicit NoSource(qv::TQVDataBase& db) : db_(db) {}
  qv::TWebStatus Status() override { return {}; }
  const std::deque<std::string>& StatusLines() override { return lines_; }
  qv::TQVDataBase& Database() override { return db_; }
  std::vector<std::string> Stations() override { return {}; }
  std::int32_t DecodeInterval() override { return 0; }
  qv::TStamp Now() override { return 0; }

 private:
  qv::TQVDataBase& db_;
  std::deque<std::string> lines_;
};

class NoActions : public qv::IWebActions {
 public:
  void DecodeNow() override {}
  void SetPaused(bool) override {}
  void SetIgnorePos(bool) override {}
  void SetDecodeAll(bool) override {}
};

class NoAccounts : public qv::IWebAccounts {
 public:
  bool AccountsExist() override { return false; }
  std::optional<qv::TAccessFlags> Authenticate(const std::string&, const std::string&) override {
    return std::nullopt;
  }
};

struct Page {
  qv::FakeClock clock;
  qv::TQVDataBase db{1024, nullptr, 1024, clock};
  NoSource source{db};
  NoActions actions;
  NoAccounts accounts;
  qv::TWebModel model{qv::TWebModelSeams{source, actions, accounts, clock,
                                         [](std::function<void()> w) { w(); },
                                         [](const std::string&) {}}};
  qv::TWebLive live{model};
};

// range(0): 0 no observer; 1 the page's observer with fifty pages (the
// changes only noted); 2 the same with a flush every 250 changes (1,000
// changes a second, four flushes a second, on the same thread).
void BM_DatabasePutValue(benchmark::State& state) {
  Page page;
  const std::vector<std::string> keys = Keys();
  for (const std::string& k : keys) page.db.AddItem(k);
  if (state.range(0) != 0) {
    std::string names = "{\"watch\":\"items\",\"names\":[";
    for (std::size_t i = 0; i < 500; ++i) names += (i ? ",\"" : "\"") + keys[i] + "\"";
    names += "]}";
    for (std::uint64_t id = 1; id <= 50; ++id) {
      page.live.AddClient(id);
      page.live.ClientMessage(id, names);
    }
    page.db.SetItemObserver(&page.live);
  }
  std::size_t i = 0;
  for (auto _ : state) {
    page.db.PutValue(keys[i % keys.size()], "12.34");
    if (++i % 250 == 0 && state.range(0) == 2) benchmark::DoNotOptimize(page.live.Flush());
  }
  page.db.SetItemObserver(nullptr);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_DatabasePutValue)->Arg(0)->Arg(1)->Arg(2);

// One flush: fifty pages of 500 rows, 250 changes since the last flush.
void BM_FlushFiftyPages(benchmark::State& state) {
  Page page;
  const std::vector<std::string> keys = Keys();
  std::string names = "{\"watch\":\"items\",\"names\":[";
  for (std::size_t i = 0; i < 500; ++i) names += (i ? ",\"" : "\"") + keys[i] + "\"";
  names += "]}";
  for (std::uint64_t id = 1; id <= 50; ++id) {
    page.live.AddClient(id);
    page.live.ClientMessage(id, names);
  }
  std::size_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int c = 0; c < 250; ++c, ++n) page.live.ItemPublished(keys[n % keys.size()], "1.5", 46000);
    state.ResumeTiming();
    benchmark::DoNotOptimize(page.live.Flush());
  }
}
BENCHMARK(BM_FlushFiftyPages);

}  // namespace
