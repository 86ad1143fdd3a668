// The manual decoder must show the values the automatic decoder stores for
// the same message and scheme: the sample stations' schemes on generated
// messages, and generated schemes on generated messages.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/event_pump.h"
#include "base/stamp.h"
#include "decoding/eumetsat_decoder.h"
#include "fakes/recording_status_sink.h"
#include "interactive/manual_decoder.h"
#include "items/database.h"
#include "setup/setup_load.h"
#include "setup/setup_store.h"
#include "unit/decoder/setup_fake.h"

namespace qv {
namespace {

// One value as both decoders show it, with number and time as text so the two outputs compare
// directly; the defaulted == lets EXPECT_EQ compare whole vectors.
struct TValue {
  std::string Sensor;
  std::string Text;
  std::string Time;
  bool operator==(const TValue&) const = default;
};

// Lets gtest print a mismatched value as sensor=text@time.
std::ostream& operator<<(std::ostream& os, const TValue& v) {
  return os << v.Sensor << "=" << v.Text << "@" << v.Time;
}

// The automatic decoder, writing down every value it stores.
class TRecordingAutomatic : public TROREdivizr {
 public:
  using TROREdivizr::TROREdivizr;
  // Every value stored, in order; the sample-station test clears it before each message.
  std::vector<TValue> Values;
  // Records the value as the manual decoder shows it, with digits decimals, then hands it to the
  // base class so its own storing is unchanged.
  void ValueDecoded(TStamp time, const std::string& station, const std::string& sensor,
                    double value, int digits, TDecodeStatus status) override {
    // A replaced bad value shows as an empty text in the tool.
    Values.push_back({sensor, status == dsGoodData ? FormatText("%1.*x", {digits, value}) : "",
                      StampText(time)});
    TROREdivizr::ValueDecoded(time, station, sensor, value, digits, status);
  }
};

class Differential : public testing::Test {
 protected:
  FakeClock clock;
  TVIDidadaDatabase database{1024, nullptr, 1024, clock, nullptr, "{APP}"};
  TRecordingStatusSink status;
  NullEventPump pump;
  // Fixed seed, so generated messages and schemes are the same on every run and a failure can be
  // reproduced.
  std::mt19937 random{20261101};

  Differential() { database.SetAutoCreate(true, ""); }

  // The automatic decoder's values of one sensor.
  static std::vector<TValue> OfSensor(const std::vector<TValue>& all, const std::string& sensor) {
    std::vector<TValue> out;
    for (const auto& v : all) {
      if (v.Sensor == sensor) out.push_back(v);
    }
    return out;
  }

  // The manual decoder's rows for one sensor's stored records.
  static std::vector<TValue> Manual(ISetupServer& setup, const TGeneralSetup& general,
                                    IEventPump& pump, const std::string& topic,
                                    const std::string& station, const std::string& sensor,
                                    TStamp time, const std::string& message) {
    TSensorSetup record;
    TSensorDecodeSetup scheme;
    EXPECT_EQ(FetchSensorSetup(setup, station, sensor, record), rrOk);
    EXPECT_EQ(FetchSensorDecodeSetup(setup, topic, station, sensor, scheme), rrOk);
    TManualDecoder decoder(setup, general, pump);
    TDecodedRows rows;
    rows.Open(sensor, false);
    decoder.SetRows(&rows);
    decoder.MessageType = 3;
    decoder.SetSensorRecord(record);
    decoder.SetScheme(scheme);
    decoder.SetSensor(sensor);
    decoder.DecodeStation(topic, station, time, static_cast<std::uint16_t>(message.size()),
                          message);
    std::vector<TValue> out;
    // Column 1 holds the value text and column 2 the time; the sensor name comes from the record
    // so it matches the automatic side.
    for (const auto& r : rows.Rows()) out.push_back({record.SENSOR, r[1], r[2]});
    return out;
  }

