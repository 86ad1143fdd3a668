/*
 * Checks two formatting helpers of the quality log. QualityLogFileName fills a date pattern from a
 * timestamp, and AppendQualityLogLine appends one comma-separated QUALITY line built from a record
 * header and its message text. Each test walks a table of cases, so a new case needs only a new
 * row. The line test rebuilds the header from Header() for every row and applies that row's change
 * before formatting.
 */
#include "rawinput/quality_log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/stamp.h"

namespace qv {
namespace {

// yy, mm and dd are replaced in either case, and yyyy gives all four year digits. Text without a
// complete pattern, such as a lone y, passes through unchanged.
TEST(QualityLogFileName, TheDateFillsThePattern) {
  const TStamp time = EncodeStamp(2026, 11, 2, 23, 59, 59);
  const std::pair<const char*, const char*> cases[] = {
      {"QLyymmdd.Log", "QL261102.Log"},
      {"QLYYMMDD.LOG", "QL261102.LOG"},
      {"yyyy-mm-dd.txt", "2026-11-02.txt"},
      {"quality.log", "quality.log"},
      {"", ""},
      {"y", "y"},
  };
  for (const auto& [pattern, name] : cases) {
    EXPECT_EQ(QualityLogFileName(pattern, time), name) << pattern;
  }
  // A year of 2000 keeps its leading zero: the two year digits are 00, so the name is
  // QL000105.Log.
  EXPECT_EQ(QualityLogFileName("QLyymmdd.Log", EncodeStamp(2000, 1, 5, 0, 0, 0)), "QL000105.Log");
}

// A header that the line's values can be told apart in.
TDCP_Hdr_Structure Header() {
  TDCP_Hdr_Structure h;
  h.ChannelFreq = 402185500;  // channel 57
  h.FreqOffset = -310;
  h.CarrierLevel = 46.5f;
  h.ModLevel = 48.75f;
  h.BooleanFlags = 0x60;
  h.TrailerValid = true;
  h.MessageLength = 20;
  h.SatIDText = "3C4D5E6F";
  h.StationName = "CREEK3";
  return h;
}

TEST(QualityLogLine, ItemsInTheOrderTheReportReadsThem) {
  struct Case {
    const char* name;
    void (*change)(TDCP_Hdr_Structure&);
    const char* data;
    const char* line;
  };
  const Case cases[] = {
      {"plain", [](TDCP_Hdr_Structure&) {}, ":HG 0.82 12 ",
       "CREEK3.$CHANNEL,57,CREEK3.$SATID,3C4D5E6F,CREEK3.$SIGNAL_STRENGTH,121,"
       "CREEK3.$FREQUENCY_ERROR,6,CREEK3.$MODULATION,48.75,CREEK3.$DATA_QUALITY,N,"
       "CREEK3.$FAILURE_CODE,G,CREEK3.$GOES_SPACECRAFT,M,CREEK3.$ORIGINAL_LENGTH,12,"
       "CREEK3.$ACTUAL_LENGTH,12,CREEK3.$PARITY,0,CREEK3.$BUFFER_EMPTY,0"},
      {"below channel 1, damaged, parity marks, short",
       [](TDCP_Hdr_Structure& h) {
         // Below the first channel's frequency the channel comes out as 0.
         h.ChannelFreq = 402100749;
         // With an invalid trailer the failure code is ? instead of the G read from the data. The
         // data $$A$ has four bytes, three of them $, counted as ACTUAL_LENGTH 4 and PARITY 3.
         h.TrailerValid = false;
       },
       "$$A$",
       "CREEK3.$CHANNEL,0,CREEK3.$SATID,3C4D5E6F,CREEK3.$SIGNAL_STRENGTH,121,"
       "CREEK3.$FREQUENCY_ERROR,6,CREEK3.$MODULATION,48.75,CREEK3.$DATA_QUALITY,N,"
       "CREEK3.$FAILURE_CODE,?,CREEK3.$GOES_SPACECRAFT,M,CREEK3.$ORIGINAL_LENGTH,12,"
       "CREEK3.$ACTUAL_LENGTH,4,CREEK3.$PARITY,3,CREEK3.$BUFFER_EMPTY,0"},
      {"empty buffer, modulation not a number, a comma in the station name",
       [](TDCP_Hdr_Structure& h) {
         // A NaN modulation leaves the MODULATION value empty rather than printing nan.
         h.ModLevel = std::numeric_limits<float>::quiet_NaN();
         // Comma, carriage return and line feed each become an underscore, so A,B\r\n prefixes
         // every item as A_B__.
         h.StationName = "A,B\r\n";
         // In the plain case MessageLength 20 gives ORIGINAL_LENGTH 12 (20 - 8); here 3 gives 0
         // rather than a negative count. The 17-byte text DATA BUFFER EMPTY gives ACTUAL_LENGTH 17
         // and BUFFER_EMPTY 1.
         h.MessageLength = 3;
       },
       "DATA BUFFER EMPTY",
       "A_B__.$CHANNEL,57,A_B__.$SATID,3C4D5E6F,A_B__.$SIGNAL_STRENGTH,121,"
       "A_B__.$FREQUENCY_ERROR,6,A_B__.$MODULATION,,A_B__.$DATA_QUALITY,N,"
       "A_B__.$FAILURE_CODE,G,A_B__.$GOES_SPACECRAFT,M,A_B__.$ORIGINAL_LENGTH,0,"
       "A_B__.$ACTUAL_LENGTH,17,A_B__.$PARITY,0,A_B__.$BUFFER_EMPTY,1"},
  };
  const TStamp time = EncodeStamp(2026, 11, 2, 6, 1, 5);
  for (const Case& c : cases) {
    TDCP_Hdr_Structure h = Header();
    c.change(h);
    std::string line = "kept";
    // The line is appended, not assigned, so the kept prefix must survive. It is followed by the
    // stamp as mm/dd/yyyy hh:mm:ss, the QUALITY tag, the items and a CRLF.
    AppendQualityLogLine(line, h, c.data, time);
    EXPECT_EQ(line, std::string("kept11/02/2026 06:01:05,QUALITY,") + c.line + "\r\n") << c.name;
  }
}

}  // namespace
}  // namespace qv
