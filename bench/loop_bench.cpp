// Messages per second through the whole file loop: a raw file of 50,000
// messages decoded from its start (with or without the quality log), status lines into the
// application's status sink at detail level 0, item time stamps from the test clock or from the
// machine's clock (as the command-line decoder reads it).
//
// Cases:
// - BM_DecodeRawFile: the sample stations (samples/setup.json), one message
//   of each in turn (1 to 5 values a message);
// - BM_DecodeNetwork/<stations>/<saved>: a network of that many stations of
//   four sensors, each message four values of each sensor (16 values), the
//   stations taking turns; with saved:1 the item database of an earlier run
//   of the same file is loaded at start (DECODEDATA.DAT), as a running
//   station has it, with saved:0 every run starts with the start-up items
//   only and creates the rest.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <thread>
#include <utility>
#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/dialogs.h"
#include "base/event_pump.h"
#include "base/json.h"
#include "base/stamp.h"
#include "bench_raw_file.h"
#include "core/decode_session.h"
#include "core/startup_items.h"
#include "core/status_sink.h"
#include "decoding/eumetsat_decoder.h"
#include "fakes/loopback_broker.h"
#include "items/database.h"
#include "items/item_files.h"
#include "platform/mosquitto_client.h"
#include "platform/system_clock.h"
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

// 50,000 messages a file, or as many as QV_BENCH_MESSAGES says (fewer for a
// run under callgrind).
const int kMessages = [] {
  const char* wanted = std::getenv("QV_BENCH_MESSAGES");
  const int n = wanted != nullptr ? std::atoi(wanted) : 0;
  return n > 0 ? n : 50000;
}();

// A fresh directory for one benchmark, removed with it.
struct TBenchDir {
  fs::path Path;
  explicit TBenchDir(const char* name)
      : Path(fs::temp_directory_path() /
             (std::string("qv_bench_loop_") + name + "_" + std::to_string(::getpid()))) {
    fs::remove_all(Path);
    fs::create_directories(Path);
  }
  ~TBenchDir() { fs::remove_all(Path); }
  std::string Home() const { return Path.string() + "/"; }
};

// Item time stamps from the test clock (0) or the machine's clock (1).
std::unique_ptr<qv::IClock> ClockOf(std::int64_t kind) {
  if (kind == 0) return std::make_unique<qv::FakeClock>();
  return std::make_unique<qv::SystemClock>();
}

