/*
 * Builds setup records in memory for decoder tests. The spec structs hold the fields a test sets,
 * and the *Record helpers start from the setup layer's own empty or new record, copy those fields
 * in and turn the result into a Variant with ToVariant. TFakeSetup keeps these variants in maps
 * keyed by names joined with "|" and answers the server's lookups from them. It also logs each
 * request, so tests can check which records the decoder asked for and how often. TCountingPump
 * stands in for the event pump and only counts calls.
 */
#pragma once
// A setup server in memory for the decoder tests: parameters and the
// station, sensor and scheme records as the variant arrays the wire
// carries, built from the records themselves.
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/event_pump.h"
#include "base/variant.h"
#include "fakes/null_setup_server.h"
#include "setup/setup_records.h"
#include "setup/setup_server.h"

namespace qv::test {

// Only the name and sensor list are set; every other station field keeps TStationSetup's default.
inline Variant StationRecord(const std::string& name, const std::string& sensorList) {
  TStationSetup r;
  r.StationName = name;
  r.SensorList = sensorList;
  return ToVariant(r);
}

struct TSensorSpec {
  TSensorSpec() = default;
  // The defaults give an enabled numeric sensor with two right digits and an empty equation and
  // raw list, so a test names only what it checks.
  TSensorSpec(std::string station, std::string sensor, std::string equation = "",
              std::string rawList = "", bool enabled = true, std::int16_t rightDigits = 2,
              bool isText = false)
      : Station(std::move(station)),
        Sensor(std::move(sensor)),
        Equation(std::move(equation)),
        RawList(std::move(rawList)),
        Enabled(enabled),
        RightDigits(rightDigits),
        IsText(isText) {}

  std::string Station;
  std::string Sensor;
  std::string Equation;
  std::string RawList;
  bool Enabled = true;
  std::int16_t RightDigits = 2;
  bool IsText = false;
};

inline Variant SensorRecord(const TSensorSpec& s) {
  // EmptySensorSetup supplies every field the spec does not carry; the five other spec values then
  // overwrite theirs.
  TSensorSetup r = EmptySensorSetup(s.Station, s.Sensor);
  r.EQUATION = s.Equation;
  r.RAWLIST = s.RawList;
  r.ENABLED = s.Enabled;
  r.RIGHT_DIGIT = s.RightDigits;
  r.IS_TEXT = s.IsText;
  return ToVariant(r);
}

// A scheme with the starting values of a new one, enabled.
struct TSchemeSpec {
  bool Enabled = true;
  std::string Format = "6BIT";
  bool RelativeTime = false, RelativePos = false, AddBase = false;
  std::int16_t ByteSize = 3, BitSize = 0;
  std::int32_t Bound1 = 0, Bound2 = 0;
  std::string BlockId;
  std::int32_t BytePos = 1, BitPos = 1, Next = 3, BitNext = 0;
  std::int16_t Amount = 1;
  std::int32_t DeltaTime = -900, OffsetTime = 0, RoundoffTime = 900;
  std::int16_t SkipBlank = 0, SkipComma = 0, SkipLf = 0;
  bool IgnoreCase = false;
  std::string Link;
};

inline Variant SchemeRecord(const std::string& topic, const std::string& station,
                            const std::string& sensor, const TSchemeSpec& s) {
  // Every spec field is copied after NewSensorDecodeSetup returns, so for each field listed here
  // the spec's default replaces whatever that function set.
  TSensorDecodeSetup r = NewSensorDecodeSetup(topic, station, sensor);
  r.ENABLED = s.Enabled;
  r.FORMAT = s.Format;
  r.RELATIVE_TIME = s.RelativeTime;
  r.RELATIVE_POS = s.RelativePos;
  r.ADD_BASE = s.AddBase;
  r.BYTE_SIZE = s.ByteSize;
  r.BIT_SIZE = s.BitSize;
  r.BOUND1 = s.Bound1;
  r.BOUND2 = s.Bound2;
  r.BLOCK_ID = s.BlockId;
  r.BYTE_POS = s.BytePos;
  r.BIT_POS = s.BitPos;
  r.NEXT = s.Next;
  r.BIT_NEXT = s.BitNext;
  r.AMOUNT = s.Amount;
  r.DELTA_TIME = s.DeltaTime;
  r.OFFSET_TIME = s.OffsetTime;
  r.ROUNDOFF_TIME = s.RoundoffTime;
  r.SKIP_BLANK = s.SkipBlank;
  r.SKIP_COMMA = s.SkipComma;
  r.SKIP_LF = s.SkipLf;
  r.IGNORE_CASE = s.IgnoreCase;
  r.LINK = s.Link;
  return ToVariant(r);
}

class TFakeSetup : public TNullSetupServer {
 public:
  // Keyed by the full parameter name, such as "Station:S1,Enable" as written by AddStation.
  std::map<std::string, std::string> Parameters;
  std::map<std::string, Variant> Stations;
  std::map<std::string, Variant> Sensors;  // "station|sensor"
  std::map<std::string, Variant> Schemes;  // "topic|station|sensor"
  // When set, GetParameter answers no value for every key.
  bool FailParameters = false;
  std::vector<std::string> SensorRequests;  // "station|sensor" in request order
  int SchemeRequests = 0;
  int StationRequests = 0;
  std::uint64_t Version = 0;  // what SetupVersion answers