  // Draws n characters uniformly from 0x3F through 0x7F inclusive.
  std::string SixBit(int n) {
    std::string s;
    std::uniform_int_distribution<int> c(0x3F, 0x7F);
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(c(random)));
    return s;
  }
  std::string Number() {
    // An integer from -999 to 9999 divided by 100 gives -9.99 to 99.99, formatted with two
    // decimals.
    std::uniform_int_distribution<int> v(-999, 9999);
    return FormatText("%1.*x", {2, v(random) / 100.0});
  }
};

TEST_F(Differential, SampleStationsAgree) {
  std::string error;
  // Resolved relative to the fixtures directory so the test uses the repository's sample setup.
  const std::string path = std::string(QV_FIXTURES_DIR) + "/../../samples/setup.json";
  std::unique_ptr<TSetupStore> store = TSetupStore::Open(path, clock, error);
  ASSERT_TRUE(store) << error;
  TGeneralSetup general;
  ASSERT_EQ(FromVariant(*store->GetGeneralSetup(), general), rrOk);
  TRecordingAutomatic automatic(database, *store, general, status, pump);
  automatic.SetMessageType("GOESTIMED");

  struct TStation {
    std::string Name;
    std::vector<std::string> Sensors;
    bool Binary;
  } stations[] = {{"RIVER1", {"WL", "VB"}, false},
                  {"LAKE2", {"WL", "TEMP"}, true},
                  {"CREEK3", {"HG", "Q"}, false}};
  int compared = 0;
  // 60 rounds over three stations, each given a message in its own format: six-bit values after
  // "B1" for LAKE2, and ASCII groups for the others.
  for (int i = 0; i < 60; ++i) {
    for (const auto& st : stations) {
      std::string message;
      if (st.Binary) {
        message = "B1" + SixBit(15);
      } else if (st.Name == "RIVER1") {
        message = ":WL " + Number() + " " + Number() + " " + Number() + " " + Number() + " :VB " +
                  Number();
      } else {
        message = ":HG " + Number();
      }
      // Hour i % 24 and minute (i * 7) % 60, so round 10 decodes at 10:10 and times vary across
      // the day.
      const TStamp time = EncodeStamp(2026, 11, 1, i % 24, (i * 7) % 60, 0);
      automatic.Values.clear();
      automatic.DecodeStation("GOESTIMED", st.Name, time,
                              static_cast<std::uint16_t>(message.size()), message);
      for (const auto& sensor : st.Sensors) {
        const auto expected = OfSensor(automatic.Values, sensor);
        EXPECT_EQ(Manual(*store, general, pump, "GOESTIMED", st.Name, sensor, time, message),
                  expected)
            << st.Name << "." << sensor << " on " << message;
        compared += static_cast<int>(expected.size());
      }
    }
  }
  // Guards against a vacuous pass where neither decoder produced values.
  EXPECT_GT(compared, 300);
}

TEST_F(Differential, GeneratedSchemesAgree) {
  const char* formats[] = {"6BIT", "U6BIT", "8BIT", "U8BIT", "ASCII"};
  const char* equations[] = {"", "X*2+1", "X/4"};
  int compared = 0;
  for (int i = 0; i < 300; ++i) {
    test::TFakeSetup setup;
    TGeneralSetup general;
    // Every seventh case also replaces bad values, which the recording shows as empty text.
    general.ReplaceBadValues = i % 7 == 0;
    setup.AddStation("GEN", "S");
    std::uniform_int_distribution<int> pick(0, 1000);
    // Every fifth case (i % 5 == 4) uses ASCII, matching formats[4]. ASCII schemes get byte size 0
    // to 2 and no bit fields; binary ones get 1 to 3 bytes.
    const bool ascii = i % 5 == 4;
    test::TSchemeSpec s;
    s.Format = formats[i % 5];
    s.ByteSize = static_cast<std::int16_t>(ascii ? pick(random) % 3 : 1 + pick(random) % 3);
    s.BitSize = static_cast<std::int16_t>(ascii ? 0 : pick(random) % 4);
    s.BytePos = 1 + pick(random) % 4;
    s.BitPos = 1 + pick(random) % 3;
    s.Next = ascii ? 1 + pick(random) % 5 : 1 + pick(random) % 4;
    s.BitNext = ascii ? 0 : pick(random) % 3;
    s.Amount = static_cast<std::int16_t>(1 + pick(random) % 10);
    s.BlockId = pick(random) % 2 ? "B1" : "";
    s.Bound1 = pick(random) % 3;
    // Bound2 is never below Bound1.
    s.Bound2 = s.Bound1 + pick(random) % 4;
    s.SkipBlank = static_cast<std::int16_t>(ascii ? pick(random) % 3 : 0);
    s.AddBase = pick(random) % 4 == 0;
    s.RelativeTime = pick(random) % 4 == 0;
    s.DeltaTime = -60 * (pick(random) % 30);
    s.OffsetTime = 60 * (pick(random) % 10);
    s.RoundoffTime = 60 * (pick(random) % 20);
    setup.AddSensorWithScheme(test::TSensorSpec("GEN", "S", equations[i % 3], "", true,
                                                static_cast<std::int16_t>(pick(random) % 4)),
                              s);
    std::string message;
    if (ascii) {
      message = "x B1 ";
      // Numbers are separated by blanks, except after the 1st, 4th and 7th, which get a comma.
      for (int k = 0; k < 8; ++k) message += Number() + (k % 3 ? " " : ",");
    } else {
      message = (pick(random) % 2 ? "B1" : "xB1") + SixBit(4 + pick(random) % 30);
    }
    const TStamp time = EncodeStamp(2026, 11, 2, i % 24, (i * 13) % 60, 0);
    // A new automatic decoder per case, so each scheme is decoded from a fresh start.
    TRecordingAutomatic automatic(database, setup, general, status, pump);
    automatic.SetMessageType("GOESTIMED");
    automatic.DecodeStation("GOESTIMED", "GEN", time, static_cast<std::uint16_t>(message.size()),
                            message);
    const auto expected = automatic.Values;
    EXPECT_EQ(Manual(setup, general, pump, "GOESTIMED", "GEN", "S", time, message), expected)
        << "case " << i << " " << s.Format << " on " << message;
    compared += static_cast<int>(expected.size());
  }
  // Over 300 cases at least 500 values must have been compared.
  EXPECT_GT(compared, 500);
}

}  // namespace
}  // namespace qv
