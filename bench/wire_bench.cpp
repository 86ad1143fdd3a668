// The setup server over the wire: a bare GetParameter round trip to a
// running rovaved, the same question answered from what the client kept,
// and messages per second of the whole road when every setup question of
// the decoder goes to rovaved (the raw file of bench_loop).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/dialogs.h"
#include "base/event_pump.h"
#include "bench_raw_file.h"
#include "core/decode_session.h"
#include "core/status_sink.h"
#include "decoding/eumetsat_decoder.h"
#include "platform/rpc_client.h"
#include "platform/runtime_dir.h"
#include "platform/setup_client.h"

namespace {

namespace fs = std::filesystem;

// rovaved on the sample store and a runtime directory of its own, for the
// whole run of the program.
class TServer {
 public:
  // The directory name carries the process id, so two runs at the same time each get their own
  // socket.
  TServer() {
    dir_ = fs::temp_directory_path() / ("qv_bench_wire_" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "run");
    // The socket path comes from the same run directory that the child is given with
    // --runtime-dir.
    socket_ = qv::SetupServerSocket((dir_ / "run").string());
    pid_ = ::fork();
    if (pid_ == 0) {
      const std::string exe = QV_BINARY_DIR "/apps/rovaved/rovaved";
      // The server's error output is thrown away in the child only.
      std::freopen("/dev/null", "w", stderr);
      ::execl(exe.c_str(), exe.c_str(), "--foreground", "--store",
              QV_SOURCE_DIR "/samples/setup.json", "--runtime-dir", (dir_ / "run").c_str(),
              nullptr);
      // Reached only if execl fails; _Exit ends the child at once, without running the parent's
      // atexit handlers.
      std::_Exit(127);
    }
    // Tries up to 100 times, 50 ms apart, with a 100 ms connect timeout each, and returns on the
    // first success; if none succeeds, the benchmarks hit the connect failure and skip.
    for (int i = 0; i < 100; ++i) {
      qv::TRpcClient probe;
      std::string error;
      if (probe.Connect(socket_, 100, error)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // SIGTERM and then waitpid, so the child is reaped before its runtime directory is removed.
  ~TServer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    fs::remove_all(dir_);
  }
  const std::string& Socket() const { return socket_; }
  const fs::path& Dir() const { return dir_; }

 private:
  fs::path dir_;
  std::string socket_;
  pid_t pid_ = -1;
};

// Set in main before any benchmark runs; every benchmark dereferences it.
TServer* gServer = nullptr;

void BM_GetParameterRoundTrip(benchmark::State& state) {
  qv::TRpcClient client;
  std::string error;
  if (!client.Connect(gServer->Socket(), 2000, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  // The same question is asked in every iteration.
  const qv::TJsonValue params(qv::TJsonArray{"SATID,1A2B3C4D"});
  for (auto _ : state) {
    // Each call waits up to 2000 ms, and the first failure stops the loop and marks the run as
    // failed.
    qv::TRpcOutcome r = client.Call("GetParameter", params, 2000);
    if (r.Failed()) {
      state.SkipWithError(r.ErrorMessage.c_str());
      break;
    }
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_GetParameterRoundTrip)->UseRealTime();

void BM_GetParameterKept(benchmark::State& state) {
  qv::TSetupClient client(gServer->Socket());
  std::string error;
  if (!client.Connect(error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  for (auto _ : state) {
    auto answer = client.GetParameter("SATID,1A2B3C4D");
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_GetParameterKept)->UseRealTime();

// Arg 1: answers kept by version; 0: every question asked over the wire.
void BM_DecodeThroughRovaved(benchmark::State& state) {
  // range(0) is the number of records in the raw file.
  const int count = static_cast<int>(state.range(0));
  const fs::path dir = gServer->Dir() / "decode";
  fs::create_directories(dir);
  const std::string raw = qv::bench::MakeSampleRawFile(dir, count);
  if (raw.empty()) {
    state.SkipWithError("cannot write the raw file");
    return;
  }
  qv::FakeClock clock;
  qv::NullDialogs dialogs;
  qv::NullEventPump pump;
  std::uint64_t messages = 0;
  for (auto _ : state) {
    // The client, sink and session are built with timing paused, so each iteration times only the
    // decoding of the file.
    state.PauseTiming();
    qv::TSetupClient client(gServer->Socket());
    client.SetKeepAnswers(state.range(1) != 0);
    std::string error;
    if (!client.Connect(error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    qv::TStatusSink sink(clock, dialogs, dir.string() + "/");
    sink.SetDetailLevel(qv::dlLow);
    qv::TDecodeSession session(client, sink, clock, pump, dir.string() + "/");
    if (!session.Start(error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    state.ResumeTiming();
    session.DecodeFile(raw, true);
    session.Decoder().EndStation();
    // Messages add up over all iterations, and kIsRate divides them by the total measured time.
    messages += session.Loop().Counts().Messages;
  }
  state.counters["messages/s"] =
      benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
}
// 50,000 records with kept answers, and 5,000 when every question goes over the wire.
BENCHMARK(BM_DecodeThroughRovaved)
    ->Args({50000, 1})
    ->Args({5000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // The server lives on main's stack, so it runs from before the benchmarks start until after
  // Shutdown and is then stopped and cleaned up by its destructor.
  TServer server;
  gServer = &server;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
