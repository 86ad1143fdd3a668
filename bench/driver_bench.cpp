// A decode run (DecodeNow) over a directory of small raw files, one message
// each, with the sample stations: the whole run (listing, scheduling, the
// file loop, position files), and the same run with files that are only
// scheduled and handed on, never read: the driver's own share.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/dialogs.h"
#include "base/event_pump.h"
#include "base/timer.h"
#include "core/decode_driver.h"
#include "core/decode_session.h"
#include "core/main_view.h"
#include "core/status_sink.h"
#include "platform/client_programs.h"
#include "platform/directory_listing.h"
#include "rawinput/raw_description.h"
#include "setup/setup_store.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kMessage =
    "SatID=1A2B3C4D ChannelFreq=402101500 FreqOffset=-120 CarrierLevel=44.5 ModLevel=72 "
    "data=:WL 1.254 1.251 1.249 1.247 :VB 13.1\\032\n";

// `count` raw files of one message each in a fresh directory.
bool MakeRawFiles(const fs::path& dir, int count) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "D%05d.RAW", i);
    const std::string path = (dir / name).string();
    std::string bytes;
    std::string error;
    if (!qv::BuildRawFile(std::string("FrameTime=2026-11-02T00:00:00 ") + kMessage, path, bytes,
                          error) ||
        !qv::WriteFileAtomically(path, bytes)) {
      return false;
    }
  }
  return true;
}

// One decode run per iteration; `readFiles` false hands every file to a
// file loop that does nothing.
void RunDecodeNow(benchmark::State& state, bool readFiles) {
  const int count = static_cast<int>(state.range(0));
  const fs::path home =
      fs::temp_directory_path() / ("qv_bench_driver_" + std::to_string(::getpid()));
  if (!MakeRawFiles(home / "raw", count)) {
    state.SkipWithError("cannot write the raw files");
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
  qv::TStatusSink sink(clock, dialogs, home.string() + "/");
  sink.SetDetailLevel(qv::dlLow);
  qv::TDecodeSession session(*store, sink, clock, pump, home.string() + "/");
  if (!session.Start(error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  session.Setup().Decoder.AutoDecodePath = (home / "raw").string() + "/";
  session.Setup().Decoder.ClientList.clear();
  qv::FakeTimerFactory timers(clock);
  qv::NullMainView view;
  qv::TNoPrivilegeChecks privileges;
  qv::TDirectoryLister lister;
  qv::TProcClientPrograms clients;
  const qv::TDecodeDriverSeams seams{session.Setup(), session.Flags(), sink,    pump,
                                     clock,           timers,          view,    dialogs,
                                     privileges,      lister,          clients, home.string()};
  std::uint64_t files = 0;
  qv::TDecodeDriver driver(seams, [&](const qv::TFileDesc& file) {
    ++files;
    return readFiles ? session.Loop().ProcessFile(file) : true;
  });
  // Every run reads every file from its start again.
  driver.SetIgnorePos(true);
  for (auto _ : state) driver.DecodeNow();
  state.counters["files/s"] =
      benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsRate);
  fs::remove_all(home);
}

void BM_DecodeNowDirectory(benchmark::State& state) {
  RunDecodeNow(state, true);
}
void BM_ScheduleOnlyDirectory(benchmark::State& state) {
  RunDecodeNow(state, false);
}

BENCHMARK(BM_DecodeNowDirectory)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScheduleOnlyDirectory)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
