// What one item change costs the writer of the broker publisher's queue:
// alone (nobody reads), and with a reader taking batches on another thread
// as the broker connection does.  Keys and values like the sample
// stations' (about 20 and 8 bytes), cycling over a few hundred items.
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "items/database.h"
#include "publish/mqtt/change_queue.h"
#include "publish/mqtt/mqtt_publisher.h"

namespace {

std::vector<std::string> Keys() {
  std::vector<std::string> keys;
  for (int s = 0; s < 40; ++s) {
    for (const char* sensor : {"WL", "TEMP", "$SATID", "$SIGNAL_STRENGTH", "$LASTUPDATE", "VB"}) {
      keys.push_back("STATION" + std::to_string(s) + "." + sensor);
    }
  }
  return keys;
}

void BM_ChangeQueuePush(benchmark::State& state) {
  const bool reader = state.range(0) != 0;
  qv::TChangeQueue queue(100000);
  const std::vector<std::string> keys = Keys();
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> read{0};
  std::thread consumer;
  if (reader) {
    consumer = std::thread([&] {
      qv::TChangeBatch batch;
      qv::TItemChange change;
      std::uint64_t n = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        if (!queue.TakeBatch(batch)) {
          std::this_thread::yield();
          continue;
        }
        while (batch.Next(change)) n += change.Value.size() > 0 ? 1 : 0;
      }
      read = n;
    });
  }
  std::size_t i = 0;
  double stamp = 46000.0;
  for (auto _ : state) {
    queue.Push(keys[i], "12.345", stamp);
    if (++i == keys.size()) i = 0;
    stamp += 1e-6;
  }
  stop = true;
  if (consumer.joinable()) consumer.join();
  state.SetItemsProcessed(state.iterations());
  state.counters["dropped"] = static_cast<double>(queue.Dropped());
  state.counters["read"] = static_cast<double>(read.load());
}
// Argument: no reader (0) or a reader taking batches (1).
BENCHMARK(BM_ChangeQueuePush)->Arg(0)->Arg(1)->UseRealTime();

// A decoded message's changes pushed at once, as the database hands a
// batch over (keys and values one after the other in one buffer), into a
// queue of `limit` changes that nobody reads: past the first fill every
// batch overwrites the oldest changes.
void BM_ChangeQueueBatch(benchmark::State& state) {
  const auto limit = static_cast<std::size_t>(state.range(0));
  qv::TChangeQueue queue(limit);
  const std::vector<std::string> keys = Keys();
  constexpr std::size_t kBatch = 52;
  // Batches of the items of Keys() in turn, their texts packed as the
  // database packs them.
  std::vector<std::string> texts;
  std::vector<std::vector<qv::TPublishedItem>> batches;
  for (std::size_t first = 0; first < keys.size(); first += kBatch) {
    std::string& text = texts.emplace_back();
    text.reserve(4096);
    std::vector<std::pair<std::size_t, std::size_t>> at;
    for (std::size_t i = first; i < first + kBatch; ++i) {
      const std::string& key = keys[i % keys.size()];
      at.emplace_back(text.size(), key.size());
      text += key;
      text += "12.345";
    }
    std::vector<qv::TPublishedItem>& batch = batches.emplace_back();
    for (const auto& [offset, size] : at) {
      batch.push_back({std::string_view(text).substr(offset, size),
                       std::string_view(text).substr(offset + size, 6), 46000.0});
    }
  }
  std::size_t next = 0;
  for (auto _ : state) {
    queue.Push(batches[next]);
    if (++next == batches.size()) next = 0;
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kBatch));
  state.counters["dropped"] = static_cast<double>(queue.Dropped());
}
// Argument: the queue's bound.
BENCHMARK(BM_ChangeQueueBatch)->ArgName("limit")->Arg(1000)->Arg(100000)->Arg(1000000);

// A connection that never sends: the queue fills and drops, as while the
// broker is away.
class TIdleConnection : public qv::IMqttConnection {
 public:
  void Start(const qv::TMqttSettings& /*settings*/, qv::TMqttPublisher& /*publisher*/) override {}
  void Stop() override {}
  void Wake() override {}
};

class TNullObserver : public qv::IItemObserver {
 public:
  void ItemPublished(std::string_view /*key*/, std::string_view /*value*/,
                     double /*timeStamp*/) override {}
  void ItemsPublished(std::span<const qv::TPublishedItem> /*changes*/) override {}
};

// A database of the items of Keys() whose changes go to no observer (0),
// to an observer that does nothing (1) or to the broker publisher (2).
struct TPublishedWrites {
  explicit TPublishedWrites(std::int64_t observer) {
    db.SetAutoCreate(true, "");
    for (const std::string& key : keys) db.PutValue(key, "0");
    qv::TMqttSettings settings;
    settings.Broker = "127.0.0.1";
    publisher.Configure(settings);
    if (observer == 1) db.SetItemObserver(&none);
    if (observer == 2) db.SetItemObserver(&publisher);
  }
  ~TPublishedWrites() { db.SetItemObserver(nullptr); }
  // Writes the next item.
  void Write() {
    db.PutValue(keys[i], values[i & 1]);
    if (++i == keys.size()) i = 0;
  }

  qv::FakeClock clock;
  qv::TQVDataBase db{1024, nullptr, 1024, clock};
  const std::vector<std::string> keys = Keys();
  TNullObserver none;
  TIdleConnection connection;
  qv::TMqttPublisher publisher{connection, {}};
  const std::string values[2] = {"12.345", "12.5"};
  std::size_t i = 0;
};

// What a published item change costs the thread that writes it: the
// database's write alone (0), with an observer that does nothing (1), and
// with the broker publisher queueing it (2).
void BM_PublishedWrite(benchmark::State& state) {
  TPublishedWrites writes(state.range(0));
  for (auto _ : state) writes.Write();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PublishedWrite)->ArgName("observer")->Arg(0)->Arg(1)->Arg(2);

// The same with the writes made in batches of 50, as a decoded message's
// (TItemBatch): the notifications go out together at each batch's end.
void BM_PublishedBatchWrite(benchmark::State& state) {
  TPublishedWrites writes(state.range(0));
  constexpr int kBatch = 50;
  for (auto _ : state) {
    const qv::TItemBatch batch(writes.db);
    for (int n = 0; n < kBatch; ++n) writes.Write();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PublishedBatchWrite)->ArgName("observer")->Arg(0)->Arg(1)->Arg(2);

}  // namespace
