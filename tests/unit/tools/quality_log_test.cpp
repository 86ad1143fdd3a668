// The quality log: the line parser, the selection and the statistics with
// the latest-value rule and the -999 markers.
#include "tools/quality_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/stamp.h"

namespace qv {
namespace {

// Builds "time,word,station.item,value,..." for each item, with no line end. The word defaults to
// QUALITY.
std::string Line(const std::string& time, const std::string& station,
                 const std::vector<std::pair<std::string, std::string>>& items,
                 const std::string& word = "QUALITY") {
  std::string l = time + "," + word;
  for (const auto& [item, value] : items) l += "," + station + "." + item + "," + value;
  return l;
}

const std::string kT1 = "03/01/2026 12:00:00";
// Five minutes after kT1. Written without leading zeros, it still reads as a time, as
// TimeOfLastMsg shows in the latest-value test.
const std::string kT2 = "3/1/2026 12:05:00";  // no leading zeros, later

// Feeds every line into one statistics object and expects exactly one station. If there is none,
// it returns default statistics so the checks that follow still run.
TStationStats One(const std::vector<std::string>& lines) {
  TQualityStats stats;
  for (const std::string& l : lines) stats.AccumulateLine(l);
  EXPECT_EQ(stats.Stations().size(), 1u);
  return stats.Stations().empty() ? TStationStats{} : stats.Stations().front();
}

TEST(QualityLine, SplitsFields) {
  TQualityLine q;
  // The word keeps its case as written. The trailing field "odd" becomes an item with an empty
  // value.
  const std::string line = kT1 + ",Quality,ST1.$CHANNEL,45,ST1.$SATID,CE0000AA,odd";
  ASSERT_TRUE(ParseQualityLine(line, q));
  EXPECT_EQ(q.TimeField, kT1);
  EXPECT_EQ(q.Word, "Quality");
  ASSERT_EQ(q.Items.size(), 3u);
  EXPECT_EQ(q.Items[0].Station, "ST1");
  EXPECT_EQ(q.Items[0].Item, "$CHANNEL");
  EXPECT_EQ(q.Items[0].Value, "45");
  EXPECT_EQ(q.Items[1].Value, "CE0000AA");
  EXPECT_EQ(q.Items[2].Item, "odd");
  EXPECT_EQ(q.Items[2].Value, "");
  // The station ends at the first ".".
  ASSERT_TRUE(ParseQualityLine("t,QUALITY,A.B.$X,1", q));
  EXPECT_EQ(q.Items[0].Station, "A");
  EXPECT_EQ(q.Items[0].Item, "B.$X");
  // A line end inside the line ends it.
  ASSERT_TRUE(ParseQualityLine("t,QUALITY,S.$CHANNEL,4\r5,S.$SATID,X", q));
  EXPECT_EQ(q.Items.size(), 1u);
  EXPECT_EQ(q.Items[0].Value, "4");
  // Refused: an empty line, no word, no items, an empty item, a first item with no dot, and a
  // newline before the first item.
  for (const char* bad :
       {"", "t", "t,QUALITY", "t,QUALITY,", "t,QUALITY,nodot,5", "t,QUALITY\n,S.$CHANNEL,4"}) {
    EXPECT_FALSE(ParseQualityLine(bad, q)) << bad;
  }
}

TEST(QualityStats, LengthsAndGoodMessages) {
  struct TCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> items;
    int rcv, cln, lenMin, lenMax, lenLast;
  };
  // Lengths count only with an upper-case G code and a readable original length, and only when the
  // actual length comes after both. The difference is original minus actual: 100 against 103 gives
  // -3, which becomes Len Min and Len Last while Len Max stays 0.
  const std::vector<TCase> cases = {
      {"G, 120 vs 118",
       {{"$CHANNEL", "45"},
        {"$SATID", "X"},
        {"$FAILURE_CODE", "G"},
        {"$ORIGINAL_LENGTH", "120"},
        {"$ACTUAL_LENGTH", "118"}},
       1,
       0,
       0,
       2,
       2},
      {"g lower case is not good",
       {{"$CHANNEL", "45"},
        {"$FAILURE_CODE", "g"},
        {"$ORIGINAL_LENGTH", "120"},
        {"$ACTUAL_LENGTH", "118"}},
       1,
       0,
       0,
       0,
       0},
      {"equal lengths are clean",
       {{"$CHANNEL", "45"},
        {"$FAILURE_CODE", "G"},
        {"$ORIGINAL_LENGTH", "120"},
        {"$ACTUAL_LENGTH", "120"}},
       1,
       1,
       0,
       0,
       0},
      {"longer than sent",
       {{"$CHANNEL", "45"},
        {"$FAILURE_CODE", "G"},
        {"$ORIGINAL_LENGTH", "100"},
        {"$ACTUAL_LENGTH", "103"}},
       1,
       0,
       -3,
       0,
       -3},
      {"original that does not read",
       {{"$CHANNEL", "45"},
        {"$FAILURE_CODE", "G"},
        {"$ORIGINAL_LENGTH", "12x"},
        {"$ACTUAL_LENGTH", "10"}},
       1,
       0,
       0,
       0,
       0},
      {"actual before the others",
       {{"$CHANNEL", "45"},
        {"$ACTUAL_LENGTH", "10"},
        {"$FAILURE_CODE", "G"},
        {"$ORIGINAL_LENGTH", "12"}},
       1,
       0,
       0,
       0,
       0},
      {"item names ignore case",
       {{"$channel", "45"},
        {"$Failure_Code", "G"},
        {"$original_length", "9"},
        {"$actual_LENGTH", "9"}},
       1,
       1,
       0,
       0,
       0},
  };
  for (const TCase& c : cases) {
    const TStationStats s = One({Line(kT1, "ST1", c.items)});
    EXPECT_EQ(s.MsgRcv, c.rcv) << c.name;
    EXPECT_EQ(s.MsgCln, c.cln) << c.name;
    EXPECT_EQ(s.LenMin, c.lenMin) << c.name;
    EXPECT_EQ(s.LenMax, c.lenMax) << c.name;
    EXPECT_EQ(s.LenLast, c.lenLast) << c.name;
  }
}

TEST(QualityStats, LatestRuleMarkersAndCounts) {
  // ST1 and st1 are one station. The min/max take all three readings, 38 to 44. The Last values
  // come from the first line at the latest time, 40.5 and F. A later line with the same time does
  // not replace them.
  const std::vector<std::string> lines = {
      Line(kT2, "ST1",
           {{"$CHANNEL", "45"},
            {"$SIGNAL_STRENGTH", "40.5"},
            {"$DATA_QUALITY", "F"},
            {"$PARITY", "2"},
            {"$BUFFER_EMPTY", "0"},
            {"$SATID", "B"}}),
      // Earlier: does not replace the Last values.
      Line(kT1, "st1",
           {{"$CHANNEL", "45"},
            {"$SIGNAL_STRENGTH", "38"},
            {"$DATA_QUALITY", "N"},
            {"$PARITY", "0"},
            {"$BUFFER_EMPTY", "1"},
            {"$SATID", "A"}}),
      // Same time as the first: the first read stays.
      Line(kT2, "ST1",
           {{"$CHANNEL", "45"},
            {"$SIGNAL_STRENGTH", "44"},
            {"$DATA_QUALITY", "P"},
            {"$FREQUENCY_ERROR", "-999"},
            {"$MODULATION", "x"}}),
      // Not counted at all: another word; no time.
      Line(kT2, "ST1", {{"$CHANNEL", "45"}, {"$SIGNAL_STRENGTH", "1"}}, "STATUS"),
      Line("soon", "ST1", {{"$CHANNEL", "45"}, {"$SIGNAL_STRENGTH", "1"}}),
      Line(kT2, "ST1", {{"$CHANNEL", "45"}, {"$DATA_QUALITY", "Q"}}, "quality"),
  };
  const TStationStats s = One(lines);
  EXPECT_EQ(s.Name, "ST1");
  EXPECT_FLOAT_EQ(s.Pwr.Min, 38);
  EXPECT_FLOAT_EQ(s.Pwr.Max, 44);
  EXPECT_FLOAT_EQ(s.Pwr.Last, 40.5);
  EXPECT_EQ(s.DQNormal, 1);
  EXPECT_EQ(s.DQFair, 1);
  EXPECT_EQ(s.DQPoor, 1);
  EXPECT_EQ(s.DQLast, "F");
  // The parities are 2 and 0, yet the total is 1. It counts lines with a nonzero parity; it does
  // not add the values.
  EXPECT_EQ(s.TotParity, 1);
  EXPECT_EQ(s.TotBufferEmpty, 1);
  // The satellite id follows read order, not time, so the earlier line's "A" wins.
  EXPECT_EQ(s.SatID, "A");  // the last read
  EXPECT_EQ(s.TimeOfLastMsg, EncodeStamp(2026, 3, 1, 12, 5, 0));
  // A logged -999 and a value that does not read leave no value.
  EXPECT_EQ(s.Freq.Min, kNoValue);
  EXPECT_EQ(s.Modul.Last, kNoValue);
  EXPECT_EQ(s.MsgRcv, 0);
}

TEST(QualityStats, StationsAreTheFirstItemsIgnoringCase) {
  TQualityStats stats;
  EXPECT_TRUE(stats.AccumulateLine(Line(kT1, "North", {{"$CHANNEL", "1"}})));
  // The first item names the station, matched regardless of case, so this line updates North's
  // channel to 2. The later South failure code counts toward North's Msg Rcv.
  EXPECT_TRUE(stats.AccumulateLine(kT1 + ",QUALITY,NORTH.$CHANNEL,2,South.$FAILURE_CODE,G"));
  EXPECT_TRUE(stats.AccumulateLine(Line(kT1, "South", {{"$CHANNEL", "3"}})));
  ASSERT_EQ(stats.Stations().size(), 2u);
  EXPECT_EQ(stats.Stations()[0].Name, "North");
  EXPECT_EQ(stats.Stations()[0].Channel, "2");
  EXPECT_EQ(stats.Stations()[0].MsgRcv, 1);
  // South exists only because a later line names it first, and that line has no failure code.
  EXPECT_EQ(stats.Stations()[1].MsgRcv, 0);
}

TEST(QualitySelection, ByChannelOrStation) {
  TQualityLine q;
  const std::string line = Line(kT1, "North", {{"$CHANNEL", "045"}});
  ASSERT_TRUE(ParseQualityLine(line, q));
  struct TCase {
    bool channelMode;
    std::vector<std::string> selection;
    bool selected;
  };
  // Channels match as exact text, so "45" misses "045". Stations match regardless of case. An
  // empty selection matches nothing.
  for (const TCase& c : std::vector<TCase>{{true, {"045"}, true},
                                           {true, {"45"}, false},
                                           {true, {"7", "045"}, true},
                                           {false, {"north"}, true},
                                           {false, {"South"}, false},
                                           {false, {}, false}}) {
    EXPECT_EQ(TQualitySelection(c.channelMode, c.selection).Selected(q), c.selected);
  }
}

TEST(QualityValues, WholeFieldsOnly) {
  std::int32_t n = 0;
  float r = 0;
  // Surrounding spaces and a sign are accepted. A fraction, trailing text, a value beyond 32 bits,
  // or a blank field is refused.
  EXPECT_TRUE(QualityInteger(" 12 ", n));
  EXPECT_EQ(n, 12);
  EXPECT_TRUE(QualityInteger("+3", n));
  EXPECT_TRUE(QualityInteger("-3", n));
  for (const char* bad : {"", "1.5", "12x", "99999999999", " "})
    EXPECT_FALSE(QualityInteger(bad, n)) << bad;
  EXPECT_TRUE(QualityReal("-1.25", r));
  EXPECT_FLOAT_EQ(r, -1.25F);
  EXPECT_TRUE(QualityReal("1e2", r));
  // A decimal comma, nan, inf, and 1e99, which overflows a float, are refused. An exponent such as
  // 1e2 is read.
  for (const char* bad : {"", "1,5", "nan", "inf", "1e99", "x"})
    EXPECT_FALSE(QualityReal(bad, r)) << bad;
}

}  // namespace
}  // namespace qv
