// Load on the OPC server over real sockets: many groups, each on its own
// connection with a data callback, polled by the 200 ms pulse while the
// decoder changes items.  The server (endpoint, item database, pulse
// timer) runs on a thread of its own with an event loop, as the decoder's
// main thread does; the clients are plain sockets read by one thread.
//
// 1. Every change reaches every group on its next update.  A writer thread
//    changes `rate` items a second, round robin over rate / 5 items (so
//    about one change per item per period), and group g watches `items` of
//    them from position 4g on.  Writes are kept out of the pulse (a gate),
//    so the items' values at each pulse are known exactly: a group's
//    callbacks must be, pulse by pulse, the items whose value differs from
//    that at its previous update, with the value at the pulse.  An item
//    changed twice within one period is reported once, with its latest
//    value, as OPC DA delivers; none is lost.  The pulse's duration and
//    period are reported.
// 2. Decoding throughput: the sample stations' raw file decoded on the
//    server thread (the pulse runs between messages, as in the decoder)
//    for a while without clients, then with the groups watching the
//    decoded items.  Reported, not asserted.
//
// ctest runs both short.  The full run (one command line):
//   QV_OPC_LOAD_GROUPS=50 QV_OPC_LOAD_ITEMS=100 QV_OPC_LOAD_RATE=1000
//   QV_OPC_LOAD_SECONDS=30 QV_OPC_LOAD_DECODE_SECONDS=10 opc_load_tests
#include <gtest/gtest.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <QtCore/QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/atomic_file.h"
#include "base/dialogs.h"
#include "base/json_rpc.h"
#include "base/stamp.h"
#include "bench_raw_file.h"
#include "core/decode_session.h"
#include "core/status_sink.h"
#include "decoding/eumetsat_decoder.h"
#include "fakes/rpc_harness.h"
#include "items/database.h"
#include "items/item_registry.h"
#include "platform/opc_endpoint.h"
#include "platform/qt_event_loop.h"
#include "platform/runtime_dir.h"
#include "platform/system_clock.h"
#include "setup/setup_store.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using TSteady = std::chrono::steady_clock;

long EnvOr(const char* name, long fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != 0 ? std::strtol(text, nullptr, 10) : fallback;
}

std::int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(TSteady::now().time_since_epoch())
      .count();
}

