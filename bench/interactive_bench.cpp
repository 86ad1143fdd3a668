// The interactive tool's raw message search over a 64 MB framed file from
// the page cache: one station's last message after every other one, with
// and without the progress hook that keeps the window responsive; and how
// long a search runs on once its hook asks it to stop.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "interactive/raw_search.h"

namespace {

const std::string& BigFramedFile() {
  static const std::string path = [] {
    const std::string p =
        (std::filesystem::temp_directory_path() / "202611010600_qv_bench.txt").string();
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    const auto frame = [](const std::string& satId, const std::string& text) {
      return std::string("\x01") + "NESDIS " + satId + "\r\n57\r\nDSR01 402.0350 01060012\r\n" +
             satId + "\r\n" + text + "\r\r\n\x03";
    };
    const std::string other = frame("2B3C4D5E", "B1@ST@SS@SR@SQ@BT " + std::string(200, '@'));
    for (std::size_t bytes = 0; bytes < (64u << 20); bytes += other.size()) out << other;
    out << frame("1A2B3C4D", ":WL 1.236 1.235 :VB 13.1 ");
    return p;
  }();
  return path;
}

void Search(benchmark::State& state, bool withHook) {
  const std::string& path = BigFramedFile();
  const auto size = std::filesystem::file_size(path);
  int calls = 0;
  for (auto _ : state) {
    qv::TRawSearch search;
    if (withHook) {
      search.Progress = [&calls](std::uint64_t, std::uint64_t) { return ++calls > 0; };
    }
    qv::TFoundMessage found;
    if (search.Find(path, "1A2B3C4D", 1, false, found) != qv::TSearchResult::Found) {
      state.SkipWithError("not found");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["hook_calls"] = benchmark::Counter(calls, benchmark::Counter::kAvgIterations);
}

void BM_SearchWithoutHook(benchmark::State& state) {
  Search(state, false);
}
void BM_SearchWithProgressHook(benchmark::State& state) {
  Search(state, true);
}
BENCHMARK(BM_SearchWithoutHook)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchWithProgressHook)->Unit(benchmark::kMillisecond);

// From the hook's "stop" to Find's return: the longest a Stop waits for
// the search (the window adds at most one event pass of 20 ms).
void BM_StopLatency(benchmark::State& state) {
  const std::string& path = BigFramedFile();
  double worst = 0;
  for (auto _ : state) {
    qv::TRawSearch search;
    std::chrono::steady_clock::time_point stopAt;
    search.Progress = [&stopAt](std::uint64_t done, std::uint64_t) {
      if (done < (8u << 20)) return true;
      stopAt = std::chrono::steady_clock::now();
      return false;
    };
    qv::TFoundMessage found;
    search.Find(path, "1A2B3C4D", 1, false, found);
    const double us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - stopAt)
            .count();
    if (us > worst) worst = us;
  }
  state.counters["worst_stop_us"] = worst;
}
BENCHMARK(BM_StopLatency)->Unit(benchmark::kMillisecond);

}  // namespace
