// The hot paths of the formatting engine: the value string of an item, the
// walk over a comma-separated setup value, and the scan of a date-time.
#include <benchmark/benchmark.h>

#include <string>

#include "base/format.h"

namespace {

void BM_FormatValueString(benchmark::State& state) {
  const qv::TStamp stamp = 668441100;
  const std::string station = "STATION01";
  const std::string sensor = "WATERLEVEL";
  const std::string value = "12.345";
  for (auto _ : state) {
    std::string text = qv::FormatText("%j,%p.%p,%p", {stamp, station, sensor, value});
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_FormatValueString);

void BM_AppendReal(benchmark::State& state) {
  std::string text;
  for (auto _ : state) {
    text.clear();
    qv::AppendFormat(text, "%1.3x", {12.3456});
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_AppendReal);

// Twenty fields walked with "%P"; the figure per field is the time / 20.
void BM_ScanFieldWalk(benchmark::State& state) {
  std::string list;
  for (int i = 0; i < 20; ++i) {
    if (i > 0) list += ',';
    list += "FIELD" + std::to_string(i * 37);
  }
  std::string field;
  for (auto _ : state) {
    int position = 1;
    while (position <= static_cast<int>(list.size())) {
      qv::ScanTextAt(list, position, "%P", {&field});
      benchmark::DoNotOptimize(field);
    }
  }
  state.SetItemsProcessed(state.iterations() * 20);
}
BENCHMARK(BM_ScanFieldWalk);

void BM_ScanStamp(benchmark::State& state) {
  const std::string text = "03/07/2006 14:05:00";
  qv::TStamp stamp = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(qv::ScanText(text, "%j", {&stamp}));
    benchmark::DoNotOptimize(stamp);
  }
}
BENCHMARK(BM_ScanStamp);

void BM_ScanRealPair(benchmark::State& state) {
  const std::string line = "1.5,20.25";
  double a = 0, b = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(qv::ScanText(line, "%X%X", {&a, &b}));
  }
}
BENCHMARK(BM_ScanRealPair);

}  // namespace
