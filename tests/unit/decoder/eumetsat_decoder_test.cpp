/*
 * Checks the decoder that turns decoded values into database items and status lines. Values and
 * texts for one station and one time gather into a pending record whose lists can be read while it
 * grows; EndStation, a value of another station or time, or destroying the decoder writes it into
 * the sensor items, their last-update items and the station, global and real-time list items. A
 * recording database notes every changed key and a recording sink keeps the status lines, so tests
 * check what is written and in which order. The last group runs whole messages through
 * DecodeStation with a fake setup.
 */
#include "decoding/eumetsat_decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/event_pump.h"
#include "base/stamp.h"
#include "core/status_sink.h"
#include "items/database.h"
#include "setup_fake.h"

namespace qv {
namespace {

using test::TFakeSetup;
using test::TSchemeSpec;
using test::TSensorSpec;
using testing::ElementsAre;
using testing::IsEmpty;

// Keeps every status line it is given; Level chooses which lines the decoder sends, and tracing
// stays off.
class TRecordingSink : public IStatusSink {
 public:
  std::vector<std::string> Lines;
  int Level = dlHigh;
  void AddStatusMessage(const std::string& text) override { Lines.push_back(text); }
  int DetailLevel() const override { return Level; }
  bool Tracing() const override { return false; }
};

// The item database, writing down the items whose change is signalled.
class TRecordingDatabase : public TVIDidadaDatabase {
 public:
  explicit TRecordingDatabase(const IClock& clock)
      : TVIDidadaDatabase(1024, nullptr, 1024, clock, nullptr, "{APP}") {
    SetAutoCreate(true, "");
  }
  std::vector<std::string> Changes;
  // Notes the key, then passes the call on so the database still does its own change handling.
  bool NotifyChanged(const TDataItem& item, std::string_view key) override {
    Changes.emplace_back(key);
    return TVIDidadaDatabase::NotifyChanged(item, key);
  }
};

TStamp At(int h, int m, int s) {
  return EncodeStamp(2006, 3, 7, h, m, s);
}
// The text of At(10, 15, 0) as the decoder writes times: month/day/year with seconds.
constexpr const char* k1015 = "03/07/2006 10:15:00";

class EumetsatTest : public testing::Test {
 protected:
  FakeClock clock;
  TRecordingDatabase db{clock};
  TFakeSetup setup;
  TGeneralSetup general;
  TRecordingSink sink;
  NullEventPump pump;
  // Held by pointer so a test can destroy the decoder early and see what its destructor writes.
  std::unique_ptr<TROREdivizr> decoder =
      std::make_unique<TROREdivizr>(db, setup, general, sink, pump);

  // Records are tagged with this type, which names the $GOESTIMED and $LASTGOESTIMED items.
  EumetsatTest() { decoder->SetMessageType("GOESTIMED"); }

