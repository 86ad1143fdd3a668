// Look-ups and inserts in the item database.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "items/database.h"

namespace {

// Keys shaped like the decoder's: station + "." + sensor.
std::vector<std::string> MakeKeys(int count, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::string> keys;
  keys.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    keys.push_back("ST" + std::to_string(random() % 100000) + "." + "SENSOR" + std::to_string(i));
  }
  return keys;
}

struct TFilled {
  qv::FakeClock clock;
  qv::TQVDataBase db{1024, nullptr, 1024, clock};
  std::vector<std::string> keys;
  std::vector<std::string> order;  // the same keys in a random order
  explicit TFilled(int count, const std::string& value = "12.5") : keys(MakeKeys(count, 7)) {
    db.SetAutoCreate(true, "");
    for (const std::string& key : keys) db.SetValue(key, value);
    order = keys;
    std::shuffle(order.begin(), order.end(), std::mt19937(11));
  }
};

// The caller's keys in a random order, each key's text in a block of its
// own that lies anywhere in memory: at 100,000 keys, reading the key is
// itself a trip to main memory before the look-up can start.
// Keys laid out one after the other in the order they are asked for.
class TKeysAtHand {
 public:
  explicit TKeysAtHand(const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
      starts_.push_back(text_.size());
      text_ += key;
    }
    starts_.push_back(text_.size());
  }
  std::size_t Count() const { return starts_.size() - 1; }
  std::string_view Key(std::size_t i) const {
    return std::string_view(text_.data() + starts_[i], starts_[i + 1] - starts_[i]);
  }

 private:
  std::string text_;
  std::vector<std::size_t> starts_;
};

void BM_GetValue(benchmark::State& state) {
  TFilled filled(static_cast<int>(state.range(0)));
  std::string value;
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(filled.db.GetValue(filled.order[i], value));
    if (++i == filled.order.size()) i = 0;
  }
}
BENCHMARK(BM_GetValue)->Arg(1000)->Arg(10000)->Arg(100000);

// The same look-ups with the caller's keys laid out in the order they are
// asked for, as a caller that has just built its key has it at hand: what
// is left is the database's own memory traffic.
void BM_GetValueKeyAtHand(benchmark::State& state) {
  // Range 1 picks the stored value: a short number, or a time text as
  // the decoder's "$LASTUPDATE" items hold.
  TFilled filled(static_cast<int>(state.range(0)),
                 state.range(1) == 0 ? "12.5" : "11/02/2026 08:00:00");
  const TKeysAtHand keys(filled.order);
  std::string value;
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(filled.db.GetValue(keys.Key(i), value));
    if (++i == keys.Count()) i = 0;
  }
}
BENCHMARK(BM_GetValueKeyAtHand)->Args({10000, 0})->Args({100000, 0})->Args({100000, 1});

// The decoder's own pattern: one station's items after another, so that
// neighbouring look-ups share cached parts of the table.
void BM_GetValueInKeyOrder(benchmark::State& state) {
  TFilled filled(static_cast<int>(state.range(0)));
  const std::vector<std::string> sorted = filled.db.Keys();
  std::string value;
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(filled.db.GetValue(sorted[i], value));
    if (++i == sorted.size()) i = 0;
  }
}
BENCHMARK(BM_GetValueInKeyOrder)->Arg(10000)->Arg(100000);

void BM_SetValue(benchmark::State& state) {
  TFilled filled(static_cast<int>(state.range(0)));
  std::size_t i = 0;
  const std::string values[2] = {"12.5", "13.25"};
  for (auto _ : state) {
    benchmark::DoNotOptimize(filled.db.SetValue(filled.order[i], values[i & 1]));
    if (++i == filled.order.size()) i = 0;
  }
}
BENCHMARK(BM_SetValue)->Arg(10000)->Arg(100000);

// Stores with the caller's key at hand, as the decoder writes its values.
void BM_SetValueKeyAtHand(benchmark::State& state) {
  TFilled filled(static_cast<int>(state.range(0)));
  const TKeysAtHand keys(filled.order);
  std::size_t i = 0;
  const std::string values[2] = {"12.5", "13.25"};
  for (auto _ : state) {
    benchmark::DoNotOptimize(filled.db.SetValue(keys.Key(i), values[i & 1]));
    if (++i == keys.Count()) i = 0;
  }
}
BENCHMARK(BM_SetValueKeyAtHand)->Arg(10000)->Arg(100000);

void BM_Insert100000RandomKeys(benchmark::State& state) {
  const std::vector<std::string> keys = MakeKeys(100000, 3);
  qv::FakeClock clock;
  for (auto _ : state) {
    qv::TQVDataBase db{1024, nullptr, 1024, clock};
    db.SetAutoCreate(true, "");
    for (const std::string& key : keys) db.SetValue(key, "1");
    benchmark::DoNotOptimize(db.Count());
  }
}
BENCHMARK(BM_Insert100000RandomKeys)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The table alone, without the lock and the copy of the value: hashing,
// the slot and the item's key.
void BM_FindInTable(benchmark::State& state) {
  qv::FakeClock clock;
  qv::TQVDataBaseImpl table(1024, nullptr, 1024, clock, {});
  table.AutoCreate = true;
  const std::vector<std::string> keys = MakeKeys(static_cast<int>(state.range(0)), 7);
  for (const std::string& key : keys) table.LocateOrCreate(key);
  std::vector<std::string> order = keys;
  std::shuffle(order.begin(), order.end(), std::mt19937(11));
  const TKeysAtHand atHand(order);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(table.Find(atHand.Key(i)));
    if (++i == atHand.Count()) i = 0;
  }
}
BENCHMARK(BM_FindInTable)->Arg(10000)->Arg(100000);

}  // namespace

namespace {

// What the machine allows: one read from memory that depends on the one
// before, over a random cycle through `range(0)` MiB, one read per cache
// line.  At 64 MiB this is a trip to main memory, the least a look-up
// whose item is not in a cache can cost; the host's figure varies from
// run to run, so it is quoted beside the look-ups measured with it.
void BM_DependentRead(benchmark::State& state) {
  const std::size_t lines = static_cast<std::size_t>(state.range(0)) * (1u << 20) / 64;
  struct alignas(64) TLine {
    std::size_t Next;
  };
  std::vector<TLine> memory(lines);
  std::vector<std::size_t> cycle(lines);
  for (std::size_t i = 0; i < lines; ++i) cycle[i] = i;
  std::shuffle(cycle.begin() + 1, cycle.end(), std::mt19937(5));
  for (std::size_t i = 0; i < lines; ++i) memory[cycle[i]].Next = cycle[(i + 1) % lines];
  std::size_t at = 0;
  for (auto _ : state) {
    at = memory[at].Next;
    benchmark::DoNotOptimize(at);
  }
}
BENCHMARK(BM_DependentRead)->Arg(1)->Arg(8)->Arg(64);

}  // namespace
