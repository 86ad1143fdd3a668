// Saving and loading the item database files.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "items/database.h"

namespace {

// The same path on every call, so each save overwrites the one before and the removals below find
// what the runs wrote.
std::string BenchFile() {
  return (std::filesystem::temp_directory_path() / "qv_bench_items.DAT").string();
}

void Fill(qv::TQVDataBase& db, int count) {
  db.SetAutoCreate(true, "");
  // Each key is unique through its sensor index; i = 1001 gives "ST1.SENSOR1001" with the value
  // "250.250000".
  for (int i = 0; i < count; ++i) {
    db.SetValue("ST" + std::to_string(i % 1000) + ".SENSOR" + std::to_string(i),
                std::to_string(i * 0.25));
  }
}

void BM_SaveToFile(benchmark::State& state) {
  qv::FakeClock clock;
  qv::TQVDataBase db{1024, nullptr, 1024, clock};
  Fill(db, static_cast<int>(state.range(0)));
  const std::string file = BenchFile();
  for (auto _ : state) {
    if (!db.SaveToFile(file, nullptr)) state.SkipWithError("save failed");
  }
  // Both files are removed, the ".STR" one beside the main one.
  std::filesystem::remove(file);
  std::filesystem::remove(file + ".STR");
}
BENCHMARK(BM_SaveToFile)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_LoadFromFile(benchmark::State& state) {
  qv::FakeClock clock;
  const std::string file = BenchFile();
  {
    // The file is written once, before timing, by a database that is gone before the loads start.
    qv::TQVDataBase db{1024, nullptr, 1024, clock};
    Fill(db, static_cast<int>(state.range(0)));
    if (!db.SaveToFile(file, nullptr)) state.SkipWithError("save failed");
  }
  qv::TQVDataBase db{1024, nullptr, 1024, clock};
  for (auto _ : state) {
    db.LoadFromFile(file);
    // The loads go into the same database, so a count other than range(0) marks the run as failed.
    if (db.Count() != state.range(0)) state.SkipWithError("load incomplete");
  }
  std::filesystem::remove(file);
  std::filesystem::remove(file + ".STR");
}
BENCHMARK(BM_LoadFromFile)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
