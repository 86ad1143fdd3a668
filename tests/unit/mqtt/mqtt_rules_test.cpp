// Topics, payloads, the queue and the settings of the broker publisher.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/scripted_setup_server.h"
#include "publish/mqtt/change_queue.h"
#include "publish/mqtt/mqtt_settings.h"
#include "publish/mqtt/mqtt_topics.h"

namespace qv {
namespace {

using namespace std::string_literals;

struct TTopicCase {
  std::string Key;
  std::string Topic;
};

TEST(MqttTopics, ItemKeysBecomeOneStationAndOneNameLevel) {
  const std::vector<TTopicCase> cases = {
      {"ST01.WL", "p/x/ST01/WL"},
      {"ST01.$TIMETAG", "p/x/ST01/$TIMETAG"},
      {"$TIMETAG", "p/x/_global/$TIMETAG"},
      {"LOOSE", "p/x/_global/LOOSE"},
      {"ST01.A.B", "p/x/ST01/A.B"},  // split at the first "." only
      {"S+1.W#2", "p/x/S%2B1/W%232"},
      {"S/1.a/b", "p/x/S%2F1/a%2Fb"},
      {"S%1.50%", "p/x/S%251/50%25"},
      {"S\0"s + "1.W", "p/x/S%001/W"},
      {"ST\x80.\xE9t\x7F", "p/x/ST%80/%E9t%7F"},
      {"_global.X", "p/x/%5Fglobal/X"},
      {".X", "p/x//X"},
      {"ST.", "p/x/ST/"},
      {"my station.water level", "p/x/my station/water level"},
  };
  for (const auto& c : cases) {
    const std::string topic = ItemTopic("p/x", c.Key);
    EXPECT_EQ(topic, c.Topic) << c.Key;
    for (const unsigned char ch : topic) {
      EXPECT_TRUE(ch >= 0x20 && ch < 0x7F && ch != '+' && ch != '#') << c.Key;
    }
    // Every topic maps back to its key through the write topic.
    EXPECT_EQ(KeyOfWriteTopic("p/x", topic + "/set"), std::optional<std::string>(c.Key)) << c.Key;
  }
  EXPECT_EQ(ItemTopic("", "ST.W"), "ST/W");
  EXPECT_EQ(KeyOfWriteTopic("", "ST/W/set"), std::optional<std::string>("ST.W"));
}

TEST(MqttTopics, WriteTopicsOutsideTheFormAddressNothing) {
  const std::vector<std::string> topics = {
      "p/x/ST/W",
      "p/x/ST/W/set/more",
      "p/y/ST/W/set",
      "p/xx/ST/W/set",
      "p/x/ST/set",
      "p/x/a/b/c/set",
      "p/x/ST/W%2/set",
      "p/x/ST/W%zz/set",
      "p/x/S.T/W/set",
      "p/x/_global/a.b/set",
      "p/x/ST/W+/set",
      "p/x",
      "",
      "p/x/set",
  };
  for (const auto& topic : topics) {
    EXPECT_EQ(KeyOfWriteTopic("p/x", topic), std::nullopt) << topic;
  }
}

TEST(MqttTopics, UnescapeUndoesEscape) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  EXPECT_EQ(UnescapeTopicLevel(EscapeTopicLevel(all)), std::optional<std::string>(all));
  EXPECT_EQ(UnescapeTopicLevel("%4a%4A"), std::optional<std::string>("JJ"));
  EXPECT_EQ(UnescapeTopicLevel("a%4"), std::nullopt);
  EXPECT_EQ(UnescapeTopicLevel("a%"), std::nullopt);
}

TEST(MqttPayload, ValueTimeAndKeyAsJson) {
  struct TCase {
    std::string Key, Value;
    std::int64_t Ms;
    std::string Json;
  };
  const std::vector<TCase> cases = {
      {"ST.WL", "1.254", 1793577620123,
       R"({"key":"ST.WL","value":"1.254","time":"2026-11-02T00:00:20.123Z"})"},
      {"$S", "", 0, R"({"key":"$S","value":"","time":"1970-01-01T00:00:00.000Z"})"},
      {"A", "say \"hi\"\\\n", 86399999,
       R"({"key":"A","value":"say \"hi\"\\\n","time":"1970-01-01T23:59:59.999Z"})"},
      {"A", "\xE9", -1,
       "{\"key\":\"A\",\"value\":\"\xC3\xA9\",\"time\":\"1969-12-31T23:59:59.999Z\"}"},
      {"A", "12,5", 951782400000,
       R"({"key":"A","value":"12,5","time":"2000-02-29T00:00:00.000Z"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(ItemPayload(c.Key, c.Value, c.Ms), c.Json) << c.Value;
}

TEST(MqttPayload, WritePayloadsCarryAStringOrANumber) {
  struct TCase {
    std::string Payload;
    std::optional<std::string> Value;
  };
  const std::vector<TCase> cases = {
      {R"({"value":"12.5"})", "12.5"},
      {R"({"value":"\u00e9","key":"ignored"})", "\xE9"},
      {R"({"value":7})", "7"},
      {R"({"value":-1.5})", "-1.5"},
      {R"({"value":""})", ""},
      {R"({"value":true})", std::nullopt},
      {R"({"value":null})", std::nullopt},
      {R"({"other":"1"})", std::nullopt},
      {R"(["1"])", std::nullopt},
      {"12.5", std::nullopt},
      {"", std::nullopt},
      {R"({"value":"\u0100"})", std::nullopt},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(ValueOfWritePayload(c.Payload, why), c.Value) << c.Payload;
    if (!c.Value) {
      EXPECT_FALSE(why.empty()) << c.Payload;
    }
  }
}

// Takes changes one by one, a batch at a time, as the connection does.
class TReader {
 public:
  explicit TReader(TChangeQueue& queue) : queue_(queue) {}
  bool Pop(TItemChange& change) {
    return batch_.Next(change) || (queue_.TakeBatch(batch_) && batch_.Next(change));
  }

 private:
  TChangeQueue& queue_;
  TChangeBatch batch_;
};

std::vector<std::string> Drain(TChangeQueue& queue) {
  std::vector<std::string> out;
  TItemChange change;
  TReader reader(queue);
  while (reader.Pop(change))
    out.push_back(std::string(change.Key) + "=" + std::string(change.Value));
  return out;
}

TEST(MqttQueue, FullQueueDropsTheOldestAndCountsExactly) {
  struct TCase {
    std::size_t Limit;
    int Pushed;
    std::uint64_t Dropped;
  };
  for (const TCase c : {TCase{1, 1, 0}, TCase{1, 5, 4}, TCase{3, 3, 0}, TCase{3, 10, 7},
                        TCase{100, 1000, 900}, TCase{1000, 999, 0}}) {
    TChangeQueue queue(c.Limit);
    for (int i = 0; i < c.Pushed; ++i)
      queue.Push("K" + std::to_string(i % 7), std::to_string(i), i);
    EXPECT_EQ(queue.Dropped(), c.Dropped) << c.Limit << "/" << c.Pushed;
    const auto left = Drain(queue);
    ASSERT_EQ(left.size(), c.Pushed - c.Dropped);
    // The survivors are the newest, in the order they came.
    for (std::size_t i = 0; i < left.size(); ++i) {
      const int n = static_cast<int>(c.Dropped + i);
      EXPECT_EQ(left[i], "K" + std::to_string(n % 7) + "=" + std::to_string(n));
    }
  }
}

TEST(MqttQueue, InterleavedPushAndPopKeepOrderAcrossTheRing) {
  TChangeQueue queue(5);
  std::vector<std::string> out;
  int next = 0;
  TItemChange change;
  TReader reader(queue);
  for (int round = 0; round < 50; ++round) {
    for (int i = 0; i < round % 4 + 1; ++i, ++next) queue.Push("K", std::to_string(next), 0);
    for (int i = 0; i < round % 3 + 1 && reader.Pop(change); ++i) out.emplace_back(change.Value);
  }
  while (reader.Pop(change)) out.emplace_back(change.Value);
  ASSERT_EQ(out.size() + queue.Dropped(), static_cast<std::size_t>(next));
  for (std::size_t i = 1; i < out.size(); ++i) EXPECT_LT(std::stoi(out[i - 1]), std::stoi(out[i]));
}

TEST(MqttQueue, PushTellsWhenTheQueueWasEmptyAndDropsAreReportedOnce) {
  TChangeQueue queue(2);
  EXPECT_TRUE(queue.Push("A", "1", 0));
  EXPECT_FALSE(queue.Push("A", "2", 0));
  EXPECT_FALSE(queue.Push("A", "3", 0));
  EXPECT_EQ(queue.TakeUnreportedDrops(), 1u);
  EXPECT_EQ(queue.TakeUnreportedDrops(), 0u);
  queue.SetLimit(1);  // a smaller bound drops the oldest at once
  EXPECT_EQ(queue.Dropped(), 2u);
  EXPECT_EQ(Drain(queue), std::vector<std::string>{"A=3"});
  EXPECT_TRUE(queue.Push("B", "1", 0));
  queue.SetLimit(4);
  queue.Push("B", "2", 0);
  queue.Push("B", "3", 0);
  EXPECT_EQ(Drain(queue), (std::vector<std::string>{"B=1", "B=2", "B=3"}));
  EXPECT_EQ(queue.Dropped(), 2u);
}

// A batch pushed at once leaves the queue exactly as pushing its changes
// one by one would: the same survivors in the same order, the same drops.
TEST(MqttQueue, ABatchPushDropsExactlyAsPushesOneByOne) {
  struct TCase {
    std::size_t Limit;
    int Before;  // changes queued before the batch
    int Batch;   // changes in the batch
    std::size_t ValueBytes;
  };
  for (const TCase c : {TCase{10, 0, 5, 4}, TCase{10, 8, 5, 4}, TCase{10, 10, 10, 4},
                        TCase{10, 3, 25, 4}, TCase{1, 1, 3, 4}, TCase{2000, 1990, 300, 200},
                        TCase{5000, 4000, 3000, 700}, TCase{100, 0, 100, 40000}}) {
    TChangeQueue single(c.Limit);
    TChangeQueue batched(c.Limit);
    std::vector<std::string> keys;
    std::vector<std::string> values;
    for (int i = 0; i < c.Before + c.Batch; ++i) {
      keys.push_back("K" + std::to_string(i % 13));
      values.push_back(std::to_string(i) + std::string(c.ValueBytes, 'v'));
    }
    for (int i = 0; i < c.Before; ++i) {
      single.Push(keys[i], values[i], i);
      batched.Push(keys[i], values[i], i);
    }
    std::vector<TPublishedItem> batch;
    for (int i = c.Before; i < c.Before + c.Batch; ++i) {
      single.Push(keys[i], values[i], i);
      batch.push_back({keys[i], values[i], static_cast<double>(i)});
    }
    EXPECT_EQ(batched.Push(batch), c.Before == 0) << c.Limit << "/" << c.Before << "/" << c.Batch;
    EXPECT_EQ(batched.Dropped(), single.Dropped()) << c.Limit << "/" << c.Before << "/" << c.Batch;
    EXPECT_EQ(batched.Size(), single.Size());
    EXPECT_EQ(Drain(batched), Drain(single)) << c.Limit << "/" << c.Before << "/" << c.Batch;
  }
}

// Changes of all sizes packed across many blocks: the survivors of a
// full queue keep their bytes, times and order, and drops stay exact.
TEST(MqttQueue, PackedChangesKeepTheirBytesAcrossBlocksAndDrops) {
  struct TCase {
    std::size_t Limit;
    int Pushed;
    std::size_t ValueBytes;  // values of 0 to this many bytes, sizes spread
  };
  const std::size_t block = TChangeQueue::kBlockBytes;
  for (const TCase c : {TCase{100000, 5000, 40}, TCase{300, 5000, 200}, TCase{7, 50, block + 100},
                        TCase{1, 20, 3 * block}, TCase{2000, 2500, 3000}}) {
    TChangeQueue queue(c.Limit);
    auto value = [&](int i) {
      std::string v(static_cast<std::size_t>(i) * 7919 % c.ValueBytes,
                    static_cast<char>('a' + i % 26));
      if (!v.empty()) v[0] = '\0';  // any byte, NUL too
      return v;
    };
    for (int i = 0; i < c.Pushed; ++i) queue.Push("S" + std::to_string(i % 13) + ".X", value(i), i);
    const std::uint64_t dropped = c.Pushed > static_cast<int>(c.Limit) ? c.Pushed - c.Limit : 0;
    EXPECT_EQ(queue.Dropped(), dropped) << c.Limit;
    EXPECT_EQ(queue.Size(), c.Pushed - dropped);
    TReader reader(queue);
    TItemChange change;
    int next = static_cast<int>(dropped);
    while (reader.Pop(change)) {
      ASSERT_EQ(change.Key, "S" + std::to_string(next % 13) + ".X");
      ASSERT_EQ(change.Value, value(next)) << next;
      ASSERT_EQ(change.TimeStamp, next);
      ++next;
    }
    EXPECT_EQ(next, c.Pushed);
    EXPECT_EQ(queue.Size(), 0u);
  }
}

// How a batch's texts lie: all one after the other in one buffer, as the
// database hands them over; in one buffer with other text between the
// changes (as when a change also goes to DDE clients); each in a string of
// its own.
enum class TLayout { kOneRun, kGaps, kApart };

// Batches of changes laid out as `layout` says.  Change i is item "S<i % items>.V", value "<i>"
// padded to `valueBytes`, time stamp i / `perStamp` (several changes of a
// batch share one).
class TBatches {
 public:
  TBatches(int total, int perBatch, int items, std::size_t valueBytes, int perStamp, TLayout layout)
      : items_(items), valueBytes_(valueBytes), perStamp_(perStamp) {
    for (int first = 0; first < total; first += perBatch) {
      const int last = std::min(total, first + perBatch);
      std::vector<TPublishedItem>& batch = batches_.emplace_back();
      if (layout != TLayout::kApart) {
        const std::string gap = layout == TLayout::kGaps ? "QVDDE|items" : "";
        std::string& text = texts_.emplace_back();
        for (int i = first; i < last; ++i) text += Key(i) + Value(i) + gap;
        std::size_t at = 0;
        for (int i = first; i < last; ++i) {
          const std::size_t keySize = Key(i).size();
          const std::size_t valueSize = Value(i).size();
          batch.push_back({std::string_view(text).substr(at, keySize),
                           std::string_view(text).substr(at + keySize, valueSize), Time(i)});
          at += keySize + valueSize + gap.size();
        }
      } else {
        for (int i = first; i < last; ++i) {
          const std::string& key = parts_.emplace_back(Key(i));
          const std::string& value = parts_.emplace_back(Value(i));
          batch.push_back({key, value, Time(i)});
        }
      }
    }
  }
  std::string Key(int i) const { return "S" + std::to_string(i % items_) + ".V"; }
  std::string Value(int i) const {
    std::string v = std::to_string(i);
    v.resize(std::max(v.size(), valueBytes_), i % 2 == 0 ? '\0' : 'x');
    return v;
  }
  double Time(int i) const { return 46000.0 + i / perStamp_; }
  void PushAll(TChangeQueue& queue) const {
    for (const auto& batch : batches_) queue.Push(batch);
  }
  const std::vector<std::vector<TPublishedItem>>& Batches() const { return batches_; }

 private:
  int items_;
  std::size_t valueBytes_;
  int perStamp_;
  std::deque<std::string> texts_;
  std::deque<std::string> parts_;  // a deque: the views stay valid
  std::vector<std::vector<TPublishedItem>> batches_;
};

// The bound not reached, reached exactly and passed: the queue keeps the
// newest changes, each with its key, value and time, in the order they
// came (so each item's in the order of its writes), and counts every
// change it dropped, however the batch's texts lie and however many
// blocks the changes fill.
TEST(MqttQueue, BatchesKeepTheNewestInOrderAndCountEveryDrop) {
  struct TCase {
    const char* What;
    std::size_t Limit;
    int Total;
    int PerBatch;
    std::size_t ValueBytes;
  };
  const std::size_t block = TChangeQueue::kBlockBytes;
  for (const TCase c : {
           TCase{"not reached", 100, 99, 7, 1},
           TCase{"exactly at the bound", 100, 100, 10, 1},
           TCase{"one past the bound", 100, 101, 10, 1},
           TCase{"passed many times", 100, 1000, 13, 1},
           TCase{"a batch alone larger than the bound", 10, 25, 25, 1},
           TCase{"a bound of one", 1, 9, 3, 1},
           TCase{"not reached across many blocks", 100000, 60000, 52, 30},
           TCase{"exactly at the bound across many blocks", 50000, 50000, 50, 30},
           TCase{"passed across many blocks", 20000, 70000, 52, 30},
           TCase{"changes larger than a block", 5, 12, 4, block + 10},
       }) {
    for (const TLayout layout : {TLayout::kOneRun, TLayout::kGaps, TLayout::kApart}) {
      SCOPED_TRACE(std::string(c.What) + ", layout " + std::to_string(static_cast<int>(layout)));
      const TBatches batches(c.Total, c.PerBatch, 13, c.ValueBytes, 3, layout);
      TChangeQueue queue(c.Limit);
      // Blocks made beforehand change nothing of what the queue keeps.
      queue.Reserve(layout == TLayout::kOneRun);
      batches.PushAll(queue);
      const int kept = std::min(c.Total, static_cast<int>(c.Limit));
      EXPECT_EQ(queue.Dropped(), static_cast<std::uint64_t>(c.Total - kept));
      EXPECT_EQ(queue.Size(), static_cast<std::size_t>(kept));
      TReader reader(queue);
      TItemChange change;
      int next = c.Total - kept;
      while (reader.Pop(change)) {
        ASSERT_LT(next, c.Total);
        ASSERT_EQ(change.Key, batches.Key(next));
        ASSERT_EQ(change.Value, batches.Value(next)) << next;
        ASSERT_EQ(change.TimeStamp, batches.Time(next)) << next;
        ++next;
      }
      EXPECT_EQ(next, c.Total);
      EXPECT_EQ(queue.Size(), 0u);
    }
  }
}

// Changes taken while batches keep coming (the broker slower than the
// decoder): what is read is in order and all else is counted as dropped.
TEST(MqttQueue, ReadingBetweenBatchesLosesNothingUncounted) {
  const TBatches batches(30000, 52, 17, 12, 52, TLayout::kOneRun);
  for (const std::size_t limit : {std::size_t{60}, std::size_t{1000}, std::size_t{100000}}) {
    TChangeQueue queue(limit);
    std::size_t read = 0;
    int last = -1;
    bool ordered = true;
    TReader reader(queue);
    TItemChange change;
    int round = 0;
    const auto take = [&] {
      // The number the value starts with, before its padding.
      const int n = std::stoi(std::string(change.Value.substr(0, change.Value.find('\0'))));
      ordered &= n > last;
      last = n;
      ++read;
    };
    for (const std::vector<TPublishedItem>& batch : batches.Batches()) {
      queue.Push(batch);
      // A few changes read now and then, as a slow sender takes them.
      for (int i = 0; i < (++round % 5 == 0 ? 40 : 0) && reader.Pop(change); ++i) take();
    }
    while (reader.Pop(change)) take();
    EXPECT_TRUE(ordered) << limit;
    EXPECT_EQ(read + queue.Dropped(), 30000u) << limit;
    EXPECT_EQ(last, 29999) << limit;  // the newest change is never dropped
  }
}

// A writer and a reader at once: everything pushed is read or counted as
// dropped, and what is read comes in the order it was pushed.
TEST(MqttQueue, WriterAndReaderOnTwoThreadsLoseNothingUncounted) {
  for (const std::size_t limit : {std::size_t{50}, std::size_t{100000}}) {
    TChangeQueue queue(limit);
    constexpr int kPushed = 200000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
      for (int i = 0; i < kPushed; ++i) queue.Push("ST.WL", std::to_string(i), i);
      done = true;
    });
    TReader reader(queue);
    TItemChange change;
    std::size_t read = 0;
    double last = -1;
    bool ordered = true;
    for (;;) {
      const bool finished = done.load();
      while (reader.Pop(change)) {
        ordered &= change.TimeStamp > last &&
                   change.Value == std::to_string(static_cast<int>(change.TimeStamp));
        last = change.TimeStamp;
        ++read;
      }
      if (finished) break;
      std::this_thread::yield();
    }
    writer.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(read + queue.Dropped(), static_cast<std::size_t>(kPushed)) << limit;
    EXPECT_EQ(last, kPushed - 1);  // the newest change is never dropped
  }
}

