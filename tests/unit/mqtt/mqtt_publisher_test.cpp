// The broker publisher against a scripted connection: what it queues and
// hands over, its status lines and counters, and the writes it lets in.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "base/clock.h"
#include "fakes/recording_status_sink.h"
#include "publish/mqtt/mqtt_publisher.h"
#include "publish/mqtt/mqtt_status.h"

namespace qv {
namespace {

// Counts Start, Stop and Wake calls and keeps the last settings started, so tests can see when the
// publisher restarts or wakes the connection.
class TScriptedConnection : public IMqttConnection {
 public:
  void Start(const TMqttSettings& settings, TMqttPublisher& /*publisher*/) override {
    ++Starts;
    Started = settings;
  }
  void Stop() override { ++Stops; }
  void Wake() override { ++Wakes; }
  int Starts = 0;
  int Stops = 0;
  int Wakes = 0;
  TMqttSettings Started;
};

// 2026-11-02 00:00:20.500 local as an item time stamp.
double Stamp() {
  return DateTimeValue({2026, 11, 2, 0, 0, 20, 500});
}

class MqttPublisherTest : public ::testing::Test {
 protected:
  // A broker and prefix are set here, but tests call Configure themselves, so each chooses when
  // publishing turns on.
  MqttPublisherTest() {
    settings_.Broker = "b";
    settings_.TopicPrefix = "p";
  }
  // Takes messages until NextMessage reports none, as the connection would.
  std::vector<TMqttMessage> TakeAll() {
    std::vector<TMqttMessage> out;
    TMqttMessage m;
    while (publisher_.NextMessage(m)) out.push_back(m);
    return out;
  }
  std::vector<std::string> Status() { return publisher_.TakeStatusLines(); }

  TScriptedConnection connection_;
  // The local zone is two hours ahead of UTC.
  TMqttPublisher publisher_{connection_, [](std::int64_t s) { return s - 7200; }};
  TMqttSettings settings_;
};

// Before Configure, and after configuring default settings, changes are not queued and the
// connection is never started.
TEST_F(MqttPublisherTest, OffByDefaultAndOffQueuesNothing) {
  publisher_.ItemPublished("A.B", "1", Stamp());
  EXPECT_EQ(publisher_.Counters().Queued, 0u);
  publisher_.Configure(TMqttSettings{});
  EXPECT_EQ(connection_.Starts, 0);
  publisher_.ItemPublished("A.B", "1", Stamp());
  EXPECT_EQ(publisher_.Counters().Queued, 0u);
  EXPECT_FALSE(publisher_.Counters().Enabled);
}

TEST_F(MqttPublisherTest, ChangesLeaveInOrderAsTopicAndPayloadInUtc) {
  publisher_.Configure(settings_);
  EXPECT_EQ(connection_.Starts, 1);
  publisher_.ItemPublished("ST.WL", "1.5", Stamp());
  publisher_.ItemPublished("$TIMETAG", "x", Stamp());
  publisher_.ItemPublished("ST.WL", "1.6", Stamp());
  EXPECT_EQ(connection_.Wakes, 1);  // only the first change finds the queue empty
  const auto messages = TakeAll();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].Topic, "p/ST/WL");
  EXPECT_EQ(messages[0].Payload,
            R"({"key":"ST.WL","value":"1.5","time":"2026-11-01T22:00:20.500Z"})");
  // A key without a station goes under the _global level.
  EXPECT_EQ(messages[1].Topic, "p/_global/$TIMETAG");
  EXPECT_EQ(messages[2].Payload,
            R"({"key":"ST.WL","value":"1.6","time":"2026-11-01T22:00:20.500Z"})");
  // All three taken messages count as in flight until the connection reports them sent or lost. 2
  // sent plus 1 lost leaves 0, and WaitSent then succeeds at once.
  EXPECT_EQ(publisher_.Counters().InFlight, 3u);
  publisher_.MessagesSent(2);
  publisher_.MessagesLost(1);
  const TMqttCounters c = publisher_.Counters();
  EXPECT_EQ(c.InFlight, 0u);
  EXPECT_EQ(c.Sent, 2u);
  EXPECT_TRUE(publisher_.WaitSent(0));
}