  // The item's value, or "<none>" when there is no such item.
  std::string Item(const std::string& key) {
    if (!db.ItemExists(key)) return "<none>";
    std::string v;
    db.GetValue(key, v);
    return v;
  }
};

TEST_F(EumetsatTest, OneRecordWritesItsItemsInOrder) {
  decoder->ValueDecoded(At(10, 15, 0), "RIVER1", "WL", 1.25, 2, dsGoodData);
  decoder->ValueDecoded(At(10, 15, 0), "RIVER1", "TEMP", 7.5, 1, dsGoodData);
  // The station list is the time followed by name and value pairs; the global list prefixes each
  // name with its station.
  const std::string stationList = std::string(k1015) + ",WL,1.25,TEMP,7.5";
  const std::string globalList = std::string(k1015) + ",RIVER1.WL,1.25,RIVER1.TEMP,7.5";
  EXPECT_EQ(decoder->StationList(), stationList);
  EXPECT_EQ(decoder->GlobalList(), globalList);
  EXPECT_EQ(decoder->RealTimeList(), globalList);
  EXPECT_EQ(Item("RIVER1.$TIMETAG"), "<none>");  // not before the record ends

  decoder->EndStation();
  EXPECT_FALSE(decoder->RecordPending());
  // Each sensor's last update comes before its value, then the station and global lists, the
  // real-time list, the last-message times and the station's last update at the end.
  EXPECT_THAT(
      db.Changes,
      ElementsAre("RIVER1.WL.$LASTUPDATE", "RIVER1.WL", "RIVER1.TEMP.$LASTUPDATE", "RIVER1.TEMP",
                  "RIVER1.$TIMETAG", "$TIMETAG", "$GOESTIMED", "RIVER1.$GOESTIMED", "$REALTIME",
                  "$LASTGOESTIMED", "RIVER1.$LASTGOESTIMED", "RIVER1.$LASTUPDATE"));
  EXPECT_EQ(Item("RIVER1.WL"), "1.25");
  EXPECT_EQ(Item("RIVER1.TEMP"), "7.5");
  EXPECT_EQ(Item("RIVER1.WL.$LASTUPDATE"), k1015);
  EXPECT_EQ(Item("RIVER1.$TIMETAG"), stationList);
  EXPECT_EQ(Item("RIVER1.$GOESTIMED"), stationList);
  EXPECT_EQ(Item("$TIMETAG"), globalList);
  EXPECT_EQ(Item("$GOESTIMED"), globalList);
  EXPECT_EQ(Item("$REALTIME"), globalList);
  EXPECT_EQ(Item("$LASTGOESTIMED"), k1015);
  EXPECT_EQ(Item("RIVER1.$LASTGOESTIMED"), k1015);
  EXPECT_EQ(Item("RIVER1.$LASTUPDATE"), k1015);

  db.Changes.clear();
  decoder->EndStation();  // nothing pending: nothing written
  EXPECT_THAT(db.Changes, IsEmpty());
}

// The decoder keeps where each station's items are; whatever takes items
// out of the database between two records (a clear, a reload, an
// eviction while the table is full) must not leave it writing into items
// that are gone: every record lands in the items the database holds, and a
// last update that went with its item no longer holds a value back (one
// that stayed, as changed items do through an eviction, still does).
TEST_F(EumetsatTest, RecordsLandInTheDatabasesItemsAfterItemsWereRemoved) {
  // itemsGone tells whether RIVER1's items vanish (clear, reload) or stay (adding 300 plain items
  // past a limit of 200 evicts others).
  const struct {
    const char* name;
    std::function<void(TQVDataBase&)> remove;
    bool itemsGone;
  } cases[] = {
      {"clear", [](TQVDataBase& d) { d.Clear(); }, true},
      {"reload", [](TQVDataBase& d) { d.LoadFromTexts("", nullptr); }, true},
      {"eviction",
       [](TQVDataBase& d) {
         d.SetEvictLimit(200);
         for (int i = 0; i < 300; ++i) d.AddItem("PLAIN" + std::to_string(i));
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db.Clear();
    db.SetEvictLimit(DefaultEvictLimit);
    decoder->ValueDecoded(At(10, 30, 0), "RIVER1", "WL", 1.25, 2, dsGoodData);
    decoder->EndStation();
    ASSERT_EQ(Item("RIVER1.WL"), "1.25");
    c.remove(db);
    // Older than the last update that was removed: stored all the same.
    decoder->ValueDecoded(At(10, 15, 0), "RIVER1", "WL", 2.5, 2, dsGoodData);
    decoder->EndStation();
    // Where the items stayed, the 10:30 last update keeps the older 10:15 value out, while the
    // lists are written all the same.
    EXPECT_EQ(Item("RIVER1.WL"), c.itemsGone ? "2.50" : "1.25");
    EXPECT_EQ(Item("RIVER1.WL.$LASTUPDATE"), c.itemsGone ? k1015 : "03/07/2006 10:30:00");
    EXPECT_EQ(Item("RIVER1.$TIMETAG"), std::string(k1015) + ",WL,2.50");
    EXPECT_EQ(Item("$LASTGOESTIMED"), k1015);
  }
}

// A record belongs to one station, compared without case, and one time: LAKE2 ends RIVER1's
// record, RIVER1 then ends LAKE2's, and 10:30 ends the 10:15 one.
TEST_F(EumetsatTest, AnotherStationOrTimeEndsTheRecord) {
  decoder->TextDecoded(At(10, 15, 0), "RIVER1", "WL", "1");
  decoder->TextDecoded(At(10, 15, 0), "river1", "X", "2");  // same station, other case
  decoder->TextDecoded(At(10, 15, 0), "LAKE2", "LEVEL", "3");
  EXPECT_EQ(Item("RIVER1.$TIMETAG"), std::string(k1015) + ",WL,1,X,2");
  EXPECT_EQ(Item("$TIMETAG"), std::string(k1015) + ",RIVER1.WL,1,river1.X,2");
  EXPECT_EQ(Item("LAKE2.$TIMETAG"), "<none>");

  decoder->TextDecoded(At(10, 15, 0), "RIVER1", "TEMP", "4");
  EXPECT_EQ(Item("LAKE2.$TIMETAG"), std::string(k1015) + ",LEVEL,3");
  decoder->TextDecoded(At(10, 30, 0), "RIVER1", "TEMP", "5");
  EXPECT_EQ(Item("RIVER1.$TIMETAG"), std::string(k1015) + ",TEMP,4");
  decoder->EndStation();
  EXPECT_EQ(Item("RIVER1.$TIMETAG"), "03/07/2006 10:30:00,TEMP,5");
  EXPECT_EQ(Item("RIVER1.TEMP"), "5");
}

// An older value changes no sensor item, no station last update and no real-time list, yet the
// record's lists and last-message items are written and the value is still reported.
TEST_F(EumetsatTest, OlderValueNeverOverwritesAndRecordOfOnlyOldValues) {
  decoder->TextDecoded(At(10, 15, 0), "RIVER1", "WL", "1.25");
  decoder->EndStation();
  const std::string realTime = Item("$REALTIME");
  sink.Lines.clear();
  db.Changes.clear();

  decoder->TextDecoded(At(10, 0, 0), "RIVER1", "WL", "9.00");
  EXPECT_EQ(decoder->RealTimeList(), "");
  decoder->EndStation();
  EXPECT_EQ(Item("RIVER1.WL"), "1.25");
  EXPECT_EQ(Item("RIVER1.WL.$LASTUPDATE"), k1015);
  EXPECT_EQ(Item("$REALTIME"), realTime);
  EXPECT_EQ(Item("RIVER1.$LASTUPDATE"), k1015);
  EXPECT_EQ(Item("RIVER1.$TIMETAG"), "03/07/2006 10:00:00,WL,9.00");
  EXPECT_THAT(db.Changes,
              ElementsAre("RIVER1.$TIMETAG", "$TIMETAG", "$GOESTIMED", "RIVER1.$GOESTIMED",
                          "$LASTGOESTIMED", "RIVER1.$LASTGOESTIMED"));
  EXPECT_THAT(sink.Lines,
              ElementsAre("Decoded data \"RIVER1.WL\" for 03/07/2006 10:00:00 is 9.00"));
}

// A last update that is no time is rewritten, a value at the same time passes, and an empty last
// update lets even 9:00 through.
TEST_F(EumetsatTest, LastUpdateCheckPassesSameTimeAndRepairsBadValues) {
  db.SetValue("RIVER1.WL.$LASTUPDATE", "not a time");
  decoder->TextDecoded(At(10, 15, 0), "RIVER1", "WL", "1");
  EXPECT_EQ(Item("RIVER1.WL.$LASTUPDATE"), k1015);
  decoder->EndStation();
  decoder->TextDecoded(At(10, 15, 0), "RIVER1", "WL", "2");
  EXPECT_EQ(Item("RIVER1.WL"), "2");
  db.SetValue("RIVER1.WL.$LASTUPDATE", "");
  decoder->TextDecoded(At(9, 0, 0), "RIVER1", "WL", "3");
  EXPECT_EQ(Item("RIVER1.WL"), "3");
}

// Stamp 0 prints as the last day of 1984, and a record there is still written.
TEST_F(EumetsatTest, RecordAtTimeZeroIsKept) {
  decoder->TextDecoded(0, "RIVER1", "WL", "1");
  decoder->EndStation();
  EXPECT_EQ(Item("RIVER1.$TIMETAG"), "12/31/1984 00:00:00,WL,1");
}

struct TValueTextCase {
  int digits;
  double value;
  TDecodeStatus status;
  bool replace;
  const char* text;
};

class EumetsatValueText : public EumetsatTest,
                          public testing::WithParamInterface<TValueTextCase> {};

// Digits set the decimals and twelve pad no zeros; with replacement on, -9999.4 at one digit
// prints as the bare replacement while -9998.6 keeps its digit, and a problem gives the
// replacement or nothing.
TEST_P(EumetsatValueText, StoresTheValueText) {
  const TValueTextCase& c = GetParam();
  general.ReplaceBadValues = c.replace;
  general.BadValueReplacement = -9999;
  decoder->ValueDecoded(At(10, 15, 0), "RIVER1", "WL", c.value, c.digits, c.status);
  EXPECT_EQ(Item("RIVER1.WL"), c.text);
  EXPECT_EQ(decoder->StationList(), std::string(k1015) + ",WL," + c.text);
}

INSTANTIATE_TEST_SUITE_P(Cases, EumetsatValueText,
                         testing::Values(TValueTextCase{2, 3.14159, dsGoodData, false, "3.14"},
                                         TValueTextCase{0, 3.14159, dsGoodData, false, "3"},
                                         TValueTextCase{12, 3.14159, dsGoodData, false, "3.14159"},
                                         TValueTextCase{2, -9999.4, dsGoodData, false, "-9999.40"},
                                         TValueTextCase{1, -9999.4, dsGoodData, true, "-9999"},
                                         TValueTextCase{1, -9998.6, dsGoodData, true, "-9998.6"},
                                         TValueTextCase{2, 0, dsParityError, true, "-9999"},
                                         TValueTextCase{2, 0, dsParityError, false, ""}));

// Other stations' values go only to the other texts and the status lines; a null value with
// replacement on gives empty text, nothing is pending and nothing is written.
TEST_F(EumetsatTest, OtherStationValuesAreKeptNotPublished) {
  decoder->OtherValueDecoded(At(10, 15, 0), "LAKE2", "LEVEL", 2.5, 1, dsGoodData);
  EXPECT_EQ(decoder->OtherText(), std::string(k1015) + ",LEVEL,2.5");
  EXPECT_EQ(decoder->OtherGlobalText(), std::string(k1015) + ",LAKE2.LEVEL,2.5");
  general.ReplaceBadValues = true;
  decoder->OtherValueDecoded(At(10, 15, 0), "LAKE2", "LEVEL", -1, 1, dsNullData);
  EXPECT_EQ(decoder->OtherText(), std::string(k1015) + ",LEVEL,");
  EXPECT_FALSE(decoder->RecordPending());
  decoder->EndStation();
  EXPECT_EQ(db.Count(), 0);
  EXPECT_THAT(sink.Lines, ElementsAre("Decoded data \"LAKE2.LEVEL\" for 03/07/2006 10:15:00 is 2.5",
                                      "Decoded data \"LAKE2.LEVEL\" for 03/07/2006 10:15:00 is "));
}

struct TLevelCase {
  int level;
  std::vector<std::string> lines;
};

class EumetsatDetailLevel : public EumetsatTest, public testing::WithParamInterface<TLevelCase> {};

// Level 1 shows the problem data and each decode problem; level 2 adds every decoded value of this
// and other stations.
TEST_P(EumetsatDetailLevel, ShowsTheLinesOfTheLevel) {
  sink.Level = GetParam().level;
  decoder->SetProblemData("ABC");
  decoder->DecodeProblem(At(10, 15, 0), "RIVER1", "WL", 12, dsParityError);
  decoder->DecodeProblem(At(10, 15, 0), "RIVER1", "WL", 15, dsNullData);
  decoder->TextDecoded(At(10, 15, 0), "RIVER1", "WL", "1.25");
  decoder->OtherTextDecoded(At(10, 15, 0), "LAKE2", "X", "7");
  EXPECT_EQ(sink.Lines, GetParam().lines);
}

const std::string kProblemData = "WARNING: Decode problem (station RIVER1) in data: \"ABC\"";
const std::string kParity =
    "WARNING: Parity Error decoding \"RIVER1.WL\" for 03/07/2006 10:15:00 at pos 12";
const std::string kNull =
    "WARNING: Null Data decoding \"RIVER1.WL\" for 03/07/2006 10:15:00 at pos 15";
const std::string kDecodedWl = "Decoded data \"RIVER1.WL\" for 03/07/2006 10:15:00 is 1.25";
const std::string kDecodedX = "Decoded data \"LAKE2.X\" for 03/07/2006 10:15:00 is 7";

INSTANTIATE_TEST_SUITE_P(
    Levels, EumetsatDetailLevel,
    testing::Values(TLevelCase{0, {}}, TLevelCase{1, {kProblemData, kParity, kNull}},
                    TLevelCase{2, {kProblemData, kParity, kNull, kDecodedWl, kDecodedX}}));

// --- Whole messages through the generic decoder ---

class EumetsatMessageTest : public EumetsatTest {
 protected:
  // WL looks for B1 at index 1 or 2 and reads two values 15 minutes apart, its equation reading
  // the item RIVER1.OFFSET; TEMP copies the scheme without the block, reading one value
  // relatively, shown with one digit.
  EumetsatMessageTest() {
    setup.AddStation("RIVER1", "WL,TEMP");
    TSchemeSpec wl;
    wl.BlockId = "B1";
    wl.Bound1 = 1;
    wl.Bound2 = 2;
    wl.Amount = 2;
    wl.DeltaTime = -900;
    setup.AddSensorWithScheme({"RIVER1", "WL", "X/100 + RIVER1.OFFSET"}, wl);
    TSchemeSpec temp = wl;
    temp.RelativePos = true;
    temp.BlockId = "";
    temp.Amount = 1;
    setup.AddSensorWithScheme({"RIVER1", "TEMP", "", "", true, 1}, temp);
  }
  void Decode(const std::string& data) {
    // Ends any pending record first, so each message starts its own.
    decoder->EndStation();
    decoder->DecodeStation("GOESTIMED", "RIVER1", At(10, 20, 0),
                           static_cast<std::uint16_t>(data.size()), data);
  }
};

TEST_F(EumetsatMessageTest, MessageWritesValuesWithItemVariablesInEquations) {
  db.SetValue("RIVER1.OFFSET", "0.5");
  // Sensors in name order: TEMP first, from before the first character (an
  // illegal character), then WL after the block identifier: 10:15 and
  // 10:00, each its own record.  The older value does not replace the
  // newer one in the sensor's item.
  Decode("B1AAABBBx");
  EXPECT_EQ(Item("RIVER1.TEMP"), "<none>");
  // AAA gives 4161/100 + 0.5 = 42.11 at 10:15 and BBB gives 83.72 at 10:00; the item keeps the
  // newer value while the last record written is the 10:00 one.
  EXPECT_EQ(Item("RIVER1.WL"), "42.11");
  EXPECT_EQ(Item("RIVER1.$TIMETAG"), "03/07/2006 10:00:00,WL,83.72");
  EXPECT_EQ(Item("$REALTIME"), "03/07/2006 10:15:00,RIVER1.WL,42.11");
  // TEMP's field is the one problem.
  EXPECT_EQ(decoder->ProblemCount(), 1);
}

TEST_F(EumetsatMessageTest, DecodeAllLeavesDatabaseUntouched) {
  // Values are still reported to the sink, but nothing reaches the database.
  general.DecodeAll = true;
  Decode("B1AAABBBx");
  decoder->EndStation();
  EXPECT_EQ(db.Count(), 0);
  EXPECT_THAT(db.Changes, IsEmpty());
  EXPECT_EQ(sink.Lines.size(), 3u);  // the warning and two values
}

TEST_F(EumetsatTest, DriverStatusItemsGetLastUpdateItems) {
  // Names starting with $ still get their own last-update items.
  decoder->ValueDecoded(At(10, 15, 0), "RIVER1", "$SIGNAL_STRENGTH", 45, 0, dsGoodData);
  EXPECT_EQ(Item("RIVER1.$SIGNAL_STRENGTH"), "45");
  EXPECT_EQ(Item("RIVER1.$SIGNAL_STRENGTH.$LASTUPDATE"), k1015);
}

TEST_F(EumetsatTest, DestructorWritesPendingRecord) {
  decoder->TextDecoded(At(10, 15, 0), "RIVER1", "WL", "1");
  decoder.reset();
  EXPECT_EQ(Item("RIVER1.$TIMETAG"), std::string(k1015) + ",WL,1");
}

TEST_F(EumetsatTest, ResolveVariableReadsNumericItems) {
  db.SetValue("RIVER1.WL", "12.5");
  db.SetValue("$TEXT", "abc");
  double v = 0;
  // Item names match ignoring case, ASCII resolves to 0 outside an ASCII scheme, and a non-numeric
  // or missing item fails without the lookup creating it.
  EXPECT_TRUE(decoder->ResolveVariable("river1.wl", v));
  EXPECT_EQ(v, 12.5);
  EXPECT_TRUE(decoder->ResolveVariable("ascii", v));
  EXPECT_EQ(v, 0);
  EXPECT_FALSE(decoder->ResolveVariable("$TEXT", v));
  EXPECT_FALSE(decoder->ResolveVariable("MISSING", v));
  EXPECT_FALSE(db.ItemExists("MISSING"));
}

}  // namespace
}  // namespace qv
