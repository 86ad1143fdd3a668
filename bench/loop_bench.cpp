// Messages per second through the whole file loop: a raw file of 50,000
// messages of the sample stations (samples/setup.json) decoded from its
// start, status lines into the application's status sink at detail level 0,
// without and with the quality log.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

#include "base/clock.h"
#include "base/dialogs.h"
#include "base/event_pump.h"
#include "base/json.h"
#include "base/stamp.h"
#include "bench_raw_file.h"
#include "core/decode_session.h"
#include "core/status_sink.h"
#include "decoding/eumetsat_decoder.h"
#include "items/database.h"
#include "platform/mosquitto_client.h"
#include "publish/mqtt/mqtt_bridge.h"
#include "rawinput/raw_description.h"
#include "setup/setup_store.h"

namespace {

namespace fs = std::filesystem;

// The sample setup, kept in memory, with the quality log on or off and
// written beside the raw file in `dir`.
bool SampleSetupText(const fs::path& dir, bool storeQuality, std::string& text) {
  if (!qv::ReadWholeFile(QV_SOURCE_DIR "/samples/setup.json", text)) return false;
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{
            "\"StoreQuality\": true",
            storeQuality ? "\"StoreQuality\": true" : "\"StoreQuality\": false"},
        {"\"QualityPath\": \"log/\"", "\"QualityPath\": \"" + dir.string() + "/log/\""}}) {
    const std::size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  return true;
}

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
  std::string text;
  if (!SampleSetupText(dir, state.range(1) != 0, text)) {
    state.SkipWithError("cannot read samples/setup.json");
    return;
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

// The same with every item change published to a mosquitto on this machine
// (started here on a free loopback port; skipped when it is not installed).
// Only the decoding is timed; the queue is let drain between iterations,
// and that drain gives the sending side's own pace (sent/s).
class TBenchBroker {
 public:
  explicit TBenchBroker(const fs::path& dir) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    Port = ntohs(a.sin_port);
    const fs::path conf = dir / "mosquitto.conf";
    std::ofstream(conf) << "listener " << Port << " 127.0.0.1\nallow_anonymous true\n";
    const char* program = "/usr/sbin/mosquitto";
    if (::access(program, X_OK) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      std::freopen("/dev/null", "w", stdout);
      std::freopen("/dev/null", "w", stderr);
      ::execl(program, program, "-c", conf.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ~TBenchBroker() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool Running() const { return pid_ > 0; }
  int Port = 0;

 private:
  pid_t pid_ = -1;
};

void BM_DecodeRawFileMqtt(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const fs::path dir =
      fs::temp_directory_path() / ("qv_bench_loop_mqtt_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string raw = qv::bench::MakeSampleRawFile(dir, count);
  TBenchBroker broker(dir);
  if (raw.empty() || !broker.Running()) {
    state.SkipWithError("cannot write the raw file or start mosquitto");
    return;
  }
  qv::FakeClock clock;
  std::string text;
  std::string error;
  qv::TJsonValue doc;
  qv::TJsonError jsonError;
  // Quality log off, as in BM_DecodeRawFile/50000/0, the figure to compare with.
  if (!SampleSetupText(dir, false, text) || !qv::ParseJson(text, doc, jsonError)) {
    state.SkipWithError("cannot read samples/setup.json");
    return;
  }
  qv::TJsonValue& params =
      doc.Set("Parameters", doc.Find("Parameters") != nullptr ? *doc.Find("Parameters")
                                                              : qv::TJsonValue::Object());
  params.Set("MQTT,Broker", "127.0.0.1");
  params.Set("MQTT,Port", std::to_string(broker.Port));
  params.Set("MQTT,TopicPrefix", "bench");
  params.Set("MQTT,QoS", std::to_string(state.range(1)));
  auto store = qv::TSetupStore::FromText(qv::WriteJson(doc), "", QV_SOURCE_DIR "/samples/",
                                         qv::NowStamp(clock), error);
  if (!store) {
    state.SkipWithError(error.c_str());
    return;
  }
  qv::NullDialogs dialogs;
  qv::NullEventPump pump;
  std::uint64_t messages = 0;
  std::uint64_t changes = 0;
  std::uint64_t dropped = 0;
  std::uint64_t drained = 0;
  double drainSeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    qv::TStatusSink sink(clock, dialogs, dir.string() + "/");
    sink.SetDetailLevel(qv::dlLow);
    qv::TDecodeSession session(*store, sink, clock, pump, dir.string() + "/");
    if (!session.Start(error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    qv::TMosquittoClient client;
    qv::TMqttBridge bridge(session.Database(), *store, sink, client,
                           qv::TMqttDefaults{"bench", "qv-bench"}, &qv::LocalToUtcSeconds);
    while (!bridge.Publisher().Counters().Connected) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    state.ResumeTiming();
    session.DecodeFile(raw, true);
    session.Decoder().EndStation();
    state.PauseTiming();
    // The backlog left when decoding ends, and how fast it goes out.
    const qv::TMqttCounters atEnd = bridge.Publisher().Counters();
    const auto drainStart = std::chrono::steady_clock::now();
    bridge.Finish(60000);
    drainSeconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - drainStart).count();
    drained += atEnd.Queued + atEnd.InFlight;
    const qv::TMqttCounters c = bridge.Publisher().Counters();
    changes += c.Sent + c.Dropped;
    dropped += c.Dropped;
    messages += session.Loop().Counts().Messages;
    state.ResumeTiming();
  }
  state.counters["messages/s"] =
      benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
  state.counters["changes"] =
      benchmark::Counter(static_cast<double>(changes), benchmark::Counter::kAvgIterations);
  state.counters["dropped"] =
      benchmark::Counter(static_cast<double>(dropped), benchmark::Counter::kAvgIterations);
  // The sending side's pace alone: the backlog sent after decoding ended.
  state.counters["sent/s"] =
      benchmark::Counter(drainSeconds > 0 ? static_cast<double>(drained) / drainSeconds : 0);
  fs::remove_all(dir);
}
// Arguments: messages, QoS (0 or 1; the default setting is 1).
BENCHMARK(BM_DecodeRawFileMqtt)
    ->Args({50000, 1})
    ->Args({50000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