// A batch of changes (a decoded message's) is queued at once, in order,
// with one wake-up, and the queue's bound applies to it change by change.
TEST_F(MqttPublisherTest, ABatchIsQueuedInOrderWithOneWakeUp) {
  settings_.QueueLimit = 4;
  publisher_.Configure(settings_);
  const TPublishedItem batch[] = {{"ST.WL", "1", Stamp()},
                                  {"ST.TEMP", "2", Stamp()},
                                  {"ST.WL", "3", Stamp()},
                                  {"$REALTIME", "4", Stamp()},
                                  {"ST.WL", "5", Stamp()}};
  // Five changes against a bound of 4 drop the first. The empty batch that follows queues nothing
  // and does not wake the connection.
  publisher_.ItemsPublished(batch);
  publisher_.ItemsPublished({});
  EXPECT_EQ(connection_.Wakes, 1);
  EXPECT_EQ(publisher_.Counters().Dropped, 1u);  // the oldest, past the bound of 4
  std::vector<std::string> topics;
  for (const TMqttMessage& m : TakeAll()) topics.push_back(m.Topic);
  EXPECT_EQ(topics,
            (std::vector<std::string>{"p/ST/TEMP", "p/ST/WL", "p/_global/$REALTIME", "p/ST/WL"}));
  // The queue ran empty: the next batch wakes the connection again.
  publisher_.ItemsPublished(std::span(batch, 1));
  EXPECT_EQ(connection_.Wakes, 2);
  // Off, a batch queues nothing.
  publisher_.Configure(TMqttSettings{});
  publisher_.ItemsPublished(batch);
  EXPECT_EQ(publisher_.Counters().Queued, 0u);
}

TEST_F(MqttPublisherTest, OneStatusLinePerOutageAndDropsReportedOnReconnect) {
  settings_.QueueLimit = 3;
  publisher_.Configure(settings_);
  EXPECT_EQ(Status(), std::vector<std::string>{MqttStatus::Publishing("b:1883", "p")});
  // Only the first failure of an outage gives a status line; later ones are silent, even with a
  // different reason.
  publisher_.ConnectionFailed("unknown host b");
  publisher_.ConnectionFailed("unknown host b");
  publisher_.ConnectionFailed("Connection refused");
  EXPECT_EQ(Status(),
            std::vector<std::string>{MqttStatus::CannotConnect("b:1883", "unknown host b")});
  // Ten changes against a bound of 3 drop 7. The drops are reported only once the connection is
  // up, after the Connected line.
  for (int i = 0; i < 10; ++i) publisher_.ItemPublished("A.B", std::to_string(i), Stamp());
  publisher_.ConnectionUp();
  EXPECT_EQ(Status(), (std::vector<std::string>{MqttStatus::Connected("b:1883", 3),
                                                MqttStatus::Dropped(7, 3)}));
  EXPECT_EQ(MqttStatus::Dropped(7, 3),
            "Error 823: MQTT queue full (3 changes): 7 oldest changes dropped");
  publisher_.ConnectionLost("the connection broke");
  // A failure right after a loss belongs to the same outage and adds no line.
  publisher_.ConnectionFailed("Connection refused");
  publisher_.ConnectionLost("again");  // not up: nothing more to say
  EXPECT_EQ(Status(),
            std::vector<std::string>{MqttStatus::ConnectionLost("b:1883", "the connection broke")});
  publisher_.ConnectionUp();
  EXPECT_EQ(Status(), std::vector<std::string>{MqttStatus::Connected("b:1883", 3)});
  const TMqttCounters c = publisher_.Counters();
  EXPECT_TRUE(c.Connected);
  EXPECT_EQ(c.Dropped, 7u);
  EXPECT_EQ(c.Queued, 3u);
  const auto left = TakeAll();
  ASSERT_EQ(left.size(), 3u);
  // The survivors are the newest three changes, so the first holds value 7.
  EXPECT_NE(left[0].Payload.find("\"value\":\"7\""), std::string::npos);
}

