// Messages per second through the whole file loop: a raw file of 50,000
// messages of the sample stations (samples/setup.json) decoded from its
// start, status lines into the application's status sink at detail level 0.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/clock.h"
#include "base/dialogs.h"
#include "base/event_pump.h"
#include "bench_raw_file.h"
#include "core/decode_session.h"
#include "core/status_sink.h"
#include "decoding/eumetsat_decoder.h"
#include "setup/setup_store.h"

namespace {

namespace fs = std::filesystem;

void BM_DecodeRawFile(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const fs::path dir = fs::temp_directory_path() / ("qv_bench_loop_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string raw = qv::bench::MakeSampleRawFile(dir, count);
  if (raw.empty()) {
    state.SkipWithError("cannot write the raw file");
    return;
  }
  qv::FakeClock clock;
  std::string error;
  auto store = qv::TSetupStore::Open(QV_SOURCE_DIR "/samples/setup.json", clock, error);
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
BENCHMARK(BM_DecodeRawFile)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