// Percentile q (0..1) of `values`, sorted in place.
double At(std::vector<double>& values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

TJsonValue Params(std::initializer_list<std::pair<const char*, TJsonValue>> members) {
  TJsonValue p = TJsonValue::Object();
  for (const auto& [name, value] : members) p.Set(name, value);
  return p;
}

std::int64_t Int(const TJsonValue& v, const char* name) {
  std::int64_t n = -1;
  if (const TJsonValue* f = v.Find(name)) f->GetInt64(n);
  return n;
}

// One data change as a client saw it: (client handle, value) per item.
using TChange = std::vector<std::pair<std::uint32_t, std::string>>;

// A client connection with one server object and one group of items with a
// data callback.
class TGroupClient {
 public:
  explicit TGroupClient(const std::string& path) : raw_(path) {}

  // Item i of `ids` gets the client handle `handles[i]`; true when the
  // group, every item and the callback were accepted.
  bool Subscribe(int groupNo, const std::vector<std::string>& ids,
                 const std::vector<std::uint32_t>& handles) {
    const std::int64_t server = Int(Call("OPC.CreateServer", TJsonValue()), "object");
    const TJsonValue g =
        Call("IOPCServer.AddGroup", Params({{"object", server},
                                            {"szName", "LOAD" + std::to_string(groupNo)},
                                            {"dwRequestedUpdateRate", kOpcPulseMs},
                                            {"hClientGroup", groupNo}}));
    const std::int64_t group = Int(g, "ppUnk");
    if (group <= 0 || Int(g, "hr") != 0) return false;
    TJsonArray defs;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      defs.push_back(
          Params({{"szItemID", ids[i]}, {"hClient", static_cast<std::int64_t>(handles[i])}}));
    }
    const TJsonValue added =
        Call("IOPCItemMgt.AddItems", Params({{"object", group}, {"pItemArray", defs}}));
    if (Int(added, "hr") != 0) return false;
    return Int(Call("IConnectionPoint.Advise", Params({{"object", group}})), "hr") == 0;
  }
  int Fd() const { return raw_.Fd(); }
  // Takes what the socket has now (non-blocking); false at its end.
  bool Take() {
    char chunk[1 << 16];
    const ssize_t n = ::recv(raw_.Fd(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    bytes_ += static_cast<std::uint64_t>(n);
    buffer_.append(chunk, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl; (nl = buffer_.find('\n', start)) != std::string::npos; start = nl + 1) {
      Line(std::string_view(buffer_).substr(start, nl - start));
    }
    buffer_.erase(0, start);
    return true;
  }
  // OnDataChange callbacks after the initial values, in order (the
  // reader's, until it stops), and the values they carried.
  std::vector<TChange> Changes;
  std::atomic<std::uint64_t> Values{0};
  std::uint64_t Bytes() const { return bytes_; }

 private:
  TJsonValue Call(const std::string& method, TJsonValue params) {
    raw_.Send(RpcRequestLine(++id_, method, params));
    for (;;) {
      const std::string line = raw_.Line();
      if (line.empty()) return {};
      TJsonValue v;
      TJsonError e;
      if (!ParseJson(line, v, e)) return {};
      if (v.Find("id") != nullptr) {
        const TJsonValue* result = v.Find("result");
        return result != nullptr ? *result : v;
      }
    }
  }
  void Line(std::string_view line) {
    TJsonValue v;
    TJsonError e;
    if (!ParseJson(line, v, e)) return;
    const TJsonValue* method = v.Find("method");
    const TJsonValue* params = v.Find("params");
    if (method == nullptr || params == nullptr || !method->IsString() ||
        method->AsString() != "IOPCDataCallback.OnDataChange") {
      return;
    }
    const TJsonValue* handles = params->Find("phClientItems");
    const TJsonValue* values = params->Find("pvValues");
    if (handles == nullptr || values == nullptr || !handles->IsArray() || !values->IsArray()) {
      return;
    }
    TChange change;
    const std::size_t n = std::min(handles->Items().size(), values->Items().size());
    for (std::size_t i = 0; i < n; ++i) {
      std::int64_t handle = 0;
      handles->Items()[i].GetInt64(handle);
      const TJsonValue* value = values->Items()[i].Find("value");
      change.emplace_back(static_cast<std::uint32_t>(handle),
                          value != nullptr && value->IsString() ? value->AsString() : "?");
    }
    // The first update hands out the initial values ("0"), before any change.
    if (std::all_of(change.begin(), change.end(),
                    [](const auto& entry) { return entry.second == "0"; })) {
      return;
    }
    Changes.push_back(std::move(change));
    Values += n;
  }

  TRawClient raw_;
  std::int64_t id_ = 0;
  std::string buffer_;
  std::uint64_t bytes_ = 0;
};

// Reads every client on one thread until told to stop.
class TReader {
 public:
  explicit TReader(std::vector<std::unique_ptr<TGroupClient>>& clients)
      : clients_(clients), thread_([this] { Run(); }) {}
  ~TReader() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Run() {
    std::vector<pollfd> fds;
    for (const auto& c : clients_) fds.push_back(pollfd{c->Fd(), POLLIN, 0});
    while (!stop_) {
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !clients_[i]->Take()) {
          fds[i].fd = -1;  // the server closed it
        }
      }
    }
    // What is still waiting in the sockets.
    for (const auto& c : clients_) {
      for (pollfd one{c->Fd(), POLLIN, 0}; ::poll(&one, 1, 0) > 0 && c->Take();) {
      }
    }
  }
  std::vector<std::unique_ptr<TGroupClient>>& clients_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The pulse timer of the main window: 200 ms after the end of each pulse
// (it is off while the pulse runs), measured.
class TPulseTimer {
 public:
  explicit TPulseTimer(std::function<void()> pulse) : pulse_(std::move(pulse)) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
  }
  void Start() {
    running_ = true;
    lastEnd_ = NowUs();
    timer_.start(kOpcPulseMs);
  }
  void Stop() {
    running_ = false;
    timer_.stop();
  }
  // Pulse durations, periods (start to start) and lateness (start against
  // the previous end + 200 ms), in milliseconds.
  std::vector<double> Durations, Periods, Lateness;

 private:
  void Tick() {
    const std::int64_t start = NowUs();
    if (lastStart_ != 0) Periods.push_back(static_cast<double>(start - lastStart_) / 1e3);
    Lateness.push_back(static_cast<double>(start - lastEnd_ - kOpcPulseMs * 1000) / 1e3);
    pulse_();
    const std::int64_t end = NowUs();
    Durations.push_back(static_cast<double>(end - start) / 1e3);
    lastStart_ = start;
    lastEnd_ = end;
    if (running_) timer_.start(kOpcPulseMs);
  }
  std::function<void()> pulse_;
  QTimer timer_;
  bool running_ = false;
  std::int64_t lastStart_ = 0;
  std::int64_t lastEnd_ = 0;
};

