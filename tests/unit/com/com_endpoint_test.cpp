// The automation object on a real socket: a server with its own event
// loop, clients that are plain sockets (one of them never reads).
#include "platform/com_endpoint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/compact_changes.h"
#include "fakes/rpc_harness.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;

class LockedStatus : public IStatusSink {
 public:
  void AddStatusMessage(const std::string& text) override {
    std::lock_guard guard(lock_);
    messages_.push_back(text);
  }
  int DetailLevel() const override { return dlMed; }
  bool Tracing() const override { return false; }
  std::vector<std::string> Messages() {
    std::lock_guard guard(lock_);
    return messages_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> messages_;
};

// What lives on the server's thread beside the server.
struct TParts {
  explicit TParts(TRpcServer& server) : Endpoint(server) {}
  FakeClock Clock{{2024, 3, 3, 14, 5, 0, 0}};
  LockedStatus Status;
  TNullComDecoder Decoder;
  TComEndpoint Endpoint;
  TVIDidadaDatabase Db{1024, nullptr, 1024, Clock, &Endpoint, kComAppID};
};

TJsonValue Parse(const std::string& line) {
  TJsonValue v;
  TJsonError e;
  if (!ParseJson(line, v, e)) ADD_FAILURE() << "not JSON: " << line;
  return v;
}

class ComEndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(MakeTestRuntimeDirectory("qv_com", dir_, error)) << error;
    path_ = (dir_ / "vididada.sock").string();
  }
  void Start(std::size_t eventBound = TComEndpoint::kDefaultEventBound,
             std::size_t maxOutgoing = TRpcServer::kDefaultMaxOutgoing) {
    server_ = std::make_unique<TServerThread>([&](TRpcServer& s) {
      parts_ = std::make_unique<TParts>(s);
      parts_->Db.SetAutoCreate(true, "");
      parts_->Endpoint.SetEventBound(eventBound);
      s.SetMaxOutgoing(maxOutgoing);
      std::string error;
      if (!RegisterComEndpoint(s, parts_->Endpoint,
                               {parts_->Db, parts_->Decoder, parts_->Status, parts_->Clock},
                               dir_.string(), error)) {
        ADD_FAILURE() << error;
      }
      if (!s.Listen(path_, error)) ADD_FAILURE() << error;
    });
  }
  void TearDown() override {
    if (server_) {
      server_->OnThread([&] {
        server_->Server().Close();
        parts_.reset();
      });
      server_.reset();
    }
    fs::remove_all(dir_);
  }
  // A call's answer line, skipping notifications that come first.
  TJsonValue Call(TRawClient& c, const std::string& method, const TJsonValue& params) {
    c.Send(RpcRequestLine(++id_, method, params));
    while (true) {
      const std::string line = c.Line();
      if (line.empty()) return {};
      TJsonValue v = Parse(line);
      if (v.Find("id") != nullptr) return v;
    }
  }
  // An object of `c`'s, with `c` as its sink (made with `advise`).
  std::int64_t Created(TRawClient& c, const char* advise = "Advise") {
    const TJsonValue r = Call(c, "CreateObject", TJsonArray{kComProgID});
    std::int64_t id = 0;
    if (const TJsonValue* result = r.Find("result")) result->Find("object")->GetInt64(id);
    EXPECT_GT(id, 0) << WriteJson(r);
    EXPECT_NE(Call(c, advise, TJsonArray{id}).Find("result"), nullptr);
    return id;
  }
  void OnThread(const std::function<void()>& f) { server_->OnThread(f); }
  // Asks EventSeq and reads up to its answer: the numbers of the events
  // that came before it (each change of a batch counted), and in
  // `lastMeant` the answer, the number of the last event meant for `c`.
  std::vector<std::int64_t> SeqsUpToEventSeq(TRawClient& c, std::int64_t obj,
                                             std::int64_t& lastMeant) {
    c.Send(RpcRequestLine(++id_, "EventSeq", TJsonArray{obj}));
    std::vector<std::int64_t> seqs;
    for (std::string line = c.Line(); !line.empty(); line = c.Line()) {
      const TJsonValue v = Parse(line);
      if (const TJsonValue* result = v.Find("result")) {
        result->GetInt64(lastMeant);
        break;
      }
      const TJsonValue& p = *v.Find("params");
      const TJsonValue* changes = p.Find("Changes");
      for (const TJsonValue& e : changes != nullptr ? changes->Items() : TJsonArray{p}) {
        std::int64_t n = 0;
        e.Find("Seq")->GetInt64(n);
        seqs.push_back(n);
      }
    }
    return seqs;
  }

  fs::path dir_;
  std::string path_;
  std::unique_ptr<TParts> parts_;
  std::unique_ptr<TServerThread> server_;
  std::int64_t id_ = 0;
};

