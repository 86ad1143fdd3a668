// Item changes through a real broker: a mosquitto started on a free
// loopback port in a temporary directory, the sample stations decoded
// with publishing on, and a subscriber that sees what arrives.
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/event_pump.h"
#include "base/json.h"
#include "core/decode_session.h"
#include "decoding/eumetsat_decoder.h"
#include "fakes/loopback_broker.h"
#include "fakes/recording_status_sink.h"
#include "items/database.h"
#include "platform/mosquitto_client.h"
#include "publish/mqtt/mqtt_bridge.h"
#include "publish/mqtt/mqtt_topics.h"
#include "setup/setup_store.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool Accepts(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// Polls `done` every 10 ms until it holds or `ms` milliseconds have passed, and returns false only
// on timeout. `done` is checked before the deadline, so a condition that already holds returns
// true even when `ms` is 0.
bool WaitFor(const std::function<bool()>& done, int ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A mosquitto of our own; killed when the test ends.
class TBroker {
 public:
  TBroker(const fs::path& dir, int port) : dir_(dir), port_(port) {}
  ~TBroker() { Kill(); }
  // Rewrites the config on each call, so Start can run again after Kill on the same port and
  // directory. With persistence off, a restarted broker begins without the retained messages of
  // its previous run, and `max_queued_messages 0` lifts mosquitto's per-client queue cap.
  bool Start() {
    const fs::path conf = dir_ / "mosquitto.conf";
    std::ofstream(conf) << "listener " << port_ << " 127.0.0.1\nallow_anonymous true\n"
                        << "max_queued_messages 0\npersistence false\n";
    const std::string program = BrokerProgram();
    // The child sends its output to broker.log in the test directory and then replaces itself with
    // the broker. If the exec fails it exits with 127, the port never accepts, and Start returns
    // false after the wait.
    pid_ = ::fork();
    if (pid_ == 0) {
      const std::string log = (dir_ / "broker.log").string();
      std::freopen(log.c_str(), "a", stdout);
      std::freopen(log.c_str(), "a", stderr);
      ::execl(program.c_str(), program.c_str(), "-c", conf.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // True only when the fork succeeded and the port accepts a connection within 5 s. This way a
    // test never talks to a broker that is not yet listening.
    return pid_ > 0 && WaitFor([&] { return Accepts(port_); }, 5000);
  }
  // SIGKILL gives the broker no clean shutdown, so clients see the connection drop rather than a
  // disconnect. waitpid reaps the child, and resetting `pid_` makes repeated calls and the
  // destructor's call harmless.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  fs::path dir_;
  int port_;
  pid_t pid_ = -1;
};

// A subscriber to everything under a prefix, keeping what arrives.
class TSubscriber {
 public:
  struct TReceived {
    std::string Topic;
    std::string Payload;
    bool Retained;
  };
  // Each subscriber has its own mosquitto client with a broker-chosen id and a clean session, and
  // `this` is its userdata. The callbacks below run on the client's network thread, not the test
  // thread.
  explicit TSubscriber(int port, std::string filter, int qos = 1)
      : port_(port), filter_(std::move(filter)), qos_(qos) {
    mosquitto_lib_init();
    handle_ = mosquitto_new(nullptr, true, this);
    // Subscribes to `filter_` after every successful connect, not just the first. A connection
    // that the library re-establishes therefore subscribes again.
    mosquitto_connect_callback_set(handle_, [](mosquitto* m, void* self, int rc) {
      auto* me = static_cast<TSubscriber*>(self);
      if (rc == 0) mosquitto_subscribe(m, nullptr, me->filter_.c_str(), me->qos_);
    });
    // Counts every end of the connection, whether caused by a broker kill or by the destructor's
    // disconnect.
    mosquitto_disconnect_callback_set(handle_, [](mosquitto*, void* self, int) {
      static_cast<TSubscriber*>(self)->disconnects_++;
    });
    mosquitto_subscribe_callback_set(handle_, [](mosquitto*, void* self, int, int, const int*) {
      static_cast<TSubscriber*>(self)->subscribed_ = true;
    });
    // Copies the payload using its explicit length, because the payload need not be
    // NUL-terminated. The mutex guards `received_`, which the test thread reads while this thread
    // appends to it.
    mosquitto_message_callback_set(handle_, [](mosquitto*, void* self, const mosquitto_message* m) {
      auto* me = static_cast<TSubscriber*>(self);
      std::lock_guard guard(me->mutex_);
      me->received_.push_back({m->topic,
                               std::string(static_cast<const char*>(m->payload),
                                           static_cast<std::size_t>(m->payloadlen)),
                               m->retain});
    });
  }
  // The loop thread is stopped before destroy, because the callbacks dereference `this` and the
  // handle.
  ~TSubscriber() {
    mosquitto_disconnect(handle_);
    mosquitto_loop_stop(handle_, true);
    mosquitto_destroy(handle_);
  }
  // Resets `subscribed_` so the wait below sees this connect's subscription and not an earlier
  // one. The connect itself blocks; loop_start then starts the network thread that runs the
  // callbacks. The result is true only once the broker has acknowledged the subscription within 5
  // s.
  bool Connect() {
    subscribed_ = false;
    if (mosquitto_connect(handle_, "127.0.0.1", port_, 30) != MOSQ_ERR_SUCCESS) return false;
    mosquitto_loop_start(handle_);
    return WaitFor([&] { return subscribed_.load(); }, 5000);
  }
  // Returns a copy taken under the lock, so callers can iterate over it while more messages keep
  // arriving.
  std::vector<TReceived> Received() {
    std::lock_guard guard(mutex_);
    return received_;
  }
  std::size_t Count() {
    std::lock_guard guard(mutex_);
    return received_.size();
  }
  // Times the connection ended; what came before is all in Received().
  int Disconnects() const { return disconnects_.load(); }

 private:
  int port_;
  std::string filter_;
  int qos_;
  // These are atomic because the network thread writes them and the test thread reads them without
  // the mutex.
  std::atomic<int> disconnects_{0};
  mosquitto* handle_;
  std::atomic<bool> subscribed_{false};
  std::mutex mutex_;
  std::vector<TReceived> received_;
};

// Records every published change and passes it on; `OnChange` (when set)
// runs after the change numbered `At` (from 1) was passed on.
class TTee : public IItemObserver {
 public:
  explicit TTee(IItemObserver& next) : next_(next) {}
  // The change is recorded first and then forwarded, so the next observer has it before OnChange
  // runs. `At` is compared with the size after the push: with At = 200 the hook fires exactly
  // once, on the 200th change, and with At = 0 it never fires.
  void ItemPublished(std::string_view key, std::string_view value, double timeStamp) override {
    Changes.push_back({std::string(key), std::string(value), timeStamp});
    next_.ItemPublished(key, value, timeStamp);
    if (OnChange && Changes.size() == At) OnChange();
  }
  std::size_t At = 0;
  std::function<void()> OnChange;
  struct TChange {
    std::string Key, Value;
    double TimeStamp;
  };
  std::vector<TChange> Changes;

 private:
  IItemObserver& next_;
};

// Returns "(none)" for a payload that is not a JSON object or lacks the field. A bad payload
// therefore shows up as a mismatched value in the comparisons instead of stopping the test.
std::string JsonField(const std::string& payload, const char* name) {
  TJsonValue v;
  TJsonError e;
  if (!ParseJson(payload, v, e) || !v.IsObject() || v.Find(name) == nullptr) return "(none)";
  return v.Find(name)->AsString();
}

class MqttBrokerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The broker program is run as a child process, so without it there is nothing to test
    // against.
    if (BrokerProgram().empty()) GTEST_SKIP() << "mosquitto is not installed";
    // The directory name combines the process id and the test name, so concurrent test processes
    // and different tests never share a directory.
    dir_ = fs::temp_directory_path() /
           ("qv_mqtt_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The samples are copied rather than used in place, because StartSession rewrites setup.json
    // and the session reads the raw files from here.
    fs::copy(QV_SOURCE_DIR "/samples", dir_, fs::copy_options::recursive);
    port_ = FreeLoopbackPort();
    // The broker is only constructed here. Each test decides whether and when to start it.
    broker_ = std::make_unique<TBroker>(dir_, port_);
  }
  // The objects are released in order, each before the objects it was built from: the bridge
  // refers to the client, the session's database and the store. The broker is killed and the
  // directory removed last.
  void TearDown() override {
    bridge_.reset();
    client_.reset();
    session_.reset();
    store_.reset();
    broker_.reset();
    fs::remove_all(dir_);
  }

  // Starts a session whose setup adds `parameters` to the samples' own.
  void StartSession(const std::map<std::string, std::string>& parameters) {
    // Reads the samples' setup, merges `parameters` into its "Parameters" object (creating it when
    // absent, overwriting keys that already exist), and writes it back. Only then does it open the
    // store and start the session, so they read the merged setup.
    std::string text;
    ASSERT_TRUE(ReadWholeFile((dir_ / "setup.json").string(), text));
    TJsonValue doc;
    TJsonError jerr;
    ASSERT_TRUE(ParseJson(text, doc, jerr));
    // Find returns a const pointer. The cast allows editing that object in place, so existing
    // parameters are kept.
    TJsonValue* params = const_cast<TJsonValue*>(doc.Find("Parameters"));
    if (params == nullptr) params = &doc.Set("Parameters", TJsonValue::Object());
    for (const auto& [k, v] : parameters) params->Set(k, v);
    ASSERT_TRUE(WriteFileAtomically((dir_ / "setup.json").string(), WriteJson(doc, 2)));
    std::string error;
    store_ = TSetupStore::Open((dir_ / "setup.json").string(), clock_, error);
    ASSERT_TRUE(store_) << error;
    session_ = std::make_unique<TDecodeSession>(*store_, sink_, clock_, pump_, Home());
    ASSERT_TRUE(session_->Start(error)) << error;
    client_ = std::make_unique<TMosquittoClient>();
    // The bridge connects the session's database to the client. Tests then read what it publishes
    // and what it reports through `bridge_->Publisher()` and `sink_`.
    bridge_ =
        std::make_unique<TMqttBridge>(session_->Database(), *store_, sink_, *client_,
                                      TMqttDefaults{"testhost", "qv-test"}, &LocalToUtcSeconds);
  }
  // The "qv/test" prefix matches the subscribers' "qv/test/#" filters and the prefix that ByTopic
  // uses to derive topics from keys.
  std::map<std::string, std::string> BrokerParameters() const {
    return {{"MQTT,Broker", "127.0.0.1"},
            {"MQTT,Port", std::to_string(port_)},
            {"MQTT,TopicPrefix", "qv/test"}};
  }
  std::string Home() const { return dir_.string() + "/"; }
  void Decode(const std::string& name) {
    session_->DecodeFile(Home() + "raw/" + name, true);
    session_->Decoder().EndStation();
  }
  // Has the bridge deliver its pending status into `sink_` first, then counts the lines that start
  // with `prefix`. `sink_` is never cleared here, so a line is counted again on later calls.
  int CountStatus(const std::string& prefix) {
    bridge_->DeliverStatus();
    int n = 0;
    for (const auto& m : sink_.Messages) n += m.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  // The change sequence of each topic.
  static std::map<std::string, std::vector<std::string>> ByTopic(
      const std::vector<TTee::TChange>& changes, std::size_t from = 0) {
    // Groups the values by the topic derived from each key, starting at index `from` and keeping
    // their order within each topic. Two such maps are equal only when every topic saw the same
    // values in the same order.
    std::map<std::string, std::vector<std::string>> out;
    for (std::size_t i = from; i < changes.size(); ++i) {
      out[ItemTopic("qv/test", changes[i].Key)].push_back(changes[i].Value);
    }
    return out;
  }
  static std::map<std::string, std::vector<std::string>> ByTopic(
      const std::vector<TSubscriber::TReceived>& received) {
    std::map<std::string, std::vector<std::string>> out;
    // Groups what arrived by its actual topic, using the payload's "value" field, so it can be
    // compared with the grouping of recorded changes.
    for (const auto& r : received) out[r.Topic].push_back(JsonField(r.Payload, "value"));
    return out;
  }

  fs::path dir_;
  int port_ = 0;
  FakeClock clock_;
  TRecordingStatusSink sink_;
  NullEventPump pump_;
  std::unique_ptr<TBroker> broker_;
  std::unique_ptr<TSetupStore> store_;
  std::unique_ptr<TDecodeSession> session_;
  std::unique_ptr<TMosquittoClient> client_;
  std::unique_ptr<TMqttBridge> bridge_;
};

TEST_F(MqttBrokerTest, EveryDecodedItemArrivesWithValueAndTimeAndStaysRetained) {
  ASSERT_TRUE(broker_->Start());
  // The subscriber connects before the session, so every change reaches it live rather than as a
  // retained message.
  TSubscriber live(port_, "qv/test/#");
  ASSERT_TRUE(live.Connect());
  StartSession(BrokerParameters());
  // The tee sits between the database and the publisher, so it records exactly the changes the
  // publisher is given.
  TTee tee(bridge_->Publisher());
  session_->Database().SetItemObserver(&tee);
  Decode("20261102.RAW");
  ASSERT_TRUE(bridge_->Finish(10000));
  // Points the database back at the publisher before `tee` goes out of scope at the end of the
  // test.
  session_->Database().SetItemObserver(&bridge_->Publisher());
  ASSERT_GT(tee.Changes.size(), 100u);
  // The subscriber may still be receiving after Finish, so the test waits until it holds at least
  // as many messages as there were changes.
  ASSERT_TRUE(WaitFor([&] { return live.Count() >= tee.Changes.size(); }, 10000));
  EXPECT_EQ(ByTopic(live.Received()), ByTopic(tee.Changes));
  EXPECT_EQ(bridge_->Publisher().Counters().Sent, tee.Changes.size());
  EXPECT_EQ(CountStatus("MQTT: connected to broker 127.0.0.1:"), 1);

  // A late subscriber gets the latest value and time of every item.
  std::map<std::string, TTee::TChange> latest;
  // Later changes overwrite earlier ones, leaving the newest change of each topic. Its size is the
  // number of distinct topics.
  for (const auto& c : tee.Changes) latest[ItemTopic("qv/test", c.Key)] = c;
  TSubscriber late(port_, "qv/test/#");
  ASSERT_TRUE(late.Connect());
  ASSERT_TRUE(WaitFor([&] { return late.Count() >= latest.size(); }, 5000));
  const auto retained = late.Received();
  // The late subscriber receives one retained message per topic and nothing more.
  ASSERT_EQ(retained.size(), latest.size());
  for (const auto& r : retained) {
    ASSERT_TRUE(latest.count(r.Topic)) << r.Topic;
    const auto& c = latest[r.Topic];
    EXPECT_TRUE(r.Retained);
    EXPECT_EQ(JsonField(r.Payload, "key"), c.Key);
    EXPECT_EQ(JsonField(r.Payload, "value"), c.Value);
    std::string value;
    double stamp = 0;
    ASSERT_TRUE(session_->Database().GetValueAndTime(c.Key, value, stamp));
    EXPECT_EQ(value, c.Value);
    // The stamp is in days (it is multiplied by ms per day) and is shifted by a fixed day count.
    // `hour` is that local time truncated to a whole hour, and only the hour goes through
    // LocalToUtcSeconds. The minutes and seconds are carried over as they are. For example, with
    // localMs = 3,723,456, hour = 3,600,000; if LocalToUtcSeconds(3600) were 0, the expected time
    // would be 3,723,456 + 0 − 3,600,000 = 123,456 ms.
    const auto localMs =
        static_cast<std::int64_t>(std::llround(stamp * kMsPerDay)) - 25569 * kMsPerDay;
    const std::int64_t hour = localMs - localMs % 3600000;
    EXPECT_EQ(JsonField(r.Payload, "time"),
              IsoUtcText(localMs + LocalToUtcSeconds(hour / 1000) * 1000 - hour));
  }
}

// The broker dies between two files and comes back: with `limit` changes
// of room, what the subscriber gets of the second file.
struct TOutageCase {
  const char* Name;
  int Limit;  // 0: the default bound
};

class MqttOutageTest : public MqttBrokerTest, public ::testing::WithParamInterface<TOutageCase> {};

TEST_P(MqttOutageTest, BacklogArrivesInOrderAfterTheBrokerComesBack) {
  ASSERT_TRUE(broker_->Start());
  auto params = BrokerParameters();
  // The queue limit is set only for a positive Limit. Limit 0 leaves the publisher's default bound
  // in place.
  if (GetParam().Limit > 0) params["MQTT,QueueLimit"] = std::to_string(GetParam().Limit);
  StartSession(params);
  TTee tee(bridge_->Publisher());
  session_->Database().SetItemObserver(&tee);
  ASSERT_TRUE(WaitFor([&] { return bridge_->Publisher().Counters().Connected; }, 5000));
  Decode("20261102.RAW");
  ASSERT_TRUE(bridge_->Publisher().WaitSent(10000));
  const std::size_t before = tee.Changes.size();
  ASSERT_GT(before, 100u);
  // This is a baseline, so the checks below count only drops caused by the outage.
  const std::uint64_t droppedBefore = bridge_->Publisher().Counters().Dropped;
  bridge_->DeliverStatus();
  // Clearing the sink makes the later status counts see only lines reported from here on.
  sink_.Messages.clear();

  broker_->Kill();
  ASSERT_TRUE(WaitFor([&] { return !bridge_->Publisher().Counters().Connected; }, 5000));
  Decode("20261102.RAW");  // the same messages again: every item changes again
  const std::size_t during = tee.Changes.size() - before;
  ASSERT_GT(during, 100u);
  EXPECT_EQ(CountStatus("Error 822: MQTT connection to broker 127.0.0.1:"), 1)
      << testing::PrintToString(sink_.Messages);

  // The restarted broker holds none of the first file's retained messages. A subscriber connected
  // before the publisher returns therefore sees exactly what the publisher sends from its backlog.
  ASSERT_TRUE(broker_->Start());
  TSubscriber sub(port_, "qv/test/#");
  ASSERT_TRUE(sub.Connect());  // before the publisher's retry, a second later
  ASSERT_TRUE(bridge_->Publisher().WaitSent(15000));
  // The expected backlog is `during` when no limit is set, since the default bound is taken to
  // exceed it. Otherwise it is at most the limit. For example, with during = 300 and Limit 50,
  // kept = 50, and 250 changes must have been dropped.
  const std::size_t kept =
      GetParam().Limit > 0 ? std::min<std::size_t>(during, GetParam().Limit) : during;
  ASSERT_TRUE(WaitFor([&] { return sub.Count() >= kept; }, 10000));
  const TMqttCounters c = bridge_->Publisher().Counters();
  EXPECT_EQ(c.Dropped - droppedBefore, during - kept);
  EXPECT_EQ(sub.Received().size(), kept);
  // The newest `kept` changes, in order per item.
  EXPECT_EQ(ByTopic(sub.Received()), ByTopic(tee.Changes, tee.Changes.size() - kept));
  EXPECT_EQ(CountStatus("Error 823: MQTT queue full"), during > kept ? 1 : 0);
  if (during > kept) {
    bridge_->DeliverStatus();
    bool found = false;
    for (const auto& m : sink_.Messages) {
      // The exact wording of the line reports both the bound and the number of changes dropped.
      found |= m == "Error 823: MQTT queue full (" + std::to_string(kept) +
                        " changes): " + std::to_string(during - kept) + " oldest changes dropped";
    }
    EXPECT_TRUE(found);
  }
  // Points the database back at the publisher before `tee` is destroyed.
  session_->Database().SetItemObserver(&bridge_->Publisher());
}

// Each case's Name becomes the suffix of its test name.
INSTANTIATE_TEST_SUITE_P(Bounds, MqttOutageTest,
                         ::testing::Values(TOutageCase{"UnderTheBound", 0},
                                           TOutageCase{"PastTheBound", 50}),
                         [](const auto& param) { return std::string(param.param.Name); });

// Whether `expected` arrived whole and in order within `received`: each
// topic's expected values are a subsequence of what the subscriber got,
// and what else it got repeats values already delivered (messages the
// broker took but could not acknowledge before it died are sent again).
// The repeats are counted in `repeats`.
bool ArrivedInOrder(const std::map<std::string, std::vector<std::string>>& expected,
                    const std::map<std::string, std::vector<std::string>>& received,
                    std::size_t& repeats, std::string& why) {
  repeats = 0;
  for (const auto& [topic, want] : expected) {
    const auto got = received.find(topic);
    if (got == received.end()) {
      why = topic + ": nothing arrived";
      return false;
    }
    // `next` indexes the first expected value not yet seen. A value equal to `want[next]` advances
    // it.
    std::size_t next = 0;
    for (const std::string& value : got->second) {
      if (next < want.size() && value == want[next]) {
        ++next;
        continue;
      }
      // A value that does not match next is accepted only if it equals a value already matched,
      // and is then counted as a repeat. Any other value, including one never expected, fails. For
      // example, with want [a,b,c], the sequence a,b,a,c passes with one repeat, while a,c,b fails
      // at c.
      if (std::find(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(next), value) ==
          want.begin() + static_cast<std::ptrdiff_t>(next)) {
        why = topic + ": " + value + " arrived out of order";
        return false;
      }
      ++repeats;
    }
    if (next != want.size()) {
      why = topic + ": " + std::to_string(want.size() - next) + " of " +
            std::to_string(want.size()) + " changes missing";
      return false;
    }
  }
  // Every received topic must be one that the decode changed.
  for (const auto& [topic, values] : received) {
    if (expected.count(topic) == 0) {
      why = topic + ": not an item changed";
      return false;
    }
  }
  return true;
}

// The broker dies while a file is being decoded and comes back: every
// change of that decode arrives, in order per item, with nothing dropped.
TEST_F(MqttBrokerTest, BrokerKilledDuringADecodeLosesNoChange) {
  ASSERT_TRUE(broker_->Start());
  // At QoS 0 the broker writes each message straight to the subscriber,
  // so what the broker acknowledged has reached it before the kill.
  TSubscriber before(port_, "qv/test/#", 0);
  ASSERT_TRUE(before.Connect());
  auto params = BrokerParameters();
  params["MQTT,ReconnectDelay"] = "2";  // room to subscribe again first
  StartSession(params);
  TTee tee(bridge_->Publisher());
  session_->Database().SetItemObserver(&tee);
  ASSERT_TRUE(WaitFor([&] { return bridge_->Publisher().Counters().Connected; }, 5000));
  // Killed once the broker has taken some of the decode's changes, while
  // more are handed over and the rest are still to be made.
  tee.At = 200;
  // Runs on the thread making the changes, so the decode stops at the 200th change. It spins, for
  // at most 5 s, until the broker has acknowledged at least one message, and then kills the
  // broker. The remaining changes are made while the broker is gone.
  tee.OnChange = [&] {
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (bridge_->Publisher().Counters().Sent == 0 && Clock::now() < until) {
    }
    broker_->Kill();
  };
  Decode("20261102.RAW");
  const std::size_t made = tee.Changes.size();
  // At least 50 changes must come after the kill point, so the kill really falls inside the
  // decode.
  ASSERT_GT(made, tee.At + 50) << "the kill is meant to fall inside the decode";
  // The subscriber's view before the kill is fixed only once it has seen the connection end.
  // `first` is taken before the restart, so anything it receives later is ignored.
  ASSERT_TRUE(WaitFor([&] { return before.Disconnects() > 0; }, 5000));
  const auto first = before.Received();
  EXPECT_GE(first.size(), 1u);

  ASSERT_TRUE(broker_->Start());
  TSubscriber after(port_, "qv/test/#", 0);
  ASSERT_TRUE(after.Connect());
  ASSERT_TRUE(bridge_->Publisher().WaitSent(20000));
  session_->Database().SetItemObserver(&bridge_->Publisher());
  const TMqttCounters c = bridge_->Publisher().Counters();
  EXPECT_EQ(c.Dropped, 0u);
  // Messages the broker took but never acknowledged are sent again, so Sent can exceed the number
  // of changes.
  EXPECT_GE(c.Sent, made);

  // The subscriber's view: what came before the kill, then after.
  std::vector<TSubscriber::TReceived> all = first;
  // Concatenates the subscriber views in arrival order: everything from before the kill, then
  // everything after the restart.
  auto received = [&] {
    std::vector<TSubscriber::TReceived> out = first;
    for (const auto& r : after.Received()) out.push_back(r);
    return out;
  };
  ASSERT_TRUE(WaitFor([&] { return received().size() >= made; }, 10000))
      << received().size() << " of " << made;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // late repeats
  all = received();
  std::size_t repeats = 0;
  std::string why;
  EXPECT_TRUE(ArrivedInOrder(ByTopic(tee.Changes), ByTopic(all), repeats, why)) << why;
  // Repeats can only be messages that were in flight when the broker died, so they are bounded by
  // the client's window.
  EXPECT_LE(repeats, static_cast<std::size_t>(TMosquittoClient::kWindow));
  EXPECT_EQ(CountStatus("Error 822: MQTT connection to broker 127.0.0.1:"), 1);
  EXPECT_EQ(CountStatus("Error 823: "), 0);
}

struct TBadCase {
  const char* Name;
  std::map<std::string, std::string> Parameters;
  const char* Why;  // part of the status line
};

class MqttBadSettingsTest : public MqttBrokerTest,
                            public ::testing::WithParamInterface<TBadCase> {};

TEST_P(MqttBadSettingsTest, OneClearStatusLineAndDecodingGoesOn) {
  auto params = GetParam().Parameters;
  // Unless a case sets a port, the test port is used, where no broker listens at this point.
  if (params.count("MQTT,Port") == 0) params["MQTT,Port"] = std::to_string(port_);  // nobody there
  // In the CA-file case a broker is started and the CA file is replaced with an invalid one. The
  // failure then comes from the CA file and not from a missing listener.
  if (params.count("MQTT,CAFile") != 0) {
    std::ofstream(dir_ / "bad-ca.pem") << "not a certificate\n";
    params["MQTT,CAFile"] = (dir_ / "bad-ca.pem").string();
    ASSERT_TRUE(broker_->Start());
  }
  StartSession(params);
  Decode("20261102.RAW");
  // Decoding still fills the database while publishing fails.
  EXPECT_FALSE(session_->Database().Keys().empty());
  ASSERT_TRUE(WaitFor([&] { return CountStatus("Error 821: ") > 0; }, 5000));
  // Retries (after 1 s, then 2 s) say nothing new.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // A second file keeps changes flowing while the publisher retries, and it must not cause another
  // status line.
  Decode("20261101.RAW");
  EXPECT_EQ(CountStatus("Error 821: "), 1);
  std::string line;
  // Keeps the last line that starts with "Error 821: ", to check that its text names the cause.
  for (const auto& m : sink_.Messages) {
    if (m.rfind("Error 821: ", 0) == 0) line = m;
  }
  EXPECT_NE(line.find(GetParam().Why), std::string::npos) << line;
  const TMqttCounters c = bridge_->Publisher().Counters();
  EXPECT_FALSE(c.Connected);
  // The changes of both decodes stay queued, since none can be sent.
  EXPECT_GT(c.Queued, 100u);
  // Finish must give up after 200 ms while the queue cannot drain.
  EXPECT_FALSE(bridge_->Finish(200));
}

INSTANTIATE_TEST_SUITE_P(
    Settings, MqttBadSettingsTest,
    ::testing::Values(
        TBadCase{"UnknownHost", {{"MQTT,Broker", "no-such-host.invalid"}}, "unknown host"},
        TBadCase{"RefusedPort", {{"MQTT,Broker", "127.0.0.1"}}, "Connection refused"},
        TBadCase{"BadCaFile", {{"MQTT,Broker", "127.0.0.1"}, {"MQTT,CAFile", "x"}}, "CA file"}),
    [](const auto& param) { return std::string(param.param.Name); });

}  // namespace
}  // namespace qv
