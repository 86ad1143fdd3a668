// Equations and rating tables on the decoding path: every decoded value of a
// sensor with an equation goes through Evaluate, many through a table.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "decoding/calculator.h"
#include "decoding/rating_tables.h"

namespace {

// A table directory with a 10-, a 50- and a 1,000-point table, made once.
struct TBenchTables {
  std::filesystem::path Dir = std::filesystem::temp_directory_path() / "qv_bench_tables";
  // The lambda reads Dir each time the tables ask for their directory, so lookups resolve the
  // files written by Write.
  qv::TTables Tables{[this] { return Dir.string(); }};

  TBenchTables() {
    std::filesystem::create_directories(Dir);
    Write("Q1", "LOGLOG", 50);
    Write("T10", "LINEAR", 10);
    Write("T1000", "LINEAR", 1000);
  }
  void Write(const std::string& name, const std::string& kind, int points) {
    std::ofstream out(Dir / (name + ".TBL"));
    out << ";bench table\n" << kind << "\n";
    // Point i is x = i × 0.5 and y = x^1.7, so the 10-point table covers x from 0.5 to 5 and the
    // 1,000-point one from 0.5 to 500.
    for (int i = 1; i <= points; ++i) out << i * 0.5 << "," << std::pow(i * 0.5, 1.7) << "\n";
  }
};

TBenchTables& BenchTables() {
  // The static local means the table files are written once, on first use, and all benchmarks
  // share them.
  static TBenchTables tables;
  return tables;
}

void Evaluate(benchmark::State& state, const char* equation) {
  qv::TCalculator calculator(nullptr, &BenchTables().Tables);
  double x = 1234;
  for (auto _ : state) {
    benchmark::DoNotOptimize(calculator.Evaluate(equation, x));
    // x climbs from 1234 to 2000 and restarts, so the input changes on each call.
    x = x < 2000 ? x + 1 : 1234;
  }
}

void BM_EvaluateSimple(benchmark::State& state) {
  Evaluate(state, "X*0.01+2.5");
}
BENCHMARK(BM_EvaluateSimple);

void BM_EvaluateTable(benchmark::State& state) {
  // X*0.01 maps x from 1234 to 2000 to 12.34 through 20, inside Q1's range of 0.5 to 25.
  Evaluate(state, "TABLE(Q1, X*0.01)");
}
BENCHMARK(BM_EvaluateTable);

// 60 characters with five functions.
void BM_EvaluateFunctions(benchmark::State& state) {
  Evaluate(state, "ROUND(SQRT(ABS(X*0.01-2.5))*LOG(X+10)+SIN(X/2)*100) MOD 7+1");
}
BENCHMARK(BM_EvaluateFunctions);

void TableLookup(benchmark::State& state, const char* name, double top) {
  qv::TTables& tables = BenchTables().Tables;
  double x = 0.25;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tables.TableLookup(name, x));
    // x steps by 0.37 from 0.25 and restarts once it reaches `top`, the table's last x, so lookups
    // land across the whole table.
    x = x < top ? x + 0.37 : 0.25;
  }
}

void BM_TableLookup10(benchmark::State& state) {
  TableLookup(state, "T10", 5);
}
BENCHMARK(BM_TableLookup10);

void BM_TableLookup1000(benchmark::State& state) {
  TableLookup(state, "T1000", 500);
}
BENCHMARK(BM_TableLookup1000);

}  // namespace