// The payload's time is the same text however it is made.
TEST(MqttPayload, TimeTextMatchesIsoUtcText) {
  for (const std::int64_t ms :
       {std::int64_t{0}, std::int64_t{-1}, std::int64_t{1793577620500}, std::int64_t{951782400000},
        std::int64_t{253402300799999}, std::int64_t{-62135596800000}, std::int64_t{86399999}}) {
    std::string payload;
    ItemPayloadInto(payload, "K", "V", ms);
    EXPECT_EQ(payload, "{\"key\":\"K\",\"value\":\"V\",\"time\":\"" + IsoUtcText(ms) + "\"}");
    std::string topic = "old text";
    ItemTopicInto(topic, "p", "ST.WL");
    EXPECT_EQ(topic, "p/ST/WL");
  }
}

class MqttSettingsTest : public ::testing::Test {
 protected:
  TMqttSettings Read() {
    problems_.clear();
    return ReadMqttSettings(server_, {"host1", "qv-host1-7"}, problems_);
  }
  TScriptedSetupServer server_;
  std::vector<std::string> problems_;
};

TEST_F(MqttSettingsTest, NothingSetMeansOffWithTheDefaults) {
  const TMqttSettings s = Read();
  EXPECT_FALSE(s.Enabled());
  EXPECT_EQ(s.TopicPrefix, "quovelle/host1");
  EXPECT_EQ(s.ClientId, "qv-host1-7");
  EXPECT_EQ(s.Port, 1883);
  EXPECT_EQ(s.QoS, 1);
  EXPECT_TRUE(s.Retain);
  EXPECT_EQ(s.QueueLimit, 100000u);
  EXPECT_FALSE(s.AllowWrites);
  EXPECT_TRUE(problems_.empty());
  server_.FailParameters = true;  // a server that does not answer: the same
  EXPECT_EQ(Read(), s);
}

