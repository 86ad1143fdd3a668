// Reading a day's raw file of 50,000 records from the page cache.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "rawinput/dcp_header.h"
#include "rawinput/raw_file_reader.h"

namespace {

class TQuietSink : public qv::IStatusSink {
 public:
  void AddStatusMessage(const std::string& /*text*/) override {}
  int DetailLevel() const override { return qv::dlMed; }
  bool Tracing() const override { return false; }
};

// 50,000 records with data of 20 to 300 bytes, like a busy day's file.
std::string MakeFile(std::size_t& bytes) {
  // The file goes under a fixed name in the system temp directory and is removed again at the end
  // of the benchmark.
  std::string path = (std::filesystem::temp_directory_path() / "qv_bench_50000.RAW").string();
  // A fixed seed makes every run write the same 50,000 records with the same sizes and bytes.
  std::mt19937 rng(42);
  std::string content(2, '\0');
  for (int i = 0; i < 50'000; ++i) {
    // The length is 20 plus a value from 0 to 280, so 20 to 300 bytes, and each byte is then a
    // printable character from 0x20 up to 0x7E.
    std::string data(20 + rng() % 281, 'x');
    for (char& c : data) c = static_cast<char>(0x20 + rng() % 0x5F);
    qv::TDCP_Hdr_Structure h;
    h.SatID = 0xD1A00000u + static_cast<std::uint32_t>(rng() % 500);
    h.MessageLength = static_cast<std::uint16_t>(data.size() + 8);
    h.BooleanFlags = 0x60;
    content += qv::EncodeDcpRecord(h, data);
  }
  // The bytes counted here are everything written, including the two leading zero bytes, and they
  // feed the bytes-processed rate.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  bytes = content.size();
  return path;
}

void BM_ReadRawFile50000(benchmark::State& state) {
  std::size_t bytes = 0;
  const std::string path = MakeFile(bytes);
  TQuietSink sink;
  qv::RawFileReader reader(sink);
  qv::TDCP_Hdr_Structure header;
  std::string data;
  std::size_t records = 0;
  for (auto _ : state) {
    // Opening and closing inside the loop makes every iteration read the whole file from its
    // start.
    reader.Open(path, 0);
    records = 0;
    // A record that ReadRecord refuses is not counted, but the loop keeps going until AtEnd.
    while (!reader.AtEnd()) {
      if (reader.ReadRecord(header, data)) ++records;
    }
    benchmark::DoNotOptimize(data.data());
    reader.Close();
  }
  // This checks the last iteration's count only, since records is reset at the start of each pass.
  if (records != 50'000) state.SkipWithError("not every record was read");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records));
  std::filesystem::remove(path);
}
BENCHMARK(BM_ReadRawFile50000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
