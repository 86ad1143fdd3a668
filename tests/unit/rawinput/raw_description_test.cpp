/*
 * Checks BuildRawFile, which turns a line-based text description of records into the bytes of a
 * RAW file. It also checks the header decoder, trace lines, frame-time conversion and byte
 * escaping that go with it. Each description line holds name=value fields ending in data= or raw=,
 * and Build() expects success and returns the bytes so that records can be decoded at chosen
 * offsets. Offsets below follow one layout: a preamble of 2 bytes (92 under an L-000 directory),
 * then the header, with data starting 37 bytes after the record start, then a 4-byte trailer.
 */
#include "rawinput/raw_description.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rawinput/dcp_header.h"

namespace qv {
namespace {

using ::testing::HasSubstr;

// The records of built bytes, read back with the header decoder.
struct TBuilt {
  std::string bytes;
  // at must be the first byte of a record inside bytes; nothing here checks it.
  TDCP_Hdr_Structure Header(std::size_t at) const {
    return DecodeDcpHeader(reinterpret_cast<const unsigned char*>(bytes.data()) + at);
  }
};

TBuilt Build(std::string_view description, std::string_view out = "x.RAW") {
  TBuilt built;
  std::string error;
  // EXPECT rather than ASSERT: a failed build prints the error text and the test goes on with
  // whatever bytes were produced.
  EXPECT_TRUE(BuildRawFile(description, out, built.bytes, error)) << error;
  return built;
}

TEST(RawDescription, DefaultsMakeAGoodRecord) {
  TBuilt b = Build("SatID=12AB data=hello\n");
  // The size is preamble + kDcpRecordLead + MessageLength. MessageLength 13 is the 5 data bytes
  // plus 8; the line's newline is not data.
  ASSERT_EQ(b.bytes.size(), 2 + kDcpRecordLead + 13);
  EXPECT_EQ(b.bytes.substr(0, 2), std::string(2, '\0'));
  TDCP_Hdr_Structure h = b.Header(2);
  EXPECT_EQ(h.SatID, 0x12ABu);
  EXPECT_EQ(h.MessageLength, 13);
  EXPECT_EQ(h.BooleanFlags, 0x60);
  EXPECT_EQ(h.ChannelFreq, 402000000u);
  EXPECT_EQ(h.CarrierLevel, 45.0f);
  EXPECT_EQ(b.bytes.substr(2 + 37, 5), "hello");
  // The default trailer follows the data at 2 + 37 + 5 = 44.
  EXPECT_TRUE(IsDcpTrailer(reinterpret_cast<const unsigned char*>(b.bytes.data()) + 2 + 42));
}

TEST(RawDescription, EveryFieldIsWritten) {
  // Field names match in any case (moduleid), numbers take 0x hex, and every field is set to an
  // extreme so that a swapped or truncated field shows up in the trace.
  TBuilt b = Build(
      "SubSystemID=1 moduleid=2 ReceiverID=3 ChannelType=0x04 ChannelFreq=4000000000 "
      "FreqOffset=-1250 CarrierLevel=43.75 ModLevel=-0.5 FrameSyncErr=5 AddressErrs=6 "
      "EOTErrs=7 BooleanFlags=0xE0 AbortReason=255 FrameSyncTimeDate=65535 "
      "FrameSyncTimeMSDay=-1 SatID=0xFFFFFFFF data=");
  TDCP_Hdr_Structure h = b.Header(2);
  const std::vector<std::string> expected = {
      "SubSystemID - 1",
      "ModuleID - 2",
      "ReceiverID - 3",
      "ChannelType - 4",
      "ChannelFreq - 4000000000",
      "FreqOffset - -1250",
      "CarrierLevel - 43.75",
      "ModLevel - -0.5",
      "FrameSyncErr - 5",
      "AddressErrs - 6",
      "EOTErrs - 7",
      "BooleanFlags - 224",
      "AbortReason - 255",
      "FrameSyncTimeDate - 65535",
      "FrameSyncTimeMSDay - -1",
      "MessageLength - 8",
      "SatID - FFFFFFFF",
  };
  // Trace lines come in header order, one "Name - value" each. BooleanFlags 0xE0 prints as 224,
  // empty data gives MessageLength 8, and SatID prints as hex.
  EXPECT_EQ(HeaderTraceLines(h), expected);
}

TEST(RawDescription, FrameTimeIsUtcFrom1958) {
  TDCP_Hdr_Structure h = Build("FrameTime=2026-11-01T06:00:00.013").Header(2);
  // Days from 1958-01-01: 68 years of 365 days plus 17 leap days (1960 to 2024) is 24837, and Jan
  // 1 to Nov 1 of 2026 adds 304, giving 25141. 6 h is 21600000 ms, plus 13.
  EXPECT_EQ(h.FrameSyncTimeDate, 25141);
  EXPECT_EQ(h.FrameSyncTimeMSDay, 21600013);
  h = Build("FrameTime=1958-01-01T00:00:00").Header(2);
  EXPECT_EQ(h.FrameSyncTimeDate, 0);
  EXPECT_EQ(h.FrameSyncTimeMSDay, 0);
  // FrameTimeText converts back, keeping the milliseconds and the leap day.
  EXPECT_EQ(FrameTimeText(Build("FrameTime=2000-02-29T23:59:59.999").Header(2).FrameSyncTimeDate,
                          Build("FrameTime=2000-02-29T23:59:59.999").Header(2).FrameSyncTimeMSDay),
            "2000-02-29 23:59:59.999");
}

TEST(RawDescription, DataTextKeepsBlanksAndEscapes) {
  // A doubled backslash is one backslash, and \ddd is a three-digit decimal byte. Blanks inside
  // data are kept and the trailing CR LF is dropped; comment and blank lines add no record.
  TBuilt b = Build("SatID=1 data=a b  \\\\ \\193\\000\\032\r\n# comment\n\n   \n");
  // The length must be given because the string holds a zero byte.
  const std::string data("a b  \\ \xC1\x00 ", 10);
  EXPECT_EQ(b.Header(2).MessageLength, data.size() + 8);
  EXPECT_EQ(b.bytes.substr(2 + 37, data.size()), data);
  EXPECT_EQ(b.bytes.size(), 2 + kDcpRecordLead + data.size() + 8);
}

TEST(RawDescription, DamagedAndIncompleteRecordsCanBeMade) {
  TBuilt b = Build(
      "SatID=1 MessageLength=3 data=xy\n"
      "raw=\\032\\187\\083\\198\n"
      "SatID=2 Trailer=20BB53C5 data=z\n"
      "SatID=3 Cut=20 data=cut short\n");
  // An explicit MessageLength overrides the one counted from the data, so the header says 3 while
  // only xy is written.
  EXPECT_EQ(b.Header(2).MessageLength, 3);
  // Offset of the second record: preamble 2, header 37, data xy 2, its trailer 4, then the 4 bytes
  // of the raw= line.
  std::size_t second = 2 + 37 + 2 + 4 + 4;
  EXPECT_EQ(b.bytes.substr(second - 4, 4), "\x20\xBB\x53\xC6");
  EXPECT_EQ(b.Header(second).SatID, 2u);
  // Trailer= replaces the trailer bytes written after the one-byte data z.
  EXPECT_EQ(b.bytes.substr(second + 38, 4), "\x20\xBB\x53\xC5");
  // Cut=20 keeps only the first 20 bytes of the third record; the second record is 37 + 1 + 4 = 42
  // bytes.
  EXPECT_EQ(b.bytes.size(), second + 42 + 20);
}

TEST(RawDescription, LongPreambleForL000Paths) {
  // An output path with an L-000 directory gets a 92-byte zero preamble, and any other path gets
  // 2. A description with no records yields only the preamble.
  EXPECT_EQ(Build("", "/data/L-000/20261101.RAW").bytes, std::string(92, '\0'));
  EXPECT_EQ(Build("# nothing\n", "/data/20261101.RAW").bytes, std::string(2, '\0'));
}

TEST(RawDescription, BadLinesAreNamed) {
  // FrameTime needs seconds, cannot precede 1958, and must be a real date: 2100 is not a leap
  // year, 2028 is, and hour 24 is refused. Escapes need exactly three digits and a value up to
  // 255.
  const struct {
    const char* description;
    const char* error;
  } cases[] = {
      {"SatID=1\nSatID=XYZ\n", "line 2: bad value 'XYZ' for SatID"},
      {"ModuleID=256", "line 1: bad value '256' for ModuleID (0 to 255)"},
      {"FreqOffset=2147483648", "line 1: bad value '2147483648' for FreqOffset"},
      {"CarrierLevel=4,5", "line 1: bad value '4,5' for CarrierLevel"},
      {"FrameTime=2026-11-31T00:00", "line 1: bad value '2026-11-31T00:00' for FrameTime"},
      {"FrameTime=1957-12-31T00:00:00", "line 1: bad value"},
      {"FrameTime=2026-11-31T00:00:00", "line 1: bad value"},
      {"FrameTime=2026-02-29T00:00:00", "line 1: bad value"},
      {"FrameTime=2100-02-29T00:00:00", "line 1: bad value"},
      {"FrameTime=2028-02-29T00:00:00", ""},
      {"FrameTime=2000-02-29T24:00:00", "line 1: bad value"},
      {"Colour=red", "line 1: unknown field 'Colour'"},
      {"SatID", "line 1: expected name=value, found 'SatID'"},
      {"Trailer=20BB53", "line 1: bad value '20BB53' for Trailer"},
      {"data=\\12", "line 1: bad escape in data"},
      {"data=\\256", "line 1: bad escape in data"},
      {"raw=\\x41", "line 1: bad escape in raw"},
      {"data=", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    std::string bytes;
    std::string error;
    bool ok = BuildRawFile(c.description, "x.RAW", bytes, error);
    // An empty expected error means the line must build. HasSubstr of an empty string matches any
    // text, so in that case only ok is really checked.
    EXPECT_EQ(ok, std::string(c.error).empty());
    EXPECT_THAT(error, HasSubstr(c.error));
  }
  std::string bytes;
  std::string error;
  // Data derived from its own length is limited to 2048 bytes. An explicit MessageLength of 2057
  // (2049 + 8) lets longer data through.
  EXPECT_FALSE(BuildRawFile("data=" + std::string(2049, 'a'), "x.RAW", bytes, error));
  EXPECT_THAT(error, HasSubstr("longer than 2048"));
  EXPECT_TRUE(BuildRawFile("data=" + std::string(2048, 'a'), "x.RAW", bytes, error));
  EXPECT_TRUE(
      BuildRawFile("MessageLength=2057 data=" + std::string(2049, 'a'), "x.RAW", bytes, error));
}

TEST(RawDescription, EscapeRoundTripsEveryByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  // Every byte value goes through EscapeRawText; the result must be printable ASCII only and must
  // unescape to the same 256 bytes.
  std::string escaped = EscapeRawText(all);
  EXPECT_EQ(escaped.find_first_not_of(
                " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
                "abcdefghijklmnopqrstuvwxyz{|}~"),
            std::string::npos);
  // The backslash is doubled, and 0x7F becomes \127, the decimal form the parser reads.
  EXPECT_EQ(EscapeRawText("a\\b\x7F"), "a\\\\b\\127");
  std::string back;
  ASSERT_TRUE(UnescapeRawText(escaped, back));
  EXPECT_EQ(back, all);
}

}  // namespace
}  // namespace qv