std::string PulseFigures(TPulseTimer& t) {
  char text[256];
  std::snprintf(text, sizeof text,
                "%zu pulses, duration ms p50 %.2f p99 %.2f max %.2f; period ms p50 %.1f p99 %.1f "
                "max %.1f; start after the previous end + 200 ms: p50 %.2f p99 %.2f max %.2f",
                t.Durations.size(), At(t.Durations, 0.5), At(t.Durations, 0.99), At(t.Durations, 1),
                At(t.Periods, 0.5), At(t.Periods, 0.99), At(t.Periods, 1), At(t.Lateness, 0.5),
                At(t.Lateness, 0.99), At(t.Lateness, 1));
  return text;
}

// The end of a test, also when an assertion ends it early: the reader and
// the clients go, then the server's parts, on the server's thread, before
// the server thread ends.
template <class TParts>
class TAtEnd {
 public:
  TAtEnd(TServerThread& server, std::unique_ptr<TParts>& parts, std::unique_ptr<TReader>& reader,
         std::vector<std::unique_ptr<TGroupClient>>& clients)
      : server_(server), parts_(parts), reader_(reader), clients_(clients) {}
  ~TAtEnd() {
    reader_.reset();
    clients_.clear();
    server_.OnThread([this] {
      server_.Server().Close();
      parts_.reset();
    });
  }
  TAtEnd(const TAtEnd&) = delete;
  TAtEnd& operator=(const TAtEnd&) = delete;

 private:
  TServerThread& server_;
  std::unique_ptr<TParts>& parts_;
  std::unique_ptr<TReader>& reader_;
  std::vector<std::unique_ptr<TGroupClient>>& clients_;
};

class OpcLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(MakeTestRuntimeDirectory("qv_opc_load", dir_, error)) << error;
    path_ = (dir_ / "vididada.sock").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  const long groups_ = EnvOr("QV_OPC_LOAD_GROUPS", 50);
  const long items_ = EnvOr("QV_OPC_LOAD_ITEMS", 100);
  fs::path dir_;
  std::string path_;
};

