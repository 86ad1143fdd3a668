// The setup store with 1,000 stations of 20 sensors each, one scheme per
// sensor and 200 channel parameters: load, answers, record fetches and the
// text written back on every change.
#include <benchmark/benchmark.h>

#include <string>

#include "setup/setup_store.h"

namespace {

constexpr int kStations = 1000;
constexpr int kSensors = 20;

std::string StationName(int i) {
  return "ST" + std::to_string(i);
}
std::string SatId(int i) {
  static const char* hex = "0123456789ABCDEF";
  std::string id;
  // Builds eight upper-case hex digits, most significant first, from i times a constant in
  // unsigned 32-bit arithmetic, which wraps; for example, i = 0 gives "00000000".
  for (int shift = 28; shift >= 0; shift -= 4) id += hex[((i * 2654435761u) >> shift) & 15];
  return id;
}

// The text is built once, on the first call, by the static's initialiser and shared by every
// benchmark after that.
const std::string& LargeStore() {
  static const std::string text = [] {
    std::string stations, sensors, schemes;
    for (int s = 0; s < kStations; ++s) {
      const std::string name = StationName(s);
      std::string list;
      std::string sensorObjects;
      std::string schemeObjects;
      for (int n = 0; n < kSensors; ++n) {
        const std::string sensor = "S" + std::to_string(n);
        // This gives "S0,S1,...,S19": every sensor but the first gets a leading comma.
        list += (n ? "," : "") + sensor;
        sensorObjects += (n ? ", \"" : "\"") + sensor +
                         "\": {\"ENABLED\": true, \"EQUATION\": \"X*0.01\", \"RIGHT_DIGIT\": 2}";
        // BYTE_POS grows by 3 per sensor, so S0 starts at 2, S7 at 23 and S19 at 59, each 4 long.
        schemeObjects += (n ? ", \"" : "\"") + sensor +
                         "\": {\"ENABLED\": true, \"FORMAT\": \"6BIT\", \"BYTE_POS\": " +
                         std::to_string(2 + 3 * n) + ", \"AMOUNT\": 4}";
      }
      // Sections join their stations with ",\n", so each station sits on its own line.
      const std::string sep = s ? ",\n" : "";
      stations += sep + "\"" + name + "\": {\"SatID\": \"" + SatId(s) + "\", \"SensorList\": \"" +
                  list + "\", \"Enable\": \"YES\"}";
      sensors += sep + "\"" + name + "\": {" + sensorObjects + "}";
      schemes += sep + "\"" + name + "\": {" + schemeObjects + "}";
    }
    std::string parameters;
    // Channels 1 to 100 get GOESTimed and 101 to 200 get GOESRandom, so "Channel,157" below is a
    // GOESRandom one.
    for (int c = 1; c <= 200; ++c) {
      parameters += (c > 1 ? ", " : "") + std::string("\"Channel,") + std::to_string(c) + "\": \"" +
                    (c <= 100 ? "GOESTimed" : "GOESRandom") + "\"";
    }
    // The Schemes section holds a single scheme, GOESTIMED, keyed by station and then by sensor,
    // which is the path GetSensorDecodeSetup asks for below.
    return "{\"General\": {\"TablePath\": \"tables/\"},\n\"Stations\": {" + stations +
           "},\n\"Sensors\": {" + sensors + "},\n\"Schemes\": {\"GOESTIMED\": {" + schemes +
           "}},\n\"Parameters\": {" + parameters + "}}";
  }();
  return text;
}

std::unique_ptr<qv::TSetupStore> Load() {
  std::string error;
  // A load that fails throws, so no benchmark goes on with a null store.
  auto store = qv::TSetupStore::FromText(LargeStore(), "", "/srv/qv/", 700000000, error);
  if (!store) throw std::runtime_error(error);
  return store;
}

void BM_LoadLargeStore(benchmark::State& state) {
  // Each iteration parses the whole text, and the returned store is destroyed within the same
  // statement, so its teardown counts in the time too.
  for (auto _ : state) benchmark::DoNotOptimize(Load());
  state.counters["bytes"] = static_cast<double>(LargeStore().size());
}
BENCHMARK(BM_LoadLargeStore)->Unit(benchmark::kMillisecond);

void BM_GetParameterSatId(benchmark::State& state) {
  auto store = Load();
  int i = 0;
  for (auto _ : state) {
    // Cycles through the SatIds of all 1,000 stations, and the key string is built inside the
    // timed loop.
    benchmark::DoNotOptimize(store->GetParameter("SATID," + SatId(i)));
    i = (i + 1) % kStations;
  }
}
BENCHMARK(BM_GetParameterSatId);

void BM_GetParameterChannel(benchmark::State& state) {
  auto store = Load();
  for (auto _ : state) benchmark::DoNotOptimize(store->GetParameter("Channel,157"));
}
BENCHMARK(BM_GetParameterChannel);

void BM_GetParameterStationSensors(benchmark::State& state) {
  auto store = Load();
  for (auto _ : state) benchmark::DoNotOptimize(store->GetParameter("Station:ST500,Sensors"));
}
BENCHMARK(BM_GetParameterStationSensors);

void BM_GetStationSetup(benchmark::State& state) {
  auto store = Load();
  for (auto _ : state) benchmark::DoNotOptimize(store->GetStationSetup("ST500"));
}
BENCHMARK(BM_GetStationSetup);

void BM_GetSensorSetup(benchmark::State& state) {
  auto store = Load();
  for (auto _ : state) benchmark::DoNotOptimize(store->GetSensorSetup("ST500", "S7"));
}
BENCHMARK(BM_GetSensorSetup);

void BM_GetSensorDecodeSetupAndConvert(benchmark::State& state) {
  auto store = Load();
  for (auto _ : state) {
    qv::TSensorDecodeSetup scheme;
    // Times the lookup together with the conversion into a TSensorDecodeSetup; ST500 and S7 both
    // exist in the generated text.
    benchmark::DoNotOptimize(
        qv::FromVariant(*store->GetSensorDecodeSetup("GOESTIMED", "ST500", "S7"), scheme));
  }
}
BENCHMARK(BM_GetSensorDecodeSetupAndConvert);

void BM_WriteBackText(benchmark::State& state) {
  auto store = Load();
  // Serialises the entire store each time, the cost paid on every change.
  for (auto _ : state) benchmark::DoNotOptimize(store->ToText());
}
BENCHMARK(BM_WriteBackText)->Unit(benchmark::kMillisecond);

}  // namespace
