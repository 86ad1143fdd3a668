/*
 * Tests the codec for the fixed-size DCP header and the text helpers built on its fields.
 * DecodeDcpHeader reads big-endian fields from kHeaderBytes, and EncodeDcpHeader must rebuild the
 * same bytes. EncodeDcpRecord joins header, data and a four-byte trailer. Other tests check the
 * SatID text, data text, preamble size, shortest real text, the per-field trace lines and frame
 * time text.
 */
#include "rawinput/dcp_header.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qv {
namespace {

// Every field holds a different byte pattern, so a field read from the wrong
// offset or in the wrong byte order shows.
const unsigned char kHeaderBytes[kDcpHeaderSize] = {
    0x01, 0x02, 0x03, 0x04,  // SubSystemID, ModuleID, ReceiverID, ChannelType
    0x17, 0xF6, 0x8C, 0x60,  // ChannelFreq 402033760
    0xFF, 0xFF, 0xFB, 0x1E,  // FreqOffset -1250
    0x42, 0x34, 0x00, 0x00,  // CarrierLevel 45.0
    0x3F, 0xC0, 0x00, 0x00,  // ModLevel 1.5
    0x05, 0x06, 0x07, 0x60,  // FrameSyncErr, AddressErrs, EOTErrs, BooleanFlags
    0x09,                    // AbortReason
    0x62, 0x35,              // FrameSyncTimeDate 25141 (2026-11-01)
    0x01, 0x49, 0x97, 0x0D,  // FrameSyncTimeMSDay 21600013
    0x01, 0x2C,              // MessageLength 300
    0xCE, 0x34, 0x42, 0x92,  // SatID
};

TEST(DcpHeader, DecodesEveryFieldBigEndian) {
  // The header bytes carry no station or trailer, so StationName stays empty and TrailerValid
  // stays false.
  TDCP_Hdr_Structure h = DecodeDcpHeader(kHeaderBytes);
  EXPECT_EQ(h.SubSystemID, 1);
  EXPECT_EQ(h.ModuleID, 2);
  EXPECT_EQ(h.ReceiverID, 3);
  EXPECT_EQ(h.ChannelType, 4);
  EXPECT_EQ(h.ChannelFreq, 402033760u);
  EXPECT_EQ(h.FreqOffset, -1250);
  EXPECT_EQ(h.CarrierLevel, 45.0f);
  EXPECT_EQ(h.ModLevel, 1.5f);
  EXPECT_EQ(h.FrameSyncErr, 5);
  EXPECT_EQ(h.AddressErrs, 6);
  EXPECT_EQ(h.EOTErrs, 7);
  EXPECT_EQ(h.BooleanFlags, 0x60);
  EXPECT_EQ(h.AbortReason, 9);
  EXPECT_EQ(h.FrameSyncTimeDate, 25141);
  EXPECT_EQ(h.FrameSyncTimeMSDay, 21600013);
  EXPECT_EQ(h.MessageLength, 300);
  EXPECT_EQ(h.SatID, 0xCE344292u);
  EXPECT_EQ(h.SatIDText, "CE344292");
  EXPECT_EQ(h.StationName, "");
  EXPECT_FALSE(h.TrailerValid);
}

TEST(DcpHeader, EncodeWritesTheSameBytes) {
  unsigned char out[kDcpHeaderSize] = {};
  // Decoding and then encoding must reproduce every byte, including the float and signed fields.
  EncodeDcpHeader(DecodeDcpHeader(kHeaderBytes), out);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), kDcpHeaderSize),
            std::string(reinterpret_cast<const char*>(kHeaderBytes), kDcpHeaderSize));
}

TEST(DcpHeader, RecordIsHeaderDataAndTrailer) {
  TDCP_Hdr_Structure h = DecodeDcpHeader(kHeaderBytes);
  h.MessageLength = 11;
  std::string record = EncodeDcpRecord(h, "abc");
  // With MessageLength 11 the record is 44 bytes: 37 header, 3 data and 4 trailer. So the length
  // counts the 4 SatID bytes, the data and the trailer, and kDcpRecordLead is the 33 bytes in
  // front of them.
  ASSERT_EQ(record.size(), kDcpRecordLead + 11);
  EXPECT_EQ(record.substr(37, 3), "abc");
  EXPECT_EQ(record.substr(40), "\x20\xBB\x53\xC6");
  // The third argument replaces the trailer bytes, and with empty data they follow the header
  // directly.
  EXPECT_EQ(EncodeDcpRecord(h, "", {1, 2, 3, 4}).substr(37), std::string("\1\2\3\4"));
}

TEST(DcpHeader, SatIDTextIsUpperHexWithAtLeastFourDigits) {
  const struct {
    std::uint32_t satId;
    const char* text;
  } cases[] = {
      {0x12AB, "12AB"}, {0x12, "0012"},     {0x0A1B2C3D, "A1B2C3D"},  {255, "00FF"},
      {0, "0000"},      {0x10000, "10000"}, {0xFFFFFFFF, "FFFFFFFF"}, {0xabcdef, "ABCDEF"},
  };
  // Hex is upper case, padded to at least four digits and never cut short: 0x12 gives "0012" and
  // 0x10000 keeps all five digits.
  for (const auto& c : cases) EXPECT_EQ(SatIDTextOf(c.satId), c.text) << c.satId;
}