  // A station with its enable parameter and its record.
  void AddStation(const std::string& name, const std::string& sensorList,
                  const std::string& enable = "YES") {
    // Calling again with the same name replaces both the parameter and the record.
    Parameters["Station:" + name + ",Enable"] = enable;
    Stations[name] = StationRecord(name, sensorList);
  }
  // The key must match the "station|sensor" string GetSensorSetup builds, or the lookup misses.
  void AddSensor(const TSensorSpec& s) { Sensors[s.Station + "|" + s.Sensor] = SensorRecord(s); }
  void AddScheme(const std::string& topic, const std::string& station, const std::string& sensor,
                 const TSchemeSpec& s) {
    Schemes[topic + "|" + station + "|" + sensor] = SchemeRecord(topic, station, sensor, s);
  }
  // A sensor of the station with one scheme under "GOESTIMED".
  void AddSensorWithScheme(const TSensorSpec& s, const TSchemeSpec& scheme) {
    AddSensor(s);
    // Only lookups under that topic find the scheme; a decoder asking under another topic gets a
    // null variant.
    AddScheme("GOESTIMED", s.Station, s.Sensor, scheme);
  }

  std::uint64_t SetupVersion() const override { return Version; }
  std::optional<Variant> GetStationSetup(const std::string& station) override {
    // Counted before the lookup, so requests for unknown stations count too.
    ++StationRequests;
    return Find(Stations, station);
  }
  std::optional<Variant> GetSensorSetup(const std::string& station,
                                        const std::string& sensor) override {
    // Every call is logged, repeats and misses included, so a test can tell whether the decoder
    // asked for a sensor again.
    SensorRequests.push_back(station + "|" + sensor);
    return Find(Sensors, station + "|" + sensor);
  }
  std::optional<Variant> GetSensorDecodeSetup(const std::string& topic, const std::string& station,
                                              const std::string& sensor) override {
    ++SchemeRequests;
    return Find(Schemes, topic + "|" + station + "|" + sensor);
  }
  std::optional<std::string> GetParameter(const std::string& key) override {
    // This check comes before the lookup, so stored parameters are hidden too.
    if (FailParameters) return std::nullopt;
    const auto it = Parameters.find(key);
    // An unknown key answers the kNoParameter text rather than no value. No value comes only from
    // FailParameters, which lets a test tell an absent parameter from a failed request.
    return it == Parameters.end() ? std::string(kNoParameter) : it->second;
  }

 private:
  // A missing record is a null variant, as the server answers it.
  static std::optional<Variant> Find(const std::map<std::string, Variant>& m,
                                     const std::string& key) {
    const auto it = m.find(key);
    // The optional always holds a value here, so the record getters never report a failed request.
    return it == m.end() ? Variant::Null() : it->second;
  }
};

// Counts the times the decoder lets pending events run.
class TCountingPump : public IEventPump {
 public:
  int Count = 0;
  // Nothing runs; the pump only records how many times the decoder yielded.
  void ProcessPendingEvents() override { ++Count; }
  // Returns at once, so a test never blocks on a wait.
  void Wait(int) override {}
};

}  // namespace qv::test
