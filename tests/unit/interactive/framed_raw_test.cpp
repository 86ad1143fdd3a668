/*
 * Tests reading raw message files. The date comes from the file name, TFramedRawReader splits a
 * stream into frames, and ParseFramedMessage checks a frame's header lines and takes out the
 * satellite ID, day, hour, minute and text. MessageTypeAccepts filters the text by message type,
 * and TRawSearch combines these to step through one file's matches for a satellite ID, keeping
 * ResumeOffset between calls. Frame's second argument is day and hour and the file name supplies
 * year and month, so "1615" in a 200403 file is 16 March 2004 15:00.
 */
#include "interactive/framed_raw.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/stamp.h"
#include "interactive/raw_search.h"
#include "raw_fixture.h"

namespace qv {
namespace {

using test::Frame;
using test::TTempDir;

// Only the leading yyyymmddhhmm counts and anything after it is ignored. Each part is range
// checked, including days per month, so 29 February 2004 passes and 30 February fails.
TEST(RawFileDate, NamesAreScannedAndRangeChecked) {
  struct TCase {
    const char* name;
    bool ok;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0;
  } cases[] = {
      {"200403151200.RAW", true, 2004, 3, 15, 12, 0},
      {"202611010600", true, 2026, 11, 1, 6, 0},
      {"200402291159x.txt", true, 2004, 2, 29, 11, 59},
      {"report.txt", false},
      {"200413151200.RAW", false},  // month 13
      {"200403152500.RAW", false},  // hour 25
      {"200403151260.RAW", false},  // minute 60
      {"200402301200.RAW", false},  // 30 February
      {"200400151200.RAW", false},  // month 0
      {"2004-3151200.RAW", false},
      {"", false},
  };
  for (const auto& c : cases) {
    TRawFileDate d;
    EXPECT_EQ(ScanRawFileDate(c.name, d), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(d.Year, c.y) << c.name;
      EXPECT_EQ(d.Month, c.mo) << c.name;
      EXPECT_EQ(d.Day, c.d) << c.name;
      EXPECT_EQ(d.Hour, c.h) << c.name;
      EXPECT_EQ(d.Minute, c.mi) << c.name;
    }
  }
}

TEST(FramedMessage, HeaderLinesAreCheckedAndTheTrailerRemoved) {
  struct TCase {
    std::string body;
    TFrameFault fault;
  } cases[] = {
      {Frame("1A2B3C4D", "1512", "B1AAA").substr(1), TFrameFault::None},
      {"L1\r\nx2\r\nASR 1 151200\r\n1A2B3C4D\r\nB1\r\r\n\x03", TFrameFault::BadLine2},
      {"L1\r\n2\r\nAXR 1 151200\r\n1A2B3C4D\r\nB1\r\r\n\x03", TFrameFault::NotSR},
      {"L1\r\n2\r\nASR 1 152500\r\n1A2B3C4D\r\nB1\r\r\n\x03", TFrameFault::BadTime},
      {"L1\r\n2\r\nASR 1 -11200\r\n1A2B3C4D\r\nB1\r\r\n\x03", TFrameFault::BadTime},
      {"L1\r\n2\r\nASR 1\r\n1A2B3C4D\r\nB1\r\r\n\x03", TFrameFault::BadTime},
      {"L1\r\n\r\nASR 1 151200\r\n1A2B3C4D\r\nB1\x03", TFrameFault::MissingLine},
      {"L1\r\n2\r\nASR 1 151200", TFrameFault::MissingLine},
      {"", TFrameFault::MissingLine},
  };
  for (const auto& c : cases) {
    TFramedMessage m;
    EXPECT_EQ(ParseFramedMessage(c.body, m), c.fault) << c.body;
  }
  TFramedMessage m;
  ASSERT_EQ(ParseFramedMessage(Frame("1A2B3C4D", "1512", "B1AAA").substr(1), m), TFrameFault::None);
  EXPECT_EQ(m.Text, "B1AAA");
  EXPECT_EQ(m.SatID, "1A2B3C4D");
  // "1512" in the header gives day 15 and hour 12, with minute 0.
  EXPECT_EQ(m.Day, 15);
  EXPECT_EQ(m.Hour, 12);
  EXPECT_EQ(m.Minute, 0);
  // Without the usual trailer the ETX stays with the text.
  ASSERT_EQ(ParseFramedMessage("L\r\n1\r\nSR x 010203\r\nABCDEFGH\r\ntext\x03", m),
            TFrameFault::None);
  EXPECT_EQ(m.Text, "text\x03");
}

// Next reports a whole frame, a frame cut off by the file end or by the next frame, or the end;
// bytes outside frames are skipped.
TEST(FramedReader, SkipsNoiseAndReportsCutFrames) {
  const std::string good = Frame("1A2B3C4D", "0101", "B1A");
  struct TCase {
    std::string file;
    std::vector<TFramedRawReader::TResult> results;
  } cases[] = {
      {"noise" + good + "tail", {TFramedRawReader::TResult::Frame, TFramedRawReader::TResult::End}},
      // Cut by the end of the file: skipped, not read as the rest of the file.
      {good + "\x01L\r\n1\r\n",
       {TFramedRawReader::TResult::Frame, TFramedRawReader::TResult::Cut,
        TFramedRawReader::TResult::End}},
      // Cut by the next frame: that frame is still found.
      {"\x01L\r\n1\r\n" + good,
       {TFramedRawReader::TResult::Cut, TFramedRawReader::TResult::Frame,
        TFramedRawReader::TResult::End}},
      {"", {TFramedRawReader::TResult::End}},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.file);
    TFramedRawReader reader(in, 0);
    std::string body;
    for (const auto expected : c.results) EXPECT_EQ(reader.Next(body), expected);
  }
}

TEST(FramedReader, AFrameTooLongForTheDecoderIsSkippedWhole) {
  const std::string good = Frame("1A2B3C4D", "0101", "B1A");
  const std::string file = "\x01" + std::string(kMaxRawFrame + 10, 'x') + "\x03" + good;
  std::istringstream in(file);
  TFramedRawReader reader(in, 0);
  std::string body;
  EXPECT_EQ(reader.Next(body), TFramedRawReader::TResult::TooLong);
  EXPECT_EQ(reader.Next(body), TFramedRawReader::TResult::Frame);
  // The next frame starts after the \x01 byte, kMaxRawFrame + 10 filler bytes and the end byte,
  // that is at kMaxRawFrame + 12.
  EXPECT_EQ(reader.FrameOffset(), kMaxRawFrame + 12);
  TFramedMessage m;
  EXPECT_EQ(ParseFramedMessage(body, m), TFrameFault::None);
  EXPECT_EQ(m.Text, "B1A");
}

// Type 0 wants "B1" at the start, type 1 ":" and type 2 "7", each allowed one character later only
// with the 300-baud flag. Types 3 to 5 accept any text, even empty, and type 6 accepts none.
TEST(MessageType, SearchChecksTheTypesCharacter) {
  struct TCase {
    int type;
    const char* text;
    bool baud300;
    bool accepted;
  } cases[] = {
      {0, "B1A", false, true},     {0, "xB1", false, false},  {0, "xB1", true, true},
      {0, "B", false, false},      {1, ":HG 1", false, true}, {1, "x:HG", false, false},
      {1, "x:HG", true, true},     {2, "7abc", false, true},  {2, "a7bc", false, false},
      {2, "a7bc", true, true},     {2, "", false, false},     {3, "", false, true},
      {4, "anything", true, true}, {5, "x", false, true},     {6, "x", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MessageTypeAccepts(c.type, c.text, c.baud300), c.accepted)
        << c.type << " " << c.text << " " << c.baud300;
  }
}

// Each Find on the same search continues after the last match, so the first call returns the frame
// at offset 0 and the second the frame of the 16th.
TEST(RawSearch, SuccessiveFindsThenNothingThenFromTheTop) {
  TTempDir dir;
  const std::string path =
      dir.Write("200403151200.RAW",
                Frame("1A2B3C4D", "1512", "B1AAA") + Frame("99999999", "1513", "B1BBB") +
                    Frame("1a2b3c4d", "1514", "xCCC") + Frame("1A2B3C4D", "1615", "B1DDD"));
  TRawSearch search;
  TFoundMessage found;
  ASSERT_EQ(search.Find(path, "1A2B3C4D", 0, false, found), TSearchResult::Found);
  EXPECT_EQ(found.Frame.Text, "B1AAA");
  EXPECT_EQ(found.Time, EncodeStamp(2004, 3, 15, 12, 0, 0));
  EXPECT_EQ(found.Offset, 0u);
  ASSERT_EQ(search.Find(path, "1A2B3C4D", 0, false, found), TSearchResult::Found);
  EXPECT_EQ(found.Frame.Text, "B1DDD");  // the other station and the wrong type are passed
  EXPECT_EQ(found.Time, EncodeStamp(2004, 3, 16, 15, 0, 0));
  EXPECT_EQ(search.Find(path, "1A2B3C4D", 0, false, found), TSearchResult::NoMoreData);
  // After the last match the search reports NoMoreData and resets ResumeOffset to 0, so the next
  // Find starts again at the top.
  EXPECT_EQ(search.ResumeOffset, 0u);
  ASSERT_EQ(search.Find(path, "1A2B3C4D", 0, false, found), TSearchResult::Found);
  EXPECT_EQ(found.Frame.Text, "B1AAA");

  // A file with trailing bytes after the last match ends with "not found"
  // and starts again from the top.
  const std::string path2 =
      dir.Write("200403151200.txt", Frame("1A2B3C4D", "1512", "B1AAA") + "zz");
  TRawSearch s2;
  ASSERT_EQ(s2.Find(path2, "1A2B3C4D", 0, false, found), TSearchResult::Found);
  EXPECT_EQ(s2.Find(path2, "1A2B3C4D", 0, false, found), TSearchResult::NotFound);
  EXPECT_EQ(s2.ResumeOffset, 0u);
  EXPECT_EQ(SearchResultText(TSearchResult::NotFound, path2), "No raw messages found");
}

TEST(RawSearch, FileProblemsGiveTheirMessages) {
  TTempDir dir;
  const std::string bad = dir.Write("report.txt", Frame("1A2B3C4D", "1512", "B1AAA"));
  TRawSearch search;
  TFoundMessage found;
  // A name without a leading date is refused even though the frame inside would match.
  EXPECT_EQ(search.Find(bad, "1A2B3C4D", 0, false, found), TSearchResult::BadFileName);
  EXPECT_EQ(SearchResultText(TSearchResult::BadFileName, bad),
            "Filename does not contain date time format - yyyymmddhhmm.");
  const std::string missing = dir.Path() + "/200403151200.RAW";
  // A path with a proper name that does not exist gives FileMissing, whose text is the path
  // followed by " does not exist".
  EXPECT_EQ(search.Find(missing, "1A2B3C4D", 0, false, found), TSearchResult::FileMissing);
  EXPECT_EQ(SearchResultText(TSearchResult::FileMissing, missing), missing + " does not exist");
  // A day that the file's month does not have skips the message.
  const std::string feb = dir.Write("200402011200.RAW", Frame("1A2B3C4D", "3012", "B1AAA"));
  EXPECT_EQ(search.Find(feb, "1A2B3C4D", 0, false, found), TSearchResult::NotFound);
}

}  // namespace
}  // namespace qv