// Changing only the queue bound keeps the connection running. A new port stops it and starts it
// again with the new settings.
TEST_F(MqttPublisherTest, RefreshRestartsOnlyForConnectionSettings) {
  publisher_.Configure(settings_);
  TMqttSettings bigger = settings_;
  bigger.QueueLimit = 5;
  publisher_.Configure(bigger);
  EXPECT_EQ(connection_.Starts, 1);
  TMqttSettings moved = bigger;
  moved.Port = 1999;
  publisher_.Configure(moved);
  EXPECT_EQ(connection_.Starts, 2);
  EXPECT_EQ(connection_.Stops, 1);
  EXPECT_EQ(connection_.Started.Port, 1999);
  publisher_.ItemPublished("A.B", "1", Stamp());
  publisher_.Configure(TMqttSettings{});  // switched off: stopped and emptied
  EXPECT_EQ(connection_.Stops, 2);
  EXPECT_EQ(publisher_.Counters().Queued, 0u);
  std::vector<std::string> problems = {"Error 820: x"};
  // Problems passed along with the settings come out as status lines, here the last one.
  publisher_.Configure(TMqttSettings{}, problems);
  EXPECT_EQ(Status().back(), "Error 820: x");
}

TEST_F(MqttPublisherTest, BrokerWritesOnlyWhenAllowedAndOnlyOnWriteTopics) {
  std::vector<std::pair<std::string, std::string>> written;
  // Records every key the target gets and refuses RO.X, so both accepted and refused writes can be
  // seen.
  publisher_.SetWriteTarget([&](const std::string& key, const std::string& value) {
    written.emplace_back(key, value);
    return key != "RO.X";
  });
  publisher_.Configure(settings_);
  // Without AllowWrites there is no subscription, and an arriving write is ignored.
  EXPECT_EQ(publisher_.WriteSubscription(), "");
  publisher_.MessageArrived("p/ST/WL/set", R"({"value":"3"})");
  EXPECT_TRUE(written.empty());

  settings_.AllowWrites = true;
  publisher_.Configure(settings_);
  // With writes allowed, the subscription covers every station and name level under the prefix,
  // ending in set.
  EXPECT_EQ(publisher_.WriteSubscription(), "p/+/+/set");
  // Clears the earlier status lines, so only the write refusals are counted below.
  Status();
  publisher_.MessageArrived("p/ST/WL/set", R"({"value":"3"})");
  publisher_.MessageArrived("p/_global/$X/set", R"({"value":4})");
  publisher_.MessageArrived("p/ST/WL", R"({"value":"5"})");  // not a write topic
  // A bare number is not a JSON object with a value, so it is refused with a status line and never
  // reaches the target.
  publisher_.MessageArrived("p/ST/WL/set", "5");
  publisher_.MessageArrived("p/RO/X/set", R"({"value":"6"})");
  // The number 4 arrives as the text "4". RO.X reaches the target, which refuses it, and that
  // gives the second status line.
  EXPECT_EQ(written, (std::vector<std::pair<std::string, std::string>>{
                         {"ST.WL", "3"}, {"$X", "4"}, {"RO.X", "6"}}));
  const auto lines = Status();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("Error 824: MQTT write to p/ST/WL/set refused: the payload is not", 0),
            0u);
  EXPECT_EQ(lines[1], MqttStatus::WriteRefused("p/RO/X/set", "the item cannot be written"));
}

// Configure and the failure each give one status line and one notify call. Delivering hands both
// lines to the sink and leaves none waiting.
TEST_F(MqttPublisherTest, StatusLinesReachTheSinkAndTheNotifyIsCalled) {
  int notified = 0;
  publisher_.SetStatusNotify([&] { ++notified; });
  publisher_.Configure(settings_);
  publisher_.ConnectionFailed("x");
  EXPECT_EQ(notified, 2);
  EXPECT_TRUE(publisher_.StatusWaiting());
  TRecordingStatusSink sink;
  publisher_.DeliverStatus(sink);
  EXPECT_EQ(sink.Messages.size(), 2u);
  EXPECT_FALSE(publisher_.StatusWaiting());
}

}  // namespace
}  // namespace qv