// Decodes `raw` once per iteration through a new session on `store`.
// Only the decoding is timed: the start of the session (loading the saved
// items) and its end (freeing the items and the decoder) are not.
// With `fresh`, every run starts without saved items: the files the run
// before saved (at its file's end) are removed first, else later runs would
// load them and make fewer items than the first.
void DecodeRuns(benchmark::State& state, qv::TSetupStore& store, const qv::IClock& clock,
                const std::string& home, const std::string& raw, bool fresh) {
  qv::NullDialogs dialogs;
  qv::NullEventPump pump;
  std::uint64_t messages = 0;
  std::string error;
  for (auto _ : state) {
    state.PauseTiming();
    if (fresh) {
      const std::string settings = home + qv::kItemDatabaseFile;
      fs::remove(settings);
      fs::remove(qv::ItemFileName(settings));
    }
    auto sink = std::make_unique<qv::TStatusSink>(clock, dialogs, home);
    sink->SetDetailLevel(qv::dlLow);
    auto session = std::make_unique<qv::TDecodeSession>(store, *sink, clock, pump, home);
    if (!session->Start(error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    state.counters["items at start"] = session->Database().Count();
    state.ResumeTiming();
    session->DecodeFile(raw, true);
    session->Decoder().EndStation();
    messages += session->Loop().Counts().Messages;
    state.PauseTiming();
    state.counters["items"] = session->Database().Count();
    session.reset();
    sink.reset();
    state.ResumeTiming();
  }
  state.counters["messages/s"] =
      benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
}

void BM_DecodeRawFile(benchmark::State& state) {
  const TBenchDir dir("samples");
  const std::string raw = qv::bench::MakeSampleRawFile(dir.Path, kMessages);
  if (raw.empty()) {
    state.SkipWithError("cannot write the raw file");
    return;
  }
  const auto clock = ClockOf(state.range(0));
  std::string error;
  std::string text;
  if (!SampleSetupText(dir.Path, state.range(1) != 0, text)) {
    state.SkipWithError("cannot read samples/setup.json");
    return;
  }
  auto store =
      qv::TSetupStore::FromText(text, "", QV_SOURCE_DIR "/samples/", qv::NowStamp(*clock), error);
  if (!store) {
    state.SkipWithError(error.c_str());
    return;
  }
  DecodeRuns(state, *store, *clock, dir.Home(), raw, true);
}
BENCHMARK(BM_DecodeRawFile)
    ->ArgNames({"system_clock", "quality_log"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

// Station n of a network: its name and its SatID.
std::string StationName(int n) {
  char name[16];
  std::snprintf(name, sizeof name, "ST%05d", n);
  return name;
}
std::string StationSatID(int n) {
  char id[16];
  std::snprintf(id, sizeof id, "%08X", 0x50000000u + static_cast<unsigned>(n));
  return id;
}

// The setup of `stations` stations with the sensors S1 to S4, each sent as
// ":Sk" and four ASCII values 15 minutes apart; S2 goes through an
// equation.  The decoder keeps its items.
std::string NetworkSetup(int stations) {
  std::string list;
  std::string stationsJson;
  std::string sensorsJson;
  std::string schemesJson;
  for (int n = 0; n < stations; ++n) {
    const std::string name = StationName(n);
    const char* comma = n == 0 ? "" : ",";
    list += comma + name;
    stationsJson += comma;
    stationsJson += "\"" + name + "\":{\"SatID\":\"" + StationSatID(n) +
                    "\",\"Enable\":\"YES\",\"SiteType\":\"NONE\",\"SensorList\":\"S1,S2,S3,S4\"}";
    sensorsJson += comma;
    sensorsJson += "\"" + name + "\":{";
    schemesJson += comma;
    schemesJson += "\"" + name + "\":{";
    for (int s = 1; s <= 4; ++s) {
      const std::string sensor = "S" + std::to_string(s);
      const char* inner = s == 1 ? "" : ",";
      sensorsJson += inner;
      sensorsJson += "\"" + sensor + "\":{\"EQUATION\":\"" + (s == 2 ? "X*0.1-10" : "") +
                     "\",\"RAWLIST\":\"\",\"ENABLED\":true,\"RIGHT_DIGIT\":2,\"IS_TEXT\":false}";
      schemesJson += inner;
      schemesJson += "\"" + sensor +
                     "\":{\"ENABLED\":true,\"FORMAT\":\"ASCII\",\"BLOCK_ID\":\":" + sensor +
                     "\",\"BYTE_POS\":1,\"BYTE_SIZE\":0,\"AMOUNT\":4,\"DELTA_TIME\":-900,"
                     "\"OFFSET_TIME\":0,\"ROUNDOFF_TIME\":900}";
    }
    sensorsJson += "}";
    schemesJson += "}";
  }
  return "{\"General\":{\"StationList\":\"" + list +
         "\"},\"Decoder\":{\"DecodeInterval\":3600,\"SaveItems\":true},"
         "\"Stations\":{" +
         stationsJson + "},\"Sensors\":{" + sensorsJson + "},\"Schemes\":{\"GOESTIMED\":{" +
         schemesJson +
         "}},\"Parameters\":{\"Channel,57\":\"GOESTimed\"},"
         "\"CurrentUser\":{\"Name\":\"NONE\",\"Access\":\"\"}}";
}

// Message i of a network: station i mod `stations`, 16 values.
std::string NetworkMessage(int i, int stations) {
  return "SatID=" + StationSatID(i % stations) +
         " ChannelFreq=402101500 FreqOffset=-120 CarrierLevel=44.5 ModLevel=72 "
         "data=:S1 1.25 1.26 1.27 1.28 :S2 130 131 132 133 :S3 7.5 7.6 7.7 7.8 "
         ":S4 1013 1014 1015 1016";
}

void BM_DecodeNetwork(benchmark::State& state) {
  const int stations = static_cast<int>(state.range(0));
  const TBenchDir dir("network");
  const std::string raw = qv::bench::MakeRawFile(
      dir.Path, kMessages, [stations](int i) { return NetworkMessage(i, stations); });
  if (raw.empty()) {
    state.SkipWithError("cannot write the raw file");
    return;
  }
  const bool saved = state.range(1) != 0;
  const auto clock = ClockOf(state.range(2));
  std::string error;
  auto store = qv::TSetupStore::FromText(NetworkSetup(stations), "", dir.Home(),
                                         qv::NowStamp(*clock), error);
  if (!store) {
    state.SkipWithError(error.c_str());
    return;
  }
  if (saved) {
    // An earlier run leaves the item database that every run loads.
    qv::NullDialogs dialogs;
    qv::NullEventPump pump;
    qv::TStatusSink sink(*clock, dialogs, dir.Home());
    sink.SetDetailLevel(qv::dlLow);
    qv::TDecodeSession session(*store, sink, *clock, pump, dir.Home());
    if (!session.Start(error) || !session.DecodeFile(raw, true) || !session.Finish(error)) {
      state.SkipWithError(("the first run failed: " + error).c_str());
      return;
    }
  }
  DecodeRuns(state, *store, *clock, dir.Home(), raw, !saved);
}
BENCHMARK(BM_DecodeNetwork)
    ->ArgNames({"stations", "saved", "system_clock"})
    ->Args({2, 1, 0})
    ->Args({2, 1, 1})
    ->Args({5000, 1, 0})
    ->Args({5000, 1, 1})
    ->Args({5000, 0, 1})
    ->Unit(benchmark::kMillisecond);

// The same with every item change published to a mosquitto on this machine
// (started here on a free loopback port; skipped when it is not installed).
// Only the decoding is timed; the queue is let drain between iterations,
// and that drain gives the sending side's own pace (sent/s).
class TBenchBroker {
 public:
  TBenchBroker(const fs::path& dir, bool start) {
    Port = qv::FreeLoopbackPort();
    const fs::path conf = dir / "mosquitto.conf";
    std::ofstream(conf) << "listener " << Port << " 127.0.0.1\nallow_anonymous true\n";
    const std::string program = qv::BrokerProgram();
    if (!start) {
      pid_ = 0;  // a free port with nobody on it
      return;
    }
    if (program.empty()) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      std::freopen("/dev/null", "w", stdout);
      std::freopen("/dev/null", "w", stderr);
      ::execl(program.c_str(), program.c_str(), "-c", conf.c_str(), static_cast<char*>(nullptr));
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
  bool Running() const { return pid_ >= 0; }
  // The broker's processor time so far, in milliseconds.
  double CpuMs() const {
    if (pid_ <= 0) return 0;
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t end = text.rfind(')');
    if (end == std::string::npos) return 0;
    // After the name: state, then fields 4 to 13, then utime and stime.
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i >= 14) ticks += std::atof(field.c_str());
    }
    return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  int Port = 0;

 private:
  pid_t pid_ = -1;
};

// An observer that takes the changes and does nothing: what the database's
// change notification alone costs the decoding thread.
class TNullObserver : public qv::IItemObserver {
 public:
  void ItemPublished(std::string_view /*key*/, std::string_view /*value*/,
                     double /*timeStamp*/) override {}
  void ItemsPublished(std::span<const qv::TPublishedItem> /*changes*/) override {}
};

// An event pump with nothing to run that calls `Pause` at every `Every`th
// message.
class TPacingPump : public qv::IEventPump {
 public:
  void ProcessPendingEvents() override {
    if (Pause && Every > 0 && ++calls_ % Every == 0) Pause();
  }
  void Wait(int /*ms*/) override {}
  bool RunsEvents() const override { return false; }
  int Every = 0;
  std::function<void()> Pause;

 private:
  std::int64_t calls_ = 0;
};

// What BM_DecodeRawFileMqtt does with the item changes.
enum TPublishMode : std::int64_t {
  kPublishOff = 0,    // nothing hears of them (the same runs, to compare with)
  kToBroker = 1,      // published to a mosquitto on this machine
  kNoBroker = 2,      // published with nobody at the port: the queue fills and drops
  kNullObserver = 3,  // handed to an observer that does nothing
  kOffThreaded = 4    // nothing hears of them, in a process with a second thread
};

void BM_DecodeRawFileMqtt(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const auto mode = static_cast<TPublishMode>(state.range(2));
  // Paced (argument 3 is a number of event pump calls, about ten a
  // message): after each that many the decoding waits until the broker has taken every change
  // (publishing off: for 20 ms), so that changes come at a pace the broker
  // keeps up with.  The waits cost the decoding thread no processor time.
  const int pace = static_cast<int>(state.range(3));
  const fs::path dir =
      fs::temp_directory_path() / ("qv_bench_loop_mqtt_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string raw = qv::bench::MakeSampleRawFile(dir, count);
  const bool publishing = mode == kToBroker || mode == kNoBroker;
  TBenchBroker broker(dir, mode == kToBroker);
  if (raw.empty() || !broker.Running()) {
    state.SkipWithError("cannot write the raw file or start mosquitto");
    return;
  }
  qv::FakeClock clock;
  std::string text;
  std::string error;
  qv::TJsonValue doc;
  qv::TJsonError jsonError;
  // Quality log off and the test clock, as BM_DecodeRawFile/system_clock:0/
  // quality_log:0.
  if (!SampleSetupText(dir, false, text) || !qv::ParseJson(text, doc, jsonError)) {
    state.SkipWithError("cannot read samples/setup.json");
    return;
  }
  qv::TJsonValue& params =
      doc.Set("Parameters", doc.Find("Parameters") != nullptr ? *doc.Find("Parameters")
                                                              : qv::TJsonValue::Object());
  if (publishing) {
    params.Set("MQTT,Broker", "127.0.0.1");
    params.Set("MQTT,Port", std::to_string(broker.Port));
    params.Set("MQTT,TopicPrefix", "bench");
    params.Set("MQTT,QoS", std::to_string(state.range(1)));
    if (const char* limit = std::getenv("QV_BENCH_MQTT_LIMIT")) {
      params.Set("MQTT,QueueLimit", limit);
    }
  }
  auto store = qv::TSetupStore::FromText(qv::WriteJson(doc), "", QV_SOURCE_DIR "/samples/",
                                         qv::NowStamp(clock), error);
  if (!store) {
    state.SkipWithError(error.c_str());
    return;
  }
  qv::NullDialogs dialogs;
  TPacingPump pump;
  std::uint64_t messages = 0;
  std::uint64_t changes = 0;
  std::uint64_t dropped = 0;
  std::uint64_t drained = 0;
  std::uint64_t sentWhileDecoding = 0;
  double drainSeconds = 0;
  double processCpuMs = 0;
  double threadCpuMs = 0;
  double brokerCpuMs = 0;
  // Processor time of the whole process (all its threads) and of this one.
  const auto processMs = [] {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
  };
  const auto threadMs = [] {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
  };
  for (auto _ : state) {
    state.PauseTiming();
    // Each run in a home of its own: the items an earlier run saved would
    // leave this one fewer changes to make.
    const fs::path home = dir / "home";
    fs::remove_all(home);
    fs::create_directories(home);
    qv::TStatusSink sink(clock, dialogs, home.string() + "/");
    sink.SetDetailLevel(qv::dlLow);
    qv::TDecodeSession session(*store, sink, clock, pump, home.string() + "/");
    if (!session.Start(error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    const int itemsAtStart = session.Database().Count();
    qv::TMosquittoClient client;
    std::optional<qv::TMqttBridge> bridge;
    TNullObserver observer;
    // A second thread that only waits, as the broker connection's does:
    // once a process has one, every lock costs it more (glibc takes the
    // cheap path only while a process has a single thread), for good.
    std::thread idle;
    std::promise<void> idleEnd;
    if (mode == kOffThreaded) {
      idle = std::thread([end = idleEnd.get_future()] { end.wait(); });
    }
    if (publishing) {
      bridge.emplace(session.Database(), *store, sink, client,
                     qv::TMqttDefaults{"bench", "qv-bench"}, &qv::LocalToUtcSeconds);
    } else if (mode == kNullObserver) {
      session.Database().SetItemObserver(&observer);
    }
    const auto counters = [&] {
      return bridge ? bridge->Publisher().Counters() : qv::TMqttCounters{};
    };
    while (mode == kToBroker && !counters().Connected) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    double waitCpuMs = 0;
    if (pace > 0) {
      pump.Every = pace;
      pump.Pause = [&] {
        // The wait's own processor time (its wake-ups) is not decoding's.
        const double waitStart = threadMs();
        if (bridge) {
          bridge->Publisher().WaitSent(60000);
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        waitCpuMs += threadMs() - waitStart;
      };
    }
    const double process0 = processMs();
    const double thread0 = threadMs();
    const double broker0 = broker.CpuMs();
    state.ResumeTiming();
    session.DecodeFile(raw, true);
    session.Decoder().EndStation();
    state.PauseTiming();
    pump.Pause = nullptr;
    processCpuMs += processMs() - process0;
    threadCpuMs += threadMs() - thread0 - waitCpuMs;
    brokerCpuMs += broker.CpuMs() - broker0;
    // The backlog left when decoding ends, and how fast it goes out.
    const qv::TMqttCounters atEnd = counters();
    sentWhileDecoding += atEnd.Sent;
    const auto drainStart = std::chrono::steady_clock::now();
    if (bridge) bridge->Finish(mode == kToBroker ? 60000 : 0);
    drainSeconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - drainStart).count();
    drained += atEnd.Queued + atEnd.InFlight;
    const qv::TMqttCounters c = counters();
    changes += c.Sent + c.Dropped;
    dropped += c.Dropped;
    messages += session.Loop().Counts().Messages;
    state.counters["items at start"] = itemsAtStart;
    session.Database().SetItemObserver(nullptr);
    bridge.reset();
    if (idle.joinable()) {
      idleEnd.set_value();
      idle.join();
    }
    state.ResumeTiming();
  }
  state.counters["messages/s"] =
      benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
  state.counters["changes"] =
      benchmark::Counter(static_cast<double>(changes), benchmark::Counter::kAvgIterations);
  state.counters["dropped"] =
      benchmark::Counter(static_cast<double>(dropped), benchmark::Counter::kAvgIterations);
  // Processor time while decoding: the decoding thread's, the whole
  // process's (the connection's thread too) and the broker's.
  state.counters["decoding cpu ms"] =
      benchmark::Counter(threadCpuMs, benchmark::Counter::kAvgIterations);
  state.counters["process cpu ms"] =
      benchmark::Counter(processCpuMs, benchmark::Counter::kAvgIterations);
  state.counters["broker cpu ms"] =
      benchmark::Counter(brokerCpuMs, benchmark::Counter::kAvgIterations);
  state.counters["sent while decoding"] = benchmark::Counter(static_cast<double>(sentWhileDecoding),
                                                             benchmark::Counter::kAvgIterations);
  // The sending side's pace alone: the backlog sent after decoding ended.
  state.counters["sent/s"] =
      benchmark::Counter(drainSeconds > 0 ? static_cast<double>(drained) / drainSeconds : 0);
  fs::remove_all(dir);
}
// Arguments: messages; QoS (0 or 1; the default setting is 1); publish: off
// (0), to a broker (1), with no broker at the port (2), to an observer that
// does nothing (3), off in a process with a second thread (4); paced: 0, or
// after how many event pump calls (about ten a message) the decoding waits
// for the broker.  1,500 messages make fewer changes than the queue holds:
// nothing is dropped.  Compare decoding cpu ms (the decoding thread's
// processor time) of publish:0 and publish:1; publish:3 is the part of the
// database's change notification, publish:4 the part of having a second
// thread at all.  A process that has had a second thread keeps paying for
// its locks: run each case in a process of its own (one --benchmark_filter
// each) to compare them.
BENCHMARK(BM_DecodeRawFileMqtt)
    ->ArgNames({"messages", "qos", "publish", "paced"})
    ->Args({50000, 1, 0, 0})
    ->Args({50000, 1, 1, 0})
    ->Args({50000, 0, 1, 0})
    ->Args({50000, 1, 2, 0})
    ->Args({50000, 1, 3, 0})
    ->Args({50000, 1, 4, 0})
    ->Args({2000, 1, 0, 200})
    ->Args({2000, 1, 1, 200})
    ->Args({2000, 1, 3, 200})
    ->Args({1500, 1, 0, 0})
    ->Args({1500, 1, 1, 0})
    ->Args({1500, 1, 2, 0})
    ->Args({1500, 1, 3, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