TEST_F(MqttSettingsTest, GivenValuesAreTaken) {
  server_.Parameters = {{"MQTT,Broker", " broker.lan "}, {"MQTT,Port", "1999"},
                        {"MQTT,TopicPrefix", "site/a/"}, {"MQTT,ClientID", "dec1"},
                        {"MQTT,UserName", "u"},          {"MQTT,QoS", "2"},
                        {"MQTT,Retain", "False"},        {"MQTT,QueueLimit", "50"},
                        {"MQTT,AllowWrites", "yes"},     {"MQTT,ReconnectDelay", "5"}};
  const TMqttSettings s = Read();
  EXPECT_TRUE(problems_.empty());
  EXPECT_EQ(s.Broker, "broker.lan");
  EXPECT_EQ(s.Address(), "broker.lan:1999");
  EXPECT_EQ(s.TopicPrefix, "site/a");
  EXPECT_EQ(s.ClientId, "dec1");
  EXPECT_EQ(s.UserName, "u");
  EXPECT_EQ(s.QoS, 2);
  EXPECT_FALSE(s.Retain);
  EXPECT_EQ(s.QueueLimit, 50u);
  EXPECT_TRUE(s.AllowWrites);
  EXPECT_EQ(s.ReconnectDelay, 5);
  server_.Parameters = {
      {"MQTT,Broker", "b"}, {"MQTT,CAFile", "/etc/ca.pem"}, {"MQTT,TopicPrefix", ""}};
  const TMqttSettings tls = Read();
  EXPECT_EQ(tls.Port, 8883);  // the TLS port unless one is given
  EXPECT_TRUE(tls.Tls());
  EXPECT_EQ(tls.TopicPrefix, "");
}

