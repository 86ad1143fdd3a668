// Messages per second through the whole file loop: a raw file of 50,000
// messages of the sample stations (samples/setup.json) decoded from its
// start, status lines into the application's status sink at detail level 0,
// without and with the quality log.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/dialogs.h"
#include "base/event_pump.h"
#include "base/stamp.h"
#include "core/decode_session.h"
#include "core/status_sink.h"
#include "decoding/eumetsat_decoder.h"
#include "rawinput/raw_description.h"
#include "setup/setup_store.h"

namespace {

namespace fs = std::filesystem;

// The data of the sample stations' messages, one of each in turn.
constexpr const char* kMessages[] = {
    "SatID=1A2B3C4D ChannelFreq=402101500 FreqOffset=-120 CarrierLevel=44.5 ModLevel=72 "
    "data=:WL 1.254 1.251 1.249 1.247 :VB 13.1\\032",
    "SatID=2B3C4D5E ChannelFreq=402185500 FreqOffset=85 CarrierLevel=41.25 ModLevel=55 "
    "data=B1@dF@dH@dI@dK@Bxj",
    "SatID=3C4D5E6F ChannelFreq=402209500 FreqOffset=-310 CarrierLevel=46 ModLevel=48 "
    "data=:HG 0.82\\032",
};

// A raw file of `count` messages, 20 seconds apart from 2026-11-02 00:00.
std::string MakeRawFile(const fs::path& dir, int count) {
  std::string description;
  description.reserve(static_cast<std::size_t>(count) * 140);
  for (int i = 0; i < count; ++i) {
    const int seconds = i * 20;
    char time[64];
    std::snprintf(time, sizeof time, "FrameTime=2026-11-%02dT%02d:%02d:%02d ", 2 + seconds / 86400,
                  seconds / 3600 % 24, seconds / 60 % 60, seconds % 60);
    description += time;
    description += kMessages[i % 3];
    description += '\n';
  }
  const std::string path = (dir / "BENCH.RAW").string();
  std::string bytes;
  std::string error;
  if (!qv::BuildRawFile(description, path, bytes, error) || !qv::WriteFileAtomically(path, bytes)) {
    return {};
  }
  return path;
}

void BM_DecodeRawFile(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const fs::path dir = fs::temp_directory_path() / ("qv_bench_loop_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string raw = MakeRawFile(dir, count);
  if (raw.empty()) {
    state.SkipWithError("cannot write the raw file");
    return;
  }
  qv::FakeClock clock;
  std::string error;
  // The sample setup, kept in memory, with the quality log on or off and
  // written beside the raw file.
  std::string text;
  if (!qv::ReadWholeFile(QV_SOURCE_DIR "/samples/setup.json", text)) {
    state.SkipWithError("cannot read samples/setup.json");
    return;
  }
  const bool storeQuality = state.range(1) != 0;
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{
            "\"StoreQuality\": true",
            storeQuality ? "\"StoreQuality\": true" : "\"StoreQuality\": false"},
        {"\"QualityPath\": \"log/\"", "\"QualityPath\": \"" + dir.string() + "/log/\""}}) {
    const std::size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  auto store =
      qv::TSetupStore::FromText(text, "", QV_SOURCE_DIR "/samples/", qv::NowStamp(clock), error);
  if (!store) {
    state.SkipWithError(error.c_str());
    return;
  }
  qv::NullDialogs dialogs;
  qv::NullEventPump pump;
  std::uint64_t messages = 0;
  for (auto _ : state) {
    state.PauseTiming();
    qv::TStatusSink sink(clock, dialogs, dir.string() + "/");
    sink.SetDetailLevel(qv::dlLow);
    qv::TDecodeSession session(*store, sink, clock, pump, dir.string() + "/");
    if (!session.Start(error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    state.ResumeTiming();
    session.DecodeFile(raw, true);
    session.Decoder().EndStation();
    messages += session.Loop().Counts().Messages;
  }
  state.counters["messages/s"] =
      benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
  fs::remove_all(dir);
}
// Arguments: messages, quality log off (0) or on (1).
BENCHMARK(BM_DecodeRawFile)
    ->Args({50000, 0})
    ->Args({50000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
