/*
 * Tests building decode schemes from a message. DefaultToolScheme gives a starting scheme for a
 * message type, and AutoDecodeSchemes turns it into one scheme per value group found in the
 * message. The fixture decodes the message with each of those schemes through the manual decoder
 * into one table of rows. Tests check both the derived scheme fields and the rows shown; message
 * types 0, 1 and 2 derive schemes, while 3 to 5 build none.
 */
#include "interactive/auto_decode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/event_pump.h"
#include "base/stamp.h"
#include "fakes/null_setup_server.h"
#include "interactive/manual_decoder.h"

namespace qv {
namespace {

TStamp At(int h, int m) {
  return EncodeStamp(2004, 3, 15, h, m, 0);
}

// Auto Decode of one entry on one message, the rows it shows.
class AutoDecodeTest : public testing::Test {
 protected:
  TNullSetupServer setup;
  TGeneralSetup general;
  NullEventPump pump;
  TDecodedRows rows;
  TManualDecoder decoder{setup, general, pump};

  // Sets the decoder up for one entry: the type, the 300-baud flag and battery-only mode come
  // first. The table is opened with the Block ID column only for the ASCII type 1. Each derived
  // scheme is decoded into that same table, so rows of several groups follow one another.
  std::vector<TSensorDecodeSetup> Run(TSensorEntry entry, int type, bool baud300,
                                      const std::string& message, TStamp time) {
    decoder.MessageType = type;
    decoder.Baud300 = baud300;
    decoder.BatteryOnly = entry == TSensorEntry::Battery;
    decoder.SetSensorRecord(DefaultToolSensor());
    rows.Open("All", type == 1);
    decoder.SetRows(&rows);
    const TSensorDecodeSetup loaded =
        DefaultToolScheme("ST", type, baud300, decoder.BatteryOnly, message);
    const auto schemes = AutoDecodeSchemes(entry, type, baud300, loaded, message);
    for (const auto& s : schemes) {
      decoder.SetScheme(s);
      decoder.DecodeStation(s.TOPIC, "ST", time, static_cast<std::uint16_t>(message.size()),
                            message);
    }
    return schemes;
  }
};

TEST_F(AutoDecodeTest, GenericBinarySelfTimedThreeValuesBackInTime) {
  // "B1", the offset character ("A": one minute), three values, the battery.
  const auto schemes = Run(TSensorEntry::Generic, 0, false, "B1A@@A@@B@@CT", At(12, 7));
  ASSERT_EQ(schemes.size(), 1u);
  EXPECT_EQ(schemes[0].AMOUNT, 3);
  EXPECT_EQ(schemes[0].OFFSET_TIME, 60);
  ASSERT_EQ(rows.Rows().size(), 3u);
  const char* values[] = {"1.00", "2.00", "3.00"};
  // The message arrived at 12:07 but the first value is stamped 12:00, and each later value is 15
  // minutes earlier.
  const TStamp times[] = {At(12, 0), At(11, 45), At(11, 30)};
  // Positions step by three, the width of one value.
  const char* positions[] = {"2", "5", "8"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rows.Rows()[i][0], std::to_string(i + 1));
    EXPECT_EQ(rows.Rows()[i][1], values[i]);
    EXPECT_EQ(rows.Rows()[i][2], StampText(times[i]));
    EXPECT_EQ(rows.Rows()[i][3], positions[i]);
  }
}

TEST_F(AutoDecodeTest, BatteryOnlyReadsTheLastCharacterAsVolts) {
  struct TCase {
    int type;
    bool baud300;
    std::string message;
  } cases[] = {
      {0, false, "B1@@@AT\r\n"},
      {0, false, "B1@@@AT\r\n  "},  // trailing line ends and blanks do
                                    // not count
      {0, true, "xB1@@@AT "},
      {2, false, "7@@AT\r\n"},
      {2, true, "x7@@AT\r\n"},
  };
  for (const auto& c : cases) {
    // Closed before each case so Run's Open starts an empty table and the single-row check sees
    // only this case.
    rows.Close();
    Run(TSensorEntry::Battery, c.type, c.baud300, c.message, At(12, 0));
    ASSERT_EQ(rows.Rows().size(), 1u) << c.message;
    EXPECT_EQ(rows.Rows()[0][0], "Bat");
    EXPECT_EQ(rows.Rows()[0][1], "15.28") << c.message;  // 20 * 0.234 + 10.6
  }
}

TEST_F(AutoDecodeTest, AsciiGroupsEachDecodeTheirValues) {
  const std::string message = ":HG 5 /15 1.23 1.24 :TW 5 /15 12.1 12.2 :VB 5 /15 13.1 ";
  const auto schemes = Run(TSensorEntry::Generic, 1, false, message, At(12, 7));
  ASSERT_EQ(schemes.size(), 3u);
  // From ":HG 5 /15", the 5 becomes a 300 s offset and the 15 both a 900 s step back per value and
  // a 900 s round-off.
  EXPECT_EQ(schemes[0].DELTA_TIME, -900);
  EXPECT_EQ(schemes[0].ROUNDOFF_TIME, 900);
  EXPECT_EQ(schemes[0].OFFSET_TIME, 300);
  EXPECT_EQ(schemes[0].AMOUNT, 2);
  EXPECT_EQ(schemes[1].BLOCK_ID, ":TW");
  EXPECT_EQ(rows.Header()[0], "Block ID");
  std::vector<std::vector<std::string>> got;
  for (const auto& r : rows.Rows()) got.push_back({r[0], r[1], r[2]});
  const std::vector<std::vector<std::string>> expected = {
      {":HG", "1.23", StampText(At(12, 0))},  {":HG", "1.24", StampText(At(11, 45))},
      {":TW", "12.10", StampText(At(12, 0))}, {":TW", "12.20", StampText(At(11, 45))},
      {":VB", "13.10", StampText(At(12, 0))},
  };
  // Values are shown with two decimals, so 12.1 becomes 12.10, and each group's first value is
  // stamped 12:00 for the 12:07 message.
  EXPECT_EQ(got, expected);
}

TEST_F(AutoDecodeTest, AsciiBuilderEdgesEnd) {
  struct TCase {
    std::string message;
    std::size_t groups;
    std::int16_t amount;
    std::int32_t delta;
    std::string lastBlock;
  } cases[] = {
      {":HG", 1, 0, 0, ":HG"},          // a last group no blank follows
      {":A 1 /x 2 :B", 2, 1, 0, ":B"},  // interval not a number
      {"no groups at all", 0, 0, 0, ""},
      {":A 1 /99999999999 2 3 :B 4", 2, 2, 0, ":B"},  // interval too large for seconds
      {"::: :", 2, 0, 0, ":"},
  };
  // Calls AutoDecodeSchemes directly, so only the derived schemes are checked and nothing is
  // decoded.
  for (const auto& c : cases) {
    const auto schemes =
        AutoDecodeSchemes(TSensorEntry::Generic, 1, false,
                          DefaultToolScheme("ST", 1, false, false, c.message), c.message);
    ASSERT_EQ(schemes.size(), c.groups) << c.message;
    // A message with no groups yields no scheme, so there is no first or last scheme to check.
    if (schemes.empty()) continue;
    EXPECT_EQ(schemes[0].AMOUNT, c.amount) << c.message;
    EXPECT_EQ(schemes[0].DELTA_TIME, c.delta) << c.message;
    EXPECT_EQ(schemes.back().BLOCK_ID, c.lastBlock) << c.message;
  }
}

TEST(AutoDecodeSchemes, OtherMakersFormatsBuildNothing) {
  const TSensorDecodeSetup d = DefaultToolScheme("ST", 3, false, false, "B1");
  for (int type : {3, 4, 5}) {
    EXPECT_TRUE(AutoDecodeSchemes(TSensorEntry::Generic, type, false, d, "B1AAA").empty());
  }
  // Short binary messages give no values rather than a negative count.
  EXPECT_LE(AutoDecodeSchemes(TSensorEntry::Generic, 2, false, d, "7")[0].AMOUNT, 0);
}

TEST(DefaultToolScheme, ByMessageTypeAndOption) {
  const TSensorDecodeSetup t0 = DefaultToolScheme("ST", 0, true, false, "");
  // With the 300-baud option the block ID bounds are 2 to 3, matching the one leading character
  // that option allows before "B1".
  EXPECT_EQ(t0.BOUND1, 2);
  EXPECT_EQ(t0.BOUND2, 3);
  EXPECT_EQ(t0.BLOCK_ID, "B1");
  EXPECT_EQ(t0.BYTE_SIZE, 3);
  const TSensorDecodeSetup t2 = DefaultToolScheme("ST", 2, true, true, "x7AB");
  EXPECT_EQ(t2.TOPIC, "GOESRANDOM");
  // For type 2 the block ID is read from the message itself, here its second character because of
  // the 300-baud option; with no message it stays empty.
  EXPECT_EQ(t2.BLOCK_ID, "7");
  EXPECT_EQ(t2.BYTE_SIZE, 1);
  EXPECT_EQ(DefaultToolScheme("ST", 2, false, false, "").BLOCK_ID, "");
  const TSensorDecodeSetup t1 = DefaultToolScheme("ST", 1, false, false, "");
  EXPECT_EQ(t1.FORMAT, "ASCII");
  EXPECT_EQ(t1.SKIP_BLANK, 3);
  EXPECT_EQ(t1.DELTA_TIME, -900);
}

}  // namespace
}  // namespace qv