TEST_F(MqttSettingsTest, BadValuesKeepTheDefaultAndSayWhich) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"MQTT,Port", "0"},          {"MQTT,Port", "65536"},
      {"MQTT,Port", "18x"},        {"MQTT,QoS", "3"},
      {"MQTT,QoS", "-1"},          {"MQTT,Retain", "maybe"},
      {"MQTT,QueueLimit", "0"},    {"MQTT,QueueLimit", "99999999999"},
      {"MQTT,AllowWrites", "2"},   {"MQTT,TopicPrefix", "a/+/b"},
      {"MQTT,TopicPrefix", "a/#"}, {"MQTT,ReconnectDelay", "0"},
  };
  const TMqttSettings defaults = [&] {
    server_.Parameters = {{"MQTT,Broker", "b"}};
    return Read();
  }();
  for (const auto& [key, value] : cases) {
    server_.Parameters = {{"MQTT,Broker", "b"}, {key, value}};
    EXPECT_EQ(Read(), defaults) << key << "=" << value;
    ASSERT_EQ(problems_.size(), 1u) << key << "=" << value;
    EXPECT_EQ(
        problems_[0].rfind(
            "Error 820: MQTT setting \"" + key + "\" has the bad value \"" + value + "\"; ", 0),
        0u)
        << problems_[0];
  }
}

TEST_F(MqttSettingsTest, PasswordComesFromAFileOnlyItsOwnerReads) {
  namespace fs = std::filesystem;
  const fs::path file = fs::temp_directory_path() / ("qv_mqtt_pw_" + std::to_string(::getpid()));
  std::ofstream(file) << "s3cret\nignored\n";
  server_.Parameters = {{"MQTT,Broker", "b"}, {"MQTT,PasswordFile", file.string()}};
  ::chmod(file.c_str(), 0600);
  TMqttSettings s = Read();
  EXPECT_TRUE(s.Enabled());
  EXPECT_EQ(s.Password, "s3cret");
  ::chmod(file.c_str(), 0644);
  s = Read();
  EXPECT_FALSE(s.Enabled());  // never connects without the password asked for
  ASSERT_EQ(problems_.size(), 1u);
  EXPECT_EQ(problems_[0].rfind("Error 825: MQTT password file ", 0), 0u);
  fs::remove(file);
  s = Read();
  EXPECT_FALSE(s.Enabled());
  ASSERT_EQ(problems_.size(), 1u);
}

}  // namespace
}  // namespace qv
