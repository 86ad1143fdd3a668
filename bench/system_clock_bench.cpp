// The local time, read for every value the item database stores.
#include <benchmark/benchmark.h>

#include "platform/system_clock.h"

namespace {

void BM_SystemClockLocalNow(benchmark::State& state) {
  qv::SystemClock clock;
  for (auto _ : state) benchmark::DoNotOptimize(qv::DateTimeValue(clock.LocalNow()));
}
BENCHMARK(BM_SystemClockLocalNow);

// What the item database stamps each stored value with.
void BM_SystemClockLocalNowValue(benchmark::State& state) {
  qv::SystemClock clock;
  for (auto _ : state) benchmark::DoNotOptimize(clock.LocalNowValue());
}
BENCHMARK(BM_SystemClockLocalNowValue);

}  // namespace