TEST(DcpHeader, DataTextClearsBitSevenOnly) {
  const std::string bytes("\xC1\x00\x7F\x80\xFF a\\", 8);
  // Each byte loses its top bit: 0xC1 becomes 'A', 0x80 becomes a zero byte, and zero bytes stay
  // in the string.
  EXPECT_EQ(DataTextOf(bytes), std::string("A\x00\x7F\x00\x7F a\\", 8));
}

TEST(DcpHeader, TrailerMustMatchAllFourBytes) {
  const unsigned char good[] = {0x20, 0xBB, 0x53, 0xC6};
  const unsigned char bad[] = {0x20, 0xBB, 0x53, 0xC5};
  // One bit of difference in the last byte is enough to reject the trailer.
  EXPECT_TRUE(IsDcpTrailer(good));
  EXPECT_FALSE(IsDcpTrailer(bad));
}

TEST(DcpHeader, PreambleIsLongOnlyForPathsWithL000) {
  // The match is case-sensitive and may fall inside a longer name, as "RL-0001" shows. Lower-case
  // "l-000" gives the short preamble.
  EXPECT_EQ(RawPreambleSize("/data/L-000/20261101.RAW"), 92u);
  EXPECT_EQ(RawPreambleSize("/data/RL-0001.RAW"), 92u);
  EXPECT_EQ(RawPreambleSize("/data/l-000/20261101.RAW"), 2u);
  EXPECT_EQ(RawPreambleSize("20261101.RAW"), 2u);
}

TEST(DcpHeader, ShortestRealText) {
  EXPECT_EQ(ShortestRealText(-1250.0), "-1250");
  EXPECT_EQ(ShortestRealText(1000000.0), "1000000");
  EXPECT_EQ(ShortestRealText(-2147483648.0), "-2147483648");
  EXPECT_EQ(ShortestRealText(0.0), "0");
  // Whole values print without a point. A float argument is formatted at float precision, which is
  // why 0.1f gives "0.1".
  EXPECT_EQ(ShortestRealText(45.0f), "45");
  EXPECT_EQ(ShortestRealText(12.5f), "12.5");
  EXPECT_EQ(ShortestRealText(0.1f), "0.1");  // the single, not its double widening
  EXPECT_EQ(ShortestRealText(-3.25f), "-3.25");
  EXPECT_EQ(ShortestRealText(1e30f), "1e+30");
  EXPECT_EQ(ShortestRealText(std::numeric_limits<float>::infinity()), "inf");
  EXPECT_EQ(ShortestRealText(std::nanf("")), "nan");
}

TEST(DcpHeader, HeaderTraceListsSeventeenFieldsInOrder) {
  TDCP_Hdr_Structure h = DecodeDcpHeader(kHeaderBytes);
  h.CarrierLevel = 43.75f;
  // Each field prints by its type: ChannelFreq stays positive above INT32_MAX, BooleanFlags 0x60
  // prints as 96, and CarrierLevel uses the shortest real text.
  h.ChannelFreq = 4000000000u;  // above the signed range: written unsigned
  const std::vector<std::string> expected = {
      "SubSystemID - 1",
      "ModuleID - 2",
      "ReceiverID - 3",
      "ChannelType - 4",
      "ChannelFreq - 4000000000",
      "FreqOffset - -1250",
      "CarrierLevel - 43.75",
      "ModLevel - 1.5",
      "FrameSyncErr - 5",
      "AddressErrs - 6",
      "EOTErrs - 7",
      "BooleanFlags - 96",
      "AbortReason - 9",
      "FrameSyncTimeDate - 25141",
      "FrameSyncTimeMSDay - 21600013",
      "MessageLength - 300",
      "SatID - CE344292",
  };
  EXPECT_EQ(HeaderTraceLines(h), expected);
}

TEST(DcpHeader, FrameTimeIsCountedFrom1958) {
  const struct {
    std::uint16_t date;
    std::int32_t ms;
    const char* text;
  } cases[] = {
      {0, 0, "1958-01-01 00:00:00.000"},
      {1, 86399999, "1958-01-02 23:59:59.999"},
      {0, 86400000, "1958-01-02 00:00:00.000"},
      {0, -1, "1957-12-31 23:59:59.999"},
      {15399, 43200500, "2000-02-29 12:00:00.500"},
      {25141, 21600013, "2026-11-01 06:00:00.013"},
      {65535, 0, "2137-06-06 00:00:00.000"},
  };
  // The milliseconds are not limited to one day: 86400000 with day 0 rolls over to the next day,
  // and -1 goes back to the day before.
  for (const auto& c : cases) EXPECT_EQ(FrameTimeText(c.date, c.ms), c.text) << c.date;
}

}  // namespace
}  // namespace qv
