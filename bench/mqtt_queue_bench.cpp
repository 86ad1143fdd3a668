// What one item change costs the writer of the broker publisher's queue:
// alone (nobody reads), and with a reader taking batches on another thread
// as the broker connection does.  Keys and values like the sample
// stations' (about 20 and 8 bytes), cycling over a few hundred items.
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "publish/mqtt/change_queue.h"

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

}  // namespace
