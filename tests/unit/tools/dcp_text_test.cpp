// The DCP text reader: lines end only at CR LF, short lines are skipped,
// escaped records, continuation lines, exact offsets with any buffer size;
// and the header fields as the station summary reads them.
#include "tools/dcp_text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/stamp.h"

namespace qv {
namespace {

// A 37-character header; fields replaced with Put().
std::string Header(std::string_view length = "00024") {
  std::string h = "CE1234AB26032120000G45+1NN045E00";
  h += length;
  return h;
}

std::string Put(std::string h, std::size_t position, std::string_view text) {
  h.replace(position - 1, text.size(), text);
  return h;
}

struct TReadAll {
  std::vector<std::string> Records;
  std::vector<std::uint64_t> Offsets;
};

TReadAll ReadAll(const std::string& text, std::size_t buffer, std::uint64_t from = 0) {
  std::istringstream in(text);
  TDcpTextReader reader(in, from, buffer);
  TReadAll out;
  std::string record;
  while (reader.Next(record) == TDcpTextReader::TRead::Record) {
    out.Records.push_back(record);
    out.Offsets.push_back(reader.Offset());
  }
  return out;
}

TEST(CrLfLineReader, OnlyCrLfEndsALineWhateverTheBufferSize) {
  const std::string text = "ab\ncd\r\nef\rgh\r\n\r\nlast";
  for (const std::size_t buffer : {1, 2, 3, 5, 64}) {
    std::istringstream in(text);
    TCrLfLineReader lines(in, 0, buffer);
    std::vector<std::string> got;
    std::vector<std::uint64_t> offsets;
    std::string line;
    while (lines.ReadLine(line)) {
      got.push_back(line);
      offsets.push_back(lines.Offset());
    }
    EXPECT_EQ(got, (std::vector<std::string>{"ab\ncd\r\n", "ef\rgh\r\n", "\r\n", "last"}))
        << buffer;
    EXPECT_EQ(offsets, (std::vector<std::uint64_t>{7, 14, 16, 20})) << buffer;
    EXPECT_FALSE(lines.Failed());
    EXPECT_TRUE(lines.AtEnd());
  }
}

TEST(DcpTextReader, AssemblesRecords) {
  const std::string h24 = Header("00024");
  struct TCase {
    const char* name;
    std::string text;
    std::vector<std::string> records;
  };
  const std::vector<TCase> cases = {
      // 18 data characters + CR LF = 20, and L - 4 = 20: complete on its line.
      {"complete on its line",
       h24 + std::string(18, 'x') + "\r\nNEXTLINE-SHORT\r\n",
       {h24 + std::string(18, 'x')}},
      // 16 data characters + CR LF = 18 < 20: the next line is appended.
      {"continued",
       h24 + std::string(16, 'x') + "\r\nyy\r\n" + h24 + std::string(18, 'z') + "\r\n",
       {h24 + std::string(16, 'x') + "\r\nyy", h24 + std::string(18, 'z')}},
      // Only a header and CR LF, length 14: lines until they hold 10
      // characters, their CR LF included (5 + 6).
      {"header only",
       Header("00014") + "\r\nabc\r\ndefg\r\nhi\r\nrest-of-file\r\n",
       {Header("00014") + "\r\nabc\r\ndefg"}},
      // A continuation that reaches the end of the file.
      {"cut short", Header("00100") + "abc\r\ndef", {Header("00100") + "abc\r\ndef"}},
      // Lines shorter than 37 characters, CR LF included, are skipped.
      {"short lines skipped",
       std::string(34, 's') + "\r\n" + h24 + std::string(18, 'x'),
       {h24 + std::string(18, 'x')}},
      // A LF without CR does not end the line.
      {"bare LF is data",
       h24 + "ab\ncd" + std::string(14, 'x') + "\r\n",
       {h24 + "ab\ncd" + std::string(14, 'x')}},
      // Escaped: the whole record on one line, unescaped, without its ":".
      {"escaped",
       ":" + h24 + "a\\\\b\\013\\010c\\x1z" + std::string(10, 'q') + "\r\n",
       {h24 + "a\\b\r\nc" + std::string(1, '\0') + std::string(10, 'q')}},
      // A header whose length cannot be read takes its line only.
      {"bad length", Header("00a24") + "\r\nnext line here\r\n", {Header("00a24")}},
      // Length below 5: nothing more is asked for.
      {"length 3", Header("00003") + "\r\nnext line here\r\n", {Header("00003")}},
  };
  for (const TCase& c : cases) {
    for (const std::size_t buffer : {1, 7, 37, 4096}) {
      EXPECT_EQ(ReadAll(c.text, buffer).Records, c.records) << c.name << " buffer " << buffer;
    }
  }
}

TEST(DcpTextReader, OffsetIsExactAfterEveryRecordAndResumes) {
  const std::string a = Header() + std::string(16, 'a') + "\r\nzz\r\n";
  const std::string skipped = "short\r\n";
  const std::string b = Header() + std::string(18, 'b') + "\r\n";
  const std::string c = ":" + Header() + "\\065" + std::string(17, 'c');  // no CR LF at the end
  const std::string text = a + skipped + b + c;
  const std::vector<std::uint64_t> expected = {a.size(), a.size() + skipped.size() + b.size(),
                                               text.size()};
  for (const std::size_t buffer : {1, 2, 5, 38, 1 << 16}) {
    const TReadAll all = ReadAll(text, buffer);
    EXPECT_EQ(all.Offsets, expected) << buffer;
    // Resuming at every offset gives the records after it.
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const TReadAll rest = ReadAll(text, buffer, expected[i]);
      EXPECT_EQ(rest.Records.size(), expected.size() - i - 1) << buffer << " from " << i;
    }
  }
}

TEST(DcpHeader, LengthFieldAndSatID) {
  EXPECT_EQ(DcpLengthValue("00124"), 124u);
  EXPECT_EQ(DcpLengthValue("99999"), 99999u);
  EXPECT_FALSE(DcpLengthValue(""));
  EXPECT_FALSE(DcpLengthValue("1a3"));
  EXPECT_FALSE(DcpLengthValue(" 12"));
  EXPECT_EQ(DcpHeaderLength(Put(Header(), 33, "12,45")), 12u);  // ends early at a comma
  EXPECT_FALSE(DcpHeaderLength("too short"));
  EXPECT_EQ(DcpSatIDField("AB,CDEFGHIJ"), "AB");
  EXPECT_EQ(DcpSatIDField("ABCDEFGHIJ"), "ABCDEFGH");
  EXPECT_EQ(DcpSatIDField("ABC"), "ABC");
}

TEST(DcpHeader, TwoDigitYear) {
  struct TCase {
    int twoDigits, current, full;
  };
  // Up to the year after the current one is this century (a message of the
  // first hours of January read on 31 December); later is the century before.
  for (const TCase& c : std::vector<TCase>{{26, 2026, 2026},
                                           {27, 2026, 2027},
                                           {28, 2026, 1928},
                                           {0, 2026, 2000},
                                           {99, 2026, 1999},
                                           {0, 2099, 2100},
                                           {99, 2099, 2099},
                                           {1, 2100, 2101},
                                           {2, 2100, 2002}}) {
    EXPECT_EQ(FullYearOfTwoDigits(c.twoDigits, c.current), c.full)
        << c.twoDigits << " in " << c.current;
  }
}

TEST(DcpHeader, ReadsTheFieldsOfARecord) {
  struct TCase {
    const char* name;
    std::string record;
    int freq;
    int modulation;
    std::string lengthText;
    bool eot;
    int parity;
    bool bufferEmpty;
    std::uint32_t actual;
  };
  const std::string h = Header("00024");
  const std::vector<TCase> cases = {
      {"plain", h + std::string(20, 'x'), 50, 60, "20", true, 0, false, 20},
      {"freq +A, modulation H", Put(Put(h, 23, "+A"), 25, "H") + "x", 500, 71, "20", true, 0, false,
       1},
      {"freq -3, modulation L", Put(Put(h, 23, "-3"), 25, "L") + "x", -150, 49, "20", true, 0,
       false, 1},
      {"modulation other", Put(h, 25, "Q"), 50, 0, "20", true, 0, false, 0},
      {"length 3", Put(h, 33, "00003"), 50, 60, "0", true, 0, false, 0},
      {"length 4", Put(h, 33, "00004"), 50, 60, "0", true, 0, false, 0},
      {"length with letter", Put(h, 33, "0x024"), 50, 60, "***", false, 0, false, 0},
      {"S with space at L-4", Put(Put(h, 20, "S"), 33, "00008") + "abc def", 50, 60, "4", true, 0,
       false, 7},
      {"S with letter at L-4", Put(Put(h, 20, "S"), 33, "00008") + "abcdefg", 50, 60, "4", false, 0,
       false, 7},
      // L - 4 beyond the data: no character there, so no EOT for "S".
      {"S beyond data", Put(Put(h, 20, "S"), 33, "00100") + "ab ", 50, 60, "96", false, 0, false,
       3},
      {"S with L below 5", Put(Put(h, 20, "S"), 33, "00002") + " ", 50, 60, "0", false, 0, false,
       1},
      {"G always EOT", Put(h, 20, "G") + "abcdefg", 50, 60, "20", true, 0, false, 7},
      {"parity", h + "a$b$c", 50, 60, "20", true, 2, false, 5},
      {"buffer empty", h + "xx DATA BUFFER EMPTY", 50, 60, "20", true, 0, true, 20},
      {"buffer empty wrong case", h + "xx Data Buffer Empty", 50, 60, "20", true, 0, false, 20},
  };
  for (const TCase& c : cases) {
    const TDcpMessage m = ReadDcpMessage(c.record, 2026, 0);
    EXPECT_TRUE(m.TimeValid) << c.name;
    EXPECT_EQ(m.FreqOffset(), c.freq) << c.name;
    EXPECT_EQ(m.ModulationValue(), c.modulation) << c.name;
    EXPECT_EQ(m.MessageLengthText(), c.lengthText) << c.name;
    EXPECT_EQ(m.Eot, c.eot) << c.name;
    EXPECT_EQ(m.Parity, c.parity) << c.name;
    EXPECT_EQ(m.BufferEmpty, c.bufferEmpty) << c.name;
    EXPECT_EQ(DcpActualLength(c.record), c.actual) << c.name;
  }
}

TEST(DcpHeader, TimeFieldsAndStamp) {
  // Day 32 of 2026 is 1 February; 12:00:00 UTC with GMT 3 hours ahead.
  const TDcpMessage m = ReadDcpMessage(Header() + "data", 2026, 3);
  ASSERT_TRUE(m.TimeValid);
  EXPECT_EQ(m.SatID, "CE1234AB");
  EXPECT_EQ(m.TransmitTime, EncodeStamp(2026, 2, 1, 9, 0, 0));
  EXPECT_EQ(m.Channel, "045");
  EXPECT_EQ(m.SignalStrength, "45");
  EXPECT_EQ(m.FailureCode, 'G');
  EXPECT_EQ(m.DataQuality, 'N');
  EXPECT_EQ(m.Spacecraft, 'E');
  EXPECT_EQ(m.Data, "data");
  EXPECT_TRUE(m.HeaderValid);
  // A year 27 in 2026 is next year; 28 is 1928, before the stamps' epoch.
  EXPECT_EQ(ReadDcpMessage(Put(Header(), 9, "27"), 2026, 0).TransmitTime,
            EncodeStamp(2027, 2, 1, 12, 0, 0));
  const TDcpMessage old = ReadDcpMessage(Put(Header(), 9, "28"), 2026, 0);
  EXPECT_TRUE(old.TimeValid);
  int y = 0, mo = 0, d = 0, hh = 0, mi = 0, s = 0;
  DecodeStamp(old.TransmitTime, y, mo, d, hh, mi, s);
  EXPECT_EQ(y, 1928);
  EXPECT_EQ(mo, 2);
  // Unreadable time fields, a comma in the SatID, a header cut short.
  EXPECT_FALSE(ReadDcpMessage(Put(Header(), 14, "1x"), 2026, 0).TimeValid);
  EXPECT_FALSE(ReadDcpMessage(Put(Header(), 5, ",") + "x", 2026, 0).TimeValid);
  EXPECT_FALSE(ReadDcpMessage(Header().substr(0, 35), 2026, 0).HeaderValid);
}

}  // namespace
}  // namespace qv
