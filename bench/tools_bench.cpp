// The operators' tools over big files from the page cache: a 100 MB quality
// log summarised by station, and a 50 MB DCP text file scanned for one
// platform's messages.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "base/dialogs.h"
#include "base/event_pump.h"
#include "base/format.h"
#include "setup/setup_store.h"
#include "tools/performance_report.h"
#include "tools/station_summary.h"

namespace {

std::string TempPath(const char* name) {
  return (std::filesystem::temp_directory_path() / name).string();
}

// 500 stations, a line per message with the items the decoder writes.
std::string MakeQualityLog(std::size_t& bytes) {
  const std::string path = TempPath("qv_bench_quality.Log");
  std::mt19937 rng(7);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string line;
  bytes = 0;
  // Lines are written until at least 100 MiB (104,857,600 bytes), so the last line may go past the
  // bound.
  for (int i = 0; bytes < (100u << 20); ++i) {
    const int station = static_cast<int>(rng() % 500);
    const std::string s = "ST" + std::to_string(station);
    const int minute = i / 60 % 1440;
    line = qv::FormatText("11/01/2026 %02i:%02i:%02i,QUALITY", {minute / 60, minute % 60, i % 60});
    // Appends ",<station>.<name>,<value>" to the line being built.
    auto item = [&](const char* name, const std::string& value) {
      line += ',';
      line += s;
      line += '.';
      line += name;
      line += ',';
      line += value;
    };
    item("$CHANNEL", std::to_string(40 + station % 20));
    item("$SATID", "CE" + std::to_string(100000 + station));
    // About one message in ten gets "S", the rest "G".
    item("$FAILURE_CODE", rng() % 10 == 0 ? "S" : "G");
    item("$SIGNAL_STRENGTH", std::to_string(35 + rng() % 15) + "." + std::to_string(rng() % 10));
    item("$FREQUENCY_ERROR", std::to_string(static_cast<int>(rng() % 400) - 200));
    item("$MODULATION", std::to_string(49 + rng() % 23));
    item("$DATA_QUALITY", rng() % 5 == 0 ? "F" : "N");
    item("$GOES_SPACECRAFT", "E");
    item("$UPLINK_CARRIER", "00");
    item("$ORIGINAL_LENGTH", "120");
    item("$ACTUAL_LENGTH", std::to_string(115 + rng() % 6));
    item("$PARITY", std::to_string(rng() % 20 == 0 ? 1 : 0));
    item("$BUFFER_EMPTY", "0");
    // Every line ends in CR LF.
    line += "\r\n";
    out << line;
    bytes += line.size();
  }
  return path;
}

// One view serves both tools and discards everything they show.
class TQuietView : public qv::IPerformanceReportView, public qv::IStationSummaryView {
 public:
  void ReportLabel(const std::string&) override {}
  void ReportButton(const std::string&) override {}
  void ShowMessage(const qv::TDcpMessage&, std::string_view) override {}
  void ShowCounters(const qv::TSummaryCounters&) override {}
};

// Says no workbook exists and refuses every load, but a save records the sheet's last used row,
// which becomes the "rows" counter.
class TNoWorkbook : public qv::IWorkbookStore {
 public:
  bool Exists(const std::string&) override { return false; }
  bool Load(const std::string&, qv::TSheet&, std::string&) override { return false; }
  bool Save(const std::string&, const qv::TSheet& sheet, const std::vector<qv::TChartSpec>&,
            std::string&) override {
    rows = sheet.LastUsedRow();
    return true;
  }
  std::uint32_t rows = 0;
};

// A store made from an empty JSON object, with no stations, sensors or parameters.
std::unique_ptr<qv::TSetupStore> EmptySetup() {
  std::string error;
  return qv::TSetupStore::FromText("{}", "", "", 0, error);
}

void BM_QualityLogByStation(benchmark::State& state) {
  std::size_t bytes = 0;
  const std::string path = MakeQualityLog(bytes);
  auto setup = EmptySetup();
  std::string stations;
  // "ST0,ST1,...,ST499," names every station the log can contain, with a trailing comma.
  for (int i = 0; i < 500; ++i) stations += "ST" + std::to_string(i) + ",";
  qv::TToolCaches caches(*setup, stations);
  qv::NullDialogs dialogs;
  qv::NullEventPump pump;
  TNoWorkbook store;
  TQuietView view;
  qv::TPerformanceReport report(caches, dialogs, pump, store, view);
  report.Choose(qv::TReportChoice::AllStations);
  for (auto _ : state) {
    // Each iteration builds the full report from the file, and any outcome other than Finished
    // marks the run as failed.
    if (report.CreateReport(path) != qv::TReportOutcome::Finished) state.SkipWithError("no report");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["rows"] = store.rows;
  std::filesystem::remove(path);
}
// Each iteration takes long, so MinTime keeps timing for at least two seconds to get enough runs.
BENCHMARK(BM_QualityLogByStation)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// 50 MB of records of 500 platforms, 20 to 300 data characters each, some
// over two lines.
std::string MakeDcpText(std::size_t& bytes) {
  const std::string path = TempPath("qv_bench_dcp.txt");
  std::mt19937 rng(11);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  bytes = 0;
  std::string record;
  // Records are written until at least 50 MiB.
  while (bytes < (50u << 20)) {
    std::string data(20 + rng() % 281, 'x');
    for (char& c : data) c = static_cast<char>(0x20 + rng() % 0x5F);
    // One in four records with more than 100 data bytes gets CR LF at offsets 60 and 61, so it
    // spreads over two lines while its length stays the same.
    if (data.size() > 100 && rng() % 4 == 0) data.replace(60, 2, "\r\n");
    const std::string satId = "CE" + std::to_string(100000 + rng() % 500);
    // Every record has the same header characters after its id.
    record = satId + "26305120000G45+1NN045E00";
    const std::string length = std::to_string(data.size() + 4);
    // The length is the data size plus 4, zero-padded to five digits; for example, 296 data bytes
    // give "00300".
    record += std::string(5 - length.size(), '0') + length + data + "\r\n";
    out << record;
    bytes += record.size();
  }
  return path;
}

void BM_DcpTextScanForOnePlatform(benchmark::State& state) {
  std::size_t bytes = 0;
  const std::string path = MakeDcpText(bytes);
  auto setup = EmptySetup();
  qv::TToolCaches caches(*setup, "");
  qv::NullDialogs dialogs;
  qv::FakeClock clock;
  TQuietView view;
  qv::TStationSummary summary(caches, dialogs, clock, view, 0);
  // Ids are drawn from 500 values, so roughly one record in 500 carries id 100042.
  summary.SetSearchID("ce100042");
  for (auto _ : state) summary.GetResults(path);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  // The counter comes from the summary's counters after the last scan.
  state.counters["matches"] = summary.Counters().TotalMessages;
  std::filesystem::remove(path);
}
BENCHMARK(BM_DcpTextScanForOnePlatform)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