TEST_F(ComEndpointTest, TwoClientsOneLinkBothGetTheEvent) {
  Start();
  TRawClient a(path_);
  TRawClient b(path_);
  const std::int64_t objA = Created(a);
  Created(b);
  EXPECT_EQ(WriteJson(*Call(a, "SetItemLink", TJsonArray{objA, "{A}", "ST01.TEMP"}).Find("result")),
            "null");
  OnThread([&] { parts_->Db.PutValue("ST01.TEMP", "21.5"); });
  for (TRawClient* c : {&a, &b}) {
    const TJsonValue n = Parse(c->Line());
    EXPECT_EQ(n.Find("method")->AsString(), "OnItemChange");
    const TJsonValue& p = *n.Find("params");
    EXPECT_EQ(p.Find("AppID")->AsString(), kComAppID);
    EXPECT_EQ(p.Find("Item")->AsString(), "ST01.TEMP");
    EXPECT_EQ(p.Find("Data")->AsString(), "21.5");
  }
  EXPECT_THAT(parts_->Status.Messages(), Contains("COM Data request for Item link for ST01.TEMP"));
  // A failing member is a JSON-RPC error with the HRESULT's number and text.
  const TJsonValue bad = Call(a, "IsAlive", TJsonArray{objA + 100});
  ASSERT_NE(bad.Find("error"), nullptr);
  EXPECT_EQ(bad.Find("error")->Find("code")->AsReal(), static_cast<int>(0x80010108u));
  EXPECT_THAT(bad.Find("error")->Find("message")->AsString(),
              ::testing::StartsWith("RPC_E_DISCONNECTED: "));
  EXPECT_EQ(Call(a, "IsAlive", TJsonArray{objA}).Find("result")->AsString(), "2024/03/03 14:05:00");
}

