// Decoding speed: six-bit self-timed messages decoded by the EUMETSAT
// decoder, with the setup store answering from memory and a real item
// database; and the six-bit reader on its own.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "base/clock.h"
#include "base/event_pump.h"
#include "base/format.h"
#include "base/stamp.h"
#include "core/status_sink.h"
#include "decoding/eumetsat_decoder.h"
#include "decoding/value_readers.h"
#include "items/database.h"
#include "setup/setup_records.h"
#include "setup/setup_store.h"

namespace qv {
namespace {

// Discards every status message and answers a medium detail level with tracing off, so the
// decoder's reporting adds no output to what is timed.
class TQuietSink : public IStatusSink {
 public:
  void AddStatusMessage(const std::string&) override {}
  int DetailLevel() const override { return dlMed; }
  bool Tracing() const override { return false; }
};

// One station with `sensors` sensors of `values` three-character six-bit
// values each after the block identifier "B1"; `equation` for every sensor.
std::string StoreText(int sensors, int values, const std::string& equation) {
  // Each sensor's scheme puts its values right after the previous sensor's: sensor i starts at
  // byte 1 + i × values × 3 and reads `values` fields of three characters, three apart; with 4
  // sensors of 4 values the starts are 1, 13, 25 and 37.
  std::string sensorList;
  std::string sensorObjects;
  std::string schemeObjects;
  for (int i = 0; i < sensors; ++i) {
    const std::string name = FormatText("S%02i", {i});
    AppendFormat(sensorList, "%P", {name});
    // The separators go only between objects, so the sensor and scheme maps stay valid JSON.
    if (i > 0) {
      sensorObjects += ",";
      schemeObjects += ",";
    }
    AppendFormat(sensorObjects,
                 "\"%p\": {\"EQUATION\": \"%p\", \"ENABLED\": true, \"RIGHT_DIGIT\": 2}",
                 {name, equation});
    AppendFormat(schemeObjects,
                 "\"%p\": {\"ENABLED\": true, \"FORMAT\": \"6BIT\", \"BLOCK_ID\": \"B1\", "
                 "\"BOUND1\": 1, \"BOUND2\": 2, \"BYTE_POS\": %i, \"BYTE_SIZE\": 3, \"NEXT\": 3, "
                 "\"AMOUNT\": %i, \"DELTA_TIME\": -900, \"OFFSET_TIME\": 0, "
                 "\"ROUNDOFF_TIME\": 900}",
                 {name, 1 + i * values * 3, values});
  }
  return FormatText(
      "{\"General\": {}, \"Stations\": {\"RIVER1\": {\"SatID\": \"1A2B3C4D\", \"Enable\": "
      "\"YES\", \"SensorList\": \"%p\"}}, \"Sensors\": {\"RIVER1\": {%p}}, \"Schemes\": "
      "{\"GOESTIMED\": {\"RIVER1\": {%p}}}}",
      {sensorList, sensorObjects, schemeObjects});
}

std::string MessageData(int sensors, int values) {
  // The fixed seed gives every run, and both decoding benchmarks of the same size, the same
  // message bytes.
  std::mt19937 random(42);
  std::string data = "B1";
  for (int i = 0; i < sensors * values * 3; ++i) {
    data.push_back(static_cast<char>(0x40 + random() % 0x3F));  // "@" .. "~"
  }
  data.push_back(' ');
  return data;
}

void DecodeMessages(benchmark::State& state, int sensors, int values, const std::string& equation) {
  std::string error;
  // If the generated setup text cannot be loaded, the benchmark is skipped with the store's error
  // and nothing is timed.
  std::unique_ptr<TSetupStore> store =
      TSetupStore::FromText(StoreText(sensors, values, equation), "", "", 0, error);
  if (!store) {
    state.SkipWithError(error.c_str());
    return;
  }
  FakeClock clock;
  TVIDidadaDatabase database(1024, nullptr, 1024, clock, nullptr, "{BENCH}");
  database.SetAutoCreate(true, "");
  TGeneralSetup general;
  TQuietSink sink;
  NullEventPump pump;
  TROREdivizr decoder(database, *store, general, sink, pump);
  decoder.SetMessageType("GOESTIMED");
  const std::string data = MessageData(sensors, values);
  TStamp time = EncodeStamp(2006, 3, 7, 10, 20, 0);
  for (auto _ : state) {
    // Each iteration closes the previous station before it decodes the same message again at a new
    // time.
    decoder.EndStation();
    decoder.DecodeStation("GOESTIMED", "RIVER1", time, static_cast<std::uint16_t>(data.size()),
                          data);
    time += 3600;  // every message newer than the last
  }
  // Once timing ends, the decoder's count must equal sensors × values (16 for 4 × 4, 80 for 10 ×
  // 8); any other count marks the run as failed.
  if (decoder.DecodedCount() != sensors * values) state.SkipWithError("values went missing");
  state.SetItemsProcessed(state.iterations());
  // The values per message are reported with the result, so a message's time can be divided into a
  // time per value.
  state.counters["values"] = sensors * values;
}

void BM_Decode4Sensors4Values(benchmark::State& state) {
  DecodeMessages(state, 4, 4, "");
}
BENCHMARK(BM_Decode4Sensors4Values);

void BM_Decode10Sensors8ValuesWithEquations(benchmark::State& state) {
  DecodeMessages(state, 10, 8, "X*0.01 + 1.5");
}
BENCHMARK(BM_Decode10Sensors8ValuesWithEquations);

void BM_SixBitReader(benchmark::State& state) {
  const std::string data = MessageData(10, 8);
  TFieldPlace place{data, static_cast<std::uint16_t>(data.size()), 3, 0, 3, 0};
  for (auto _ : state) {
    // MessageData(10, 8) is 243 characters, so p runs 3, 6, …, 237 and each step reads the
    // three-character group at p.
    for (std::uint16_t p = 3; p + 3u < data.size(); p += 3) {
      place.Position = p;
      benchmark::DoNotOptimize(ReadSixBit(place, true));
    }
  }
  state.SetItemsProcessed(state.iterations() * ((data.size() - 3) / 3));
}
BENCHMARK(BM_SixBitReader);

}  // namespace
}  // namespace qv