TEST_F(OpcLoad, EveryGroupGetsTheLatestValueOfEveryChangeOnItsNextUpdate) {
  const long rate = EnvOr("QV_OPC_LOAD_RATE", 1000);
  const long seconds = EnvOr("QV_OPC_LOAD_SECONDS", 3);
  // About one change per item per period.
  const long pool = std::max(items_, rate * kOpcPulseMs / 1000);

  struct TParts {
    explicit TParts(TRpcServer& server) : Endpoint(server, Clock) {
      Db.SetTopic("DATA");
      Db.SetAutoCreate(true, "");
    }
    SystemClock Clock;
    TQVDataBase Db{4096, nullptr, 4096, Clock};
    TOpcEndpoint Endpoint;
    std::unique_ptr<TPulseTimer> Pulse;
  };
  std::unique_ptr<TParts> parts;
  // The writer's sequence per item, and the sequences at each pulse; the
  // gate keeps writes out of the pulses.
  std::mutex gate;
  std::vector<std::uint32_t> seq(static_cast<std::size_t>(pool), 0);
  std::vector<std::vector<std::uint32_t>> atPulse;
  std::vector<std::string> keys;
  for (long i = 0; i < pool; ++i) keys.push_back("LOAD.I" + std::to_string(i));

  TServerThread server([&](TRpcServer& s) {
    parts = std::make_unique<TParts>(s);
    for (const std::string& key : keys) parts->Db.SetValue(key, "0");
    parts->Pulse = std::make_unique<TPulseTimer>([&] {
      std::lock_guard<std::mutex> lock(gate);
      atPulse.push_back(seq);
      parts->Endpoint.Pulse(parts->Clock.LocalNowValue());
    });
    parts->Pulse->Start();
    std::string why;
    if (!s.Listen(path_, why)) ADD_FAILURE() << why;
  });
  std::vector<std::unique_ptr<TGroupClient>> clients;
  std::unique_ptr<TReader> reader;
  const TAtEnd<TParts> atEnd(server, parts, reader, clients);

  std::vector<std::vector<std::uint32_t>> watched(static_cast<std::size_t>(groups_));
  for (long g = 0; g < groups_; ++g) {
    std::vector<std::string> ids;
    for (long k = 0; k < items_; ++k) {
      const auto i = static_cast<std::uint32_t>((g * 4 + k) % pool);
      watched[static_cast<std::size_t>(g)].push_back(i);
      ids.push_back("DATA." + keys[i]);
    }
    clients.push_back(std::make_unique<TGroupClient>(path_));
    ASSERT_TRUE(
        clients.back()->Subscribe(static_cast<int>(g), ids, watched[static_cast<std::size_t>(g)]))
        << "group " << g;
  }
  reader = std::make_unique<TReader>(clients);
  // Every group has had its first update (the initial values) before the
  // first change.
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * kOpcPulseMs));

  const std::string loadBefore = LoadAverage();
  const long changes = rate * seconds;
  const auto start = TSteady::now();
  std::int64_t writeUs = 0;
  for (long n = 0; n < changes; ++n) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(n * 1000000LL / rate));
    const auto i = static_cast<std::size_t>(n % pool);
    std::lock_guard<std::mutex> lock(gate);
    const std::int64_t t0 = NowUs();
    parts->Db.PutValue(keys[i], std::to_string(seq[i] + 1));
    writeUs += NowUs() - t0;
    ++seq[i];
  }
  const double writeSeconds = std::chrono::duration<double>(TSteady::now() - start).count();
  // Two more updates carry the last changes; then the pulse stops.
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * kOpcPulseMs));
  std::uint64_t dropped = 0;
  server.OnThread([&] {
    parts->Pulse->Stop();
    dropped = parts->Endpoint.Host().DroppedCount();
  });
  // What the groups must have seen, from the values at each pulse.
  std::vector<std::vector<TChange>> expected(static_cast<std::size_t>(groups_));
  std::size_t expectedValues = 0;
  for (std::size_t p = 1; p < atPulse.size(); ++p) {
    for (long g = 0; g < groups_; ++g) {
      TChange change;
      for (const std::uint32_t i : watched[static_cast<std::size_t>(g)]) {
        if (atPulse[p][i] != atPulse[p - 1][i]) {
          change.emplace_back(i, std::to_string(atPulse[p][i]));
        }
      }
      expectedValues += change.size();
      if (!change.empty()) expected[static_cast<std::size_t>(g)].push_back(std::move(change));
    }
  }
  // The clients read until they have as many changes (or time is up).
  const auto deadline = TSteady::now() + std::chrono::seconds(20);
  const auto received = [&] {
    std::size_t n = 0;
    for (const auto& c : clients) n += c->Values;
    return n;
  };
  while (received() < expectedValues && TSteady::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  reader->Stop();

  std::uint64_t callbacks = 0;
  std::uint64_t values = 0;
  std::uint64_t bytes = 0;
  for (long g = 0; g < groups_; ++g) {
    TGroupClient& c = *clients[static_cast<std::size_t>(g)];
    const std::vector<TChange>& got = c.Changes;
    const auto& want = expected[static_cast<std::size_t>(g)];
    EXPECT_EQ(got.size(), want.size()) << "group " << g;
    const std::size_t n = std::min(got.size(), want.size());
    for (std::size_t u = 0; u < n; ++u) {
      if (got[u] != want[u]) {
        ADD_FAILURE() << "group " << g << ", update " << u << ": " << got[u].size() << " values, "
                      << want[u].size() << " expected";
        break;
      }
    }
    callbacks += got.size();
    for (const TChange& change : got) values += change.size();
    bytes += c.Bytes();
  }
  EXPECT_EQ(dropped, 0u);
  EXPECT_GT(expectedValues, 0u);

  TPulseTimer& pulse = *parts->Pulse;
  std::printf(
      "OPC load: %ld groups x %ld items at %d ms on %ld connections, %ld changes/s over %ld "
      "items for %ld s (%.2f s, one write %.2f us)\n  %s\n  %llu data changes with %llu "
      "values (%.0f values/s, %.1f MB), every one as expected; %llu callbacks dropped; load "
      "average %s before, %s after\n",
      groups_, items_, kOpcPulseMs, groups_, rate, pool, seconds, writeSeconds,
      changes > 0 ? static_cast<double>(writeUs) / static_cast<double>(changes) : 0.0,
      PulseFigures(pulse).c_str(), static_cast<unsigned long long>(callbacks),
      static_cast<unsigned long long>(values), static_cast<double>(values) / writeSeconds,
      static_cast<double>(bytes) / 1e6, static_cast<unsigned long long>(dropped),
      loadBefore.c_str(), LoadAverage().c_str());
}