TEST_F(ComEndpointTest, AClientThatNeverReadsIsSkippedNotDroppedAndOthersGetEverything) {
  Start(/*eventBound=*/64 << 10);
  TRawClient quiet(path_);
  TRawClient reader(path_);
  const std::int64_t obj = Created(quiet);
  Created(reader);
  Call(reader, "SetItemLink", TJsonArray{obj, "{R}", "ST01.LEVEL"});
  // 1,000 changes a second, as a busy decoder publishes them.
  constexpr int kBatches = 100;
  constexpr int kPerBatch = 10;
  const std::string pad(500, 'v');
  std::atomic<int> received{0};
  std::atomic<bool> inOrder{true};
  std::thread readThread([&] {
    for (int i = 0; i < kBatches * kPerBatch; ++i) {
      const std::string line = reader.Line();
      if (line.empty()) return;
      const TJsonValue n = Parse(line);
      if (n.Find("params")->Find("Data")->AsString() != std::to_string(i) + pad) inOrder = false;
      ++received;
    }
  });
  const auto started = std::chrono::steady_clock::now();
  for (int b = 0; b < kBatches; ++b) {
    OnThread([&] {
      for (int i = 0; i < kPerBatch; ++i) {
        parts_->Db.PutValue("ST01.LEVEL", std::to_string(b * kPerBatch + i) + pad);
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto elapsed = std::chrono::steady_clock::now() - started;
  readThread.join();
  EXPECT_EQ(received, kBatches * kPerBatch);
  EXPECT_TRUE(inOrder);
  EXPECT_THAT(parts_->Status.Messages(),
              Contains("Error 312: COM Client not responding to item change event for ST01.LEVEL"));
  std::size_t connections = 0;
  OnThread([&] { connections = server_->Server().ConnectionCount(); });
  EXPECT_EQ(connections, 2u);  // the quiet client is still connected

  // The quiet client reads at last: what waited for it comes first, numbered
  // 1, 2, ... up to where the decoder began to skip; EventSeq's answer comes
  // after them and tells the number of the last event meant for it, so the
  // client knows that it missed the rest.  The next change, which it takes,
  // shows the gap by itself.
  std::int64_t lastMeant = 0;
  const std::vector<std::int64_t> seqs = SeqsUpToEventSeq(quiet, obj, lastMeant);
  ASSERT_FALSE(seqs.empty());
  for (std::size_t i = 0; i < seqs.size(); ++i)
    EXPECT_EQ(seqs[i], static_cast<std::int64_t>(i + 1));
  EXPECT_EQ(lastMeant, kBatches * kPerBatch);
  EXPECT_LT(seqs.back(), lastMeant);
  OnThread([&] { parts_->Db.PutValue("ST01.LEVEL", "last"); });
  const TJsonValue last = Parse(quiet.Line());
  EXPECT_EQ(last.Find("params")->Find("Data")->AsString(), "last");
  EXPECT_EQ(last.Find("params")->Find("Seq")->AsReal(), kBatches * kPerBatch + 1);
  RecordProperty(
      "publish_ms",
      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
}

TEST_F(ComEndpointTest, AClientGoneMidBroadcastIsSkippedWithItsLine) {
  // The server drops a client that does not read before the event bound is
  // reached, so the client goes in the middle of a broadcast: its second
  // sink is skipped with the line, the other client is not affected.
  Start(/*eventBound=*/std::size_t{64} << 20, /*maxOutgoing=*/256 << 10);
  TRawClient quiet(path_);
  TRawClient reader(path_);
  const std::int64_t first = Created(quiet);
  Created(quiet);  // two more objects with the quiet client as their sink
  Created(quiet);
  Created(reader);
  Call(reader, "SetItemLink", TJsonArray{first, "{R}", "ST01.BIG"});
  // The second event to the quiet client passes the drop bound; the third
  // finds it gone.
  const std::string big(300 << 10, 'x');
  OnThread([&] { parts_->Db.PutValue("ST01.BIG", big); });
  const TJsonValue n = Parse(reader.Line());
  EXPECT_EQ(n.Find("params")->Find("Data")->AsString().size(), big.size());
  EXPECT_THAT(parts_->Status.Messages(),
              Contains("Error 312: COM Client not responding to item change event for ST01.BIG"));
  std::size_t objects = 0;
  OnThread([&] { objects = parts_->Endpoint.Server()->ObjectCount(); });
  EXPECT_EQ(objects, 1u);  // the gone client's objects went with it
  EXPECT_THAT(server_->Log(), Contains(::testing::HasSubstr("does not read")));
}

// A sink made with AdviseBatch gets the changes of one turn of the event
// loop in one OnItemChanges notification; another event closes the batch
// and keeps its place; a turn with more than the transport writes at once
// leaves in several batches, numbered without a gap.  A sink made with
// Advise gets one notification per change as before.
TEST_F(ComEndpointTest, ABatchedSinkGetsTheChangesOfATurnInOneNotification) {
  Start();
  TRawClient batched(path_);
  TRawClient old(path_);
  const std::int64_t obj = Created(batched, "AdviseBatch");
  Created(old);
  Call(old, "SetItemLink", TJsonArray{obj, "{O}", "ST01.T"});
  OnThread([&] {
    for (int i = 0; i < 5; ++i) parts_->Db.PutValue("ST01.T", std::to_string(i));
    parts_->Endpoint.Server()->HeartBeat();
    for (int i = 5; i < 8; ++i) parts_->Db.PutValue("ST01.T", std::to_string(i));
  });
  // Per notification: its method and the Data and Seq of each change.
  const auto read = [&](TRawClient& c) {
    const TJsonValue n = Parse(c.Line());
    const TJsonValue& p = *n.Find("params");
    std::string text = n.Find("method")->AsString();
    const auto add = [&](const TJsonValue& e) {
      text += " " + (e.Find("Data") ? e.Find("Data")->AsString() : std::string("-")) + "/" +
              WriteJson(*e.Find("Seq"));
    };
    if (const TJsonValue* changes = p.Find("Changes")) {
      EXPECT_EQ(WriteJson(*p.Find("object")), std::to_string(obj));
      for (const TJsonValue& e : changes->Items()) add(e);
    } else {
      add(p);
    }
    return text;
  };
  EXPECT_EQ(read(batched), "OnItemChanges 0/1 1/2 2/3 3/4 4/5");
  EXPECT_EQ(read(batched), "OnHeartBeat -/6");
  EXPECT_EQ(read(batched), "OnItemChanges 5/7 6/8 7/9");
  for (int i = 0; i < 8; ++i) {
    if (i == 5) {
      EXPECT_EQ(read(old), "OnHeartBeat -/6");
    }
    EXPECT_EQ(read(old),
              "OnItemChange " + std::to_string(i) + "/" + std::to_string(i < 5 ? i + 1 : i + 2));
  }

  // About 400 KiB in one turn: several batches, every change once, in order.
  const std::string pad(200, 'p');
  constexpr int kMany = 2000;
  OnThread([&] {
    for (int i = 0; i < kMany; ++i) parts_->Db.PutValue("ST01.T", std::to_string(i) + pad);
  });
  int seen = 0;
  int notifications = 0;
  std::int64_t lastSeq = 9;
  while (seen < kMany) {
    const TJsonValue n = Parse(batched.Line());
    ASSERT_EQ(n.Find("method")->AsString(), "OnItemChanges");
    ++notifications;
    for (const TJsonValue& e : n.Find("params")->Find("Changes")->Items()) {
      EXPECT_EQ(e.Find("Data")->AsString(), std::to_string(seen) + pad);
      std::int64_t seq = 0;
      e.Find("Seq")->GetInt64(seq);
      EXPECT_EQ(seq, ++lastSeq);
      ++seen;
    }
  }
  EXPECT_GT(notifications, 1);
  EXPECT_LT(notifications, kMany / 10);
}

// A compact sink over the socket: a burst of changes at two times, with a
// heartbeat between them, reads back as every change in order, numbered
// without a gap; the closing announcement leaves at once.
TEST_F(ComEndpointTest, ACompactSinkGetsEveryChangeOfABurst) {
  Start();
  TRawClient c(path_);
  const std::int64_t obj = Created(c, "AdviseCompact");
  Call(c, "SetItemLink", TJsonArray{obj, "{C}", "ST01.T"});
  Call(c, "SetItemLink", TJsonArray{obj, "{C}", "ST01.U"});
  const std::string pad(60, 'p');
  constexpr int kMany = 3000;  // about 200 KiB: several notifications
  OnThread([&] {
    for (int i = 0; i < kMany; ++i) {
      if (i == kMany / 2) {
        parts_->Endpoint.Server()->HeartBeat();
        parts_->Clock.Advance(60000);
      }
      parts_->Db.PutValue(i % 2 == 0 ? "ST01.T" : "ST01.U", std::to_string(i) + pad);
    }
    parts_->Endpoint.AppShutdown();
  });
  fakes::TCompactReader reader;
  std::vector<std::string> events;
  std::int64_t next = 1;
  int notifications = 0;
  while (events.size() < kMany + 2) {
    const std::string line = c.Line();
    ASSERT_FALSE(line.empty()) << "after " << events.size() << " events";
    const TJsonValue n = Parse(line);
    const std::string method = n.Find("method")->AsString();
    const TJsonValue& p = *n.Find("params");
    std::vector<TJsonValue> changes;
    if (method == kCompactChangesEvent) {
      ++notifications;
      std::string error;
      ASSERT_TRUE(reader.Read(*p.Find("Changes"), changes, error)) << error;
    } else {
      changes.push_back(TJsonObject{{"Event", method}, {"Seq", *p.Find("Seq")}});
    }
    for (const TJsonValue& e : changes) {
      EXPECT_EQ(WriteJson(*e.Find("Seq")), std::to_string(next++));
      const TJsonValue* data = e.Find("Data");
      events.push_back(data != nullptr ? data->AsString() : e.Find("Event")->AsString());
      if (data == nullptr) continue;
      const int i = static_cast<int>(events.size()) - 1 - (events.size() > kMany / 2 + 1 ? 1 : 0);
      EXPECT_EQ(data->AsString(), std::to_string(i) + pad);
      EXPECT_EQ(e.Find("Item")->AsString(), i % 2 == 0 ? "ST01.T" : "ST01.U");
      EXPECT_EQ(e.Find("UTC")->AsString(),
                i < kMany / 2 ? "2024-03-03T14:05:00.000Z" : "2024-03-03T14:06:00.000Z");
    }
  }
  EXPECT_EQ(events[kMany / 2], "OnHeartBeat");
  EXPECT_EQ(events.back(), "OnAppShutdown");
  EXPECT_GT(notifications, 2);
  EXPECT_LT(notifications, 20);
}

// Neither client reads while 1 MiB of changes is published: the sink made
// with Advise passes its bound and is skipped, the one made with
// AdviseBatch has the larger bound for batches and misses nothing.
TEST_F(ComEndpointTest, ABatchedSinkIsSkippedOnlyPastItsLargerBound) {
  Start(/*eventBound=*/64 << 10);
  OnThread([&] { parts_->Endpoint.SetBatchEventBound(std::size_t{4} << 20); });
  TRawClient batched(path_);
  TRawClient old(path_);
  const std::int64_t obj = Created(batched, "AdviseBatch");
  Created(old);
  Call(old, "SetItemLink", TJsonArray{obj, "{O}", "ST01.T"});
  const std::string pad(500, 'p');
  constexpr int kChanges = 2000;
  for (int turn = 0; turn < kChanges / 100; ++turn) {
    OnThread([&] {
      for (int i = 0; i < 100; ++i) parts_->Db.PutValue("ST01.T", std::to_string(turn) + pad);
    });
  }
  std::int64_t lastMeant = 0;
  const std::vector<std::int64_t> batchedSeqs = SeqsUpToEventSeq(batched, obj, lastMeant);
  EXPECT_EQ(lastMeant, kChanges);
  ASSERT_EQ(batchedSeqs.size(), static_cast<std::size_t>(kChanges));
  for (int i = 0; i < kChanges; ++i) EXPECT_EQ(batchedSeqs[i], i + 1);
  EXPECT_THAT(parts_->Status.Messages(),
              Contains("Error 312: COM Client not responding to item change event for ST01.T"));
  // The old sink's numbers stop where it was skipped; EventSeq, answered
  // after them, tells the number of the last change meant for it.
  const std::vector<std::int64_t> oldSeqs = SeqsUpToEventSeq(old, obj, lastMeant);
  EXPECT_EQ(lastMeant, kChanges);
  ASSERT_FALSE(oldSeqs.empty());
  EXPECT_LT(oldSeqs.size(), static_cast<std::size_t>(kChanges));
  for (std::size_t i = 0; i < oldSeqs.size(); ++i) {
    EXPECT_EQ(oldSeqs[i], static_cast<std::int64_t>(i + 1));
  }
}

// The load test's count under the suite: smaller under the sanitizers.
#if defined(__SANITIZE_ADDRESS__)
#define QV_COM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_COM_ASAN 1
#endif
#endif
#ifdef QV_COM_ASAN
constexpr int kSuiteChanges = 100;
#else
constexpr int kSuiteChanges = 300;
#endif

// Load: 50 sinks while the decoder publishes 1,000 linked changes a second:
// every sink gets every change, in order.  The suite publishes a few hundred;
// QV_COM_LOAD_CHANGES asks for more in a run by hand.
TEST_F(ComEndpointTest, FiftySinksGetEveryChangeInOrder) {
  Start();
  constexpr int kClients = 50;
  const char* asked = std::getenv("QV_COM_LOAD_CHANGES");
  const int kChanges = asked != nullptr ? std::max(10, std::atoi(asked) / 10 * 10) : kSuiteChanges;
  std::vector<std::unique_ptr<TRawClient>> clients;
  std::int64_t first = 0;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<TRawClient>(path_));
    const std::int64_t obj = Created(*clients.back());
    if (i == 0) first = obj;
  }
  Call(*clients[0], "SetItemLink", TJsonArray{first, "{LOAD}", "ST01.LOAD"});
  std::atomic<bool> ok{true};
  std::vector<int> seen(kClients, 0);
  std::thread readThread([&] {
    std::vector<std::string> buffers(kClients);
    std::vector<pollfd> fds(kClients);
    for (int i = 0; i < kClients; ++i) fds[i] = {clients[i]->Fd(), POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int done = 0;
    while (done < kClients && std::chrono::steady_clock::now() < deadline) {
      if (::poll(fds.data(), fds.size(), 200) <= 0) continue;
      for (int i = 0; i < kClients; ++i) {
        if ((fds[i].revents & POLLIN) == 0) continue;
        char buf[65536];
        const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) continue;
        buffers[i].append(buf, static_cast<std::size_t>(n));
        std::size_t nl;
        while ((nl = buffers[i].find('\n')) != std::string::npos) {
          const TJsonValue v = Parse(buffers[i].substr(0, nl));
          buffers[i].erase(0, nl + 1);
          if (v.Find("params")->Find("Data")->AsString() != std::to_string(seen[i])) ok = false;
          if (++seen[i] == kChanges) ++done;
        }
      }
    }
  });
  const auto started = std::chrono::steady_clock::now();
  std::int64_t busyUs = 0;
  for (int ms = 0; ms < kChanges / 10; ++ms) {
    OnThread([&] {
      const auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < 10; ++i) parts_->Db.PutValue("ST01.LOAD", std::to_string(ms * 10 + i));
      busyUs += std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now() - t0)
                    .count();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  readThread.join();
  const auto total = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(ok);
  for (int i = 0; i < kClients; ++i) EXPECT_EQ(seen[i], kChanges) << "client " << i;
  EXPECT_THAT(parts_->Status.Messages(),
              ::testing::Not(Contains(::testing::HasSubstr("Error 312"))));
  std::printf(
      "%d changes to %d sinks in %lld ms; %.1f us per change on the server thread\n", kChanges,
      kClients,
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(total).count()),
      static_cast<double>(busyUs) / kChanges);
}

TEST_F(ComEndpointTest, HeartBeatComesFromTheTimerAndTheClassIsOfferedOnce) {
  Start();
  TRawClient a(path_);
  Created(a);
  OnThread([&] { parts_->Endpoint.StartHeartBeat(20); });
  const TJsonValue n = Parse(a.Line());
  EXPECT_EQ(n.Find("method")->AsString(), "OnHeartBeat");
  EXPECT_EQ(n.Find("params")->Find("TimeStamp")->AsString(), "2024/03/03 14:05:00");
  OnThread([&] { parts_->Endpoint.StopHeartBeat(); });

  // A second instance on the same runtime directory does not offer the class.
  OnThread([&] {
    TRpcServer other;
    TComEndpoint second(other);
    std::string error;
    EXPECT_FALSE(second.Offer({parts_->Db, parts_->Decoder, parts_->Status, parts_->Clock},
                              dir_.string(), error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(second.ActiveAutomationObject(), nullptr);
  });
}

TEST_F(ComEndpointTest, ChangesFromAnotherThreadArePostedInOrder) {
  Start();
  TRawClient a(path_);
  const std::int64_t obj = Created(a);
  Call(a, "SetItemLink", TJsonArray{obj, "{A}", "ST01.T"});
  std::thread writer([&] {
    for (int i = 0; i < 50; ++i) parts_->Db.PutValue("ST01.T", std::to_string(i));
  });
  writer.join();
  for (int i = 0; i < 50; ++i) {
    const TJsonValue n = Parse(a.Line());
    EXPECT_EQ(n.Find("params")->Find("Data")->AsString(), std::to_string(i));
    // The item's time and the event's number come along.
    EXPECT_EQ(n.Find("params")->Find("Time")->AsReal(), DateTimeValue({2024, 3, 3, 14, 5, 0, 0}));
    EXPECT_EQ(n.Find("params")->Find("Seq")->AsReal(), i + 1);
  }
  // The item calls answer the same time, in UTC by this machine's zone.
  const TJsonValue r = *Call(a, "SingleItemWithTime", TJsonArray{obj, "st01.t"}).Find("result");
  EXPECT_EQ(r.Find("Data")->AsString(), "49");
  const std::int64_t utcSeconds =
      LocalToUtcSeconds(DateTimeMs({2024, 3, 3, 14, 5, 0, 0}) / 1000 - kUnixEpochDays * 86400);
  const std::string utc = IsoUtcText(utcSeconds * 1000);
  EXPECT_EQ(r.Find("UTC")->AsString(), utc);
  const TJsonValue list = *Call(a, "ListItems", TJsonArray{obj, "ST01.", "", 10}).Find("result");
  ASSERT_EQ(list.Find("Items")->Items().size(), 1u);
  EXPECT_EQ(list.Find("Items")->Items()[0].Find("UTC")->AsString(), utc);
}

}  // namespace
}  // namespace qv