// The processor time of the calling thread, in seconds.
double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The decoder's pace over `seconds` of decoding `raw` again and again on
// the calling (server) thread: messages a second of wall time and of the
// thread's own processor time (which other processes' load does not
// change).
struct TPace {
  double PerSecond = 0;
  double PerCpuSecond = 0;
};
TPace DecodeFor(TDecodeSession& session, const std::string& raw, double seconds) {
  const std::uint64_t first = session.Loop().Counts().Messages;
  const double cpu = ThreadCpuSeconds();
  const auto start = TSteady::now();
  double elapsed = 0;
  while (elapsed < seconds) {
    session.DecodeFile(raw, true);
    elapsed = std::chrono::duration<double>(TSteady::now() - start).count();
  }
  const auto messages = static_cast<double>(session.Loop().Counts().Messages - first);
  return TPace{messages / elapsed, messages / (ThreadCpuSeconds() - cpu)};
}

TEST_F(OpcLoad, DecodingThroughputWithAndWithoutTheGroups) {
  const double seconds = static_cast<double>(EnvOr("QV_OPC_LOAD_DECODE_SECONDS", 1));
  const fs::path home = dir_ / "home";
  fs::create_directories(home);
  const std::string raw = bench::MakeSampleRawFile(home, 3000);
  ASSERT_FALSE(raw.empty());
  std::string text;
  ASSERT_TRUE(ReadWholeFile(QV_SOURCE_DIR "/samples/setup.json", text));
  const std::string quality = "\"StoreQuality\": true";
  ASSERT_NE(text.find(quality), std::string::npos);
  text.replace(text.find(quality), quality.size(), "\"StoreQuality\": false");

  struct TParts {
    TParts(TRpcServer& server, const std::string& setupText, const std::string& homeDir)
        : Sink(Clock, Dialogs, homeDir), Endpoint(server, Clock) {
      std::string error;
      Store =
          TSetupStore::FromText(setupText, "", QV_SOURCE_DIR "/samples/", NowStamp(Clock), error);
      if (!Store) {
        ADD_FAILURE() << error;
        return;
      }
      Sink.SetDetailLevel(dlLow);
      Session = std::make_unique<TDecodeSession>(*Store, Sink, Clock, Pump, homeDir);
      if (!Session->Start(error)) ADD_FAILURE() << error;
      Pulse = std::make_unique<TPulseTimer>([this] { Endpoint.Pulse(Clock.LocalNowValue()); });
      Pulse->Start();
    }
    SystemClock Clock;
    NullDialogs Dialogs;
    TStatusSink Sink;
    TQtEventPump Pump;
    std::unique_ptr<TSetupStore> Store;
    TOpcEndpoint Endpoint;
    std::unique_ptr<TDecodeSession> Session;
    std::unique_ptr<TPulseTimer> Pulse;
  };
  std::unique_ptr<TParts> parts;
  TServerThread server([&](TRpcServer& s) {
    parts = std::make_unique<TParts>(s, text, home.string() + "/");
    std::string why;
    if (!s.Listen(path_, why)) ADD_FAILURE() << why;
  });
  std::vector<std::unique_ptr<TGroupClient>> clients;
  std::unique_ptr<TReader> reader;
  const TAtEnd<TParts> atEnd(server, parts, reader, clients);
  ASSERT_TRUE(parts->Session != nullptr);

  // Without clients (the pulse runs and has nothing to do).
  TPace alone;
  const std::string loadAlone = LoadAverage();
  server.OnThread([&] { alone = DecodeFor(*parts->Session, raw, seconds); });

  // The groups watch the stations' items, which every message changes.
  std::vector<std::string> keys;
  server.OnThread([&] {
    for (const std::string& key : parts->Session->Database().Keys()) {
      if (!key.empty() && key[0] != '$') keys.push_back("DATA." + key);
    }
  });
  ASSERT_FALSE(keys.empty());
  for (long g = 0; g < groups_; ++g) {
    std::vector<std::string> ids;
    std::vector<std::uint32_t> handles;
    for (long k = 0; k < items_; ++k) {
      ids.push_back(keys[static_cast<std::size_t>(g * 4 + k) % keys.size()]);
      handles.push_back(static_cast<std::uint32_t>(k));
    }
    clients.push_back(std::make_unique<TGroupClient>(path_));
    ASSERT_TRUE(clients.back()->Subscribe(static_cast<int>(g), ids, handles)) << "group " << g;
  }
  reader = std::make_unique<TReader>(clients);
  TPace watched;
  const std::string loadWatched = LoadAverage();
  server.OnThread([&] {
    parts->Pulse->Durations.clear();
    parts->Pulse->Periods.clear();
    parts->Pulse->Lateness.clear();
    watched = DecodeFor(*parts->Session, raw, seconds);
    parts->Pulse->Stop();
  });
  reader->Stop();
  std::uint64_t values = 0;
  for (const auto& c : clients) values += c->Values;
  std::uint64_t dropped = 0;
  server.OnThread([&] { dropped = parts->Endpoint.Host().DroppedCount(); });
  EXPECT_GT(values, 0u);
  EXPECT_EQ(dropped, 0u);

  const auto change = [](double before, double after) {
    return before > 0 ? (after - before) / before * 100 : 0.0;
  };
  std::printf(
      "OPC load on decoding: the sample stations' messages decoded for %.0f s on the server "
      "thread: alone %.0f messages/s (%.0f per processor second of the thread; load average "
      "%s), with %ld groups x %ld of the %zu station items at %d ms %.0f messages/s (%.0f per "
      "processor second; load average %s): %+.1f %% (%+.1f %% per processor second); %llu "
      "values sent, %llu callbacks dropped\n  pulses while decoding: %s\n",
      seconds, alone.PerSecond, alone.PerCpuSecond, loadAlone.c_str(), groups_, items_, keys.size(),
      kOpcPulseMs, watched.PerSecond, watched.PerCpuSecond, loadWatched.c_str(),
      change(alone.PerSecond, watched.PerSecond), change(alone.PerCpuSecond, watched.PerCpuSecond),
      static_cast<unsigned long long>(values), static_cast<unsigned long long>(dropped),
      PulseFigures(*parts->Pulse).c_str());
}

}  // namespace
}  // namespace qv
