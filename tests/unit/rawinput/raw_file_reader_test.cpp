/*
 * Exercises RawFileReader, which opens a RAW file at a stored position and skips the preamble when
 * starting at zero. It hands out one whole record per ReadRecord call, while AtEnd() reports
 * whether another is available. Records are built with EncodeDcpRecord and EncodeDcpHeader, so
 * expected offsets follow from their sizes. The tests cover a file still being written (partial
 * last records, appended bytes, ReadCutShort for a record that will not finish) and damaged
 * lengths that force a search for the next trailer. Status messages go to a recording sink whose
 * Messages are inspected, and each test works in its own temporary directory.
 */
#include "rawinput/raw_file_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fakes/recording_status_sink.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A record from `satId` carrying `data`, with a length that matches it.
std::string Record(std::uint32_t satId, std::string_view data,
                   const std::array<unsigned char, 4>& trailer = kDcpTrailer) {
  // Fixed field values let the tests check that decoding returns what was encoded; only SatID,
  // data and trailer vary.
  TDCP_Hdr_Structure h;
  h.ChannelFreq = 402000000;
  h.FreqOffset = -120;
  h.CarrierLevel = 44.5f;
  h.BooleanFlags = 0x60;
  h.FrameSyncTimeDate = 25141;
  h.FrameSyncTimeMSDay = 3600000;
  // MessageLength counts 8 beyond the data, so empty data gives 8 and the trailer follows the
  // header directly.
  h.MessageLength = static_cast<std::uint16_t>(data.size() + 8);
  h.SatID = satId;
  return EncodeDcpRecord(h, data, trailer);
}

// A record header whose MessageLength cannot be right.
std::string DamagedHeader(std::uint16_t messageLength) {
  // Only the header bytes are produced. Callers append junk and a trailer to make a damaged
  // stretch the reader must skip.
  TDCP_Hdr_Structure h;
  h.MessageLength = messageLength;
  h.SatID = 0xDEAD;
  std::string bytes(kDcpHeaderSize, '\0');
  EncodeDcpHeader(h, reinterpret_cast<unsigned char*>(bytes.data()));
  return bytes;
}

// After Open at 0, Position() is 2 whatever these bytes hold, so the preamble is skipped by count.
const std::string kPreamble("\x01\x02", 2);
// The trailer the damaged-length tests place after junk; the reader resumes reading after it.
const std::string kTrailer("\x20\xBB\x53\xC6", 4);

struct TRead {
  TDCP_Hdr_Structure Header;
  std::string Data;
};

class RawFileReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The seed and test name make the directory distinct per test. Removing it first clears
    // anything left by an interrupted earlier run.
    dir_ = fs::temp_directory_path() /
           ("qv_raw_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& content) {
    fs::path p = dir_ / name;
    // Creates subdirectories such as L-000, which changes how long a preamble the reader skips.
    fs::create_directories(p.parent_path());
    // A truncating rewrite lets tests replace a file between opens to act as the receiver writing
    // more.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
    return p.string();
  }

  // Reads every whole record from the reader's position; a false AtEnd()
  // promises a record.
  std::vector<TRead> ReadAll() {
    std::vector<TRead> out;
    while (!reader_.AtEnd()) {
      TRead r;
      if (!reader_.ReadRecord(r.Header, r.Data)) {
        // The break stops a reader that wrongly promises records from looping forever.
        ADD_FAILURE() << "no record after AtEnd() said there is one";
        break;
      }
      out.push_back(r);
    }
    return out;
  }

  fs::path dir_;
  TRecordingStatusSink sink_;
  // reader_ takes sink_, which is declared first and so is constructed first; swapping the two
  // members would hand the reader an unconstructed sink.
  RawFileReader reader_{sink_};
};

TEST_F(RawFileReaderTest, ReadsRecordsBackToBack) {
  const std::string r1 = Record(0x12AB, "G45+1NN\xC1\xC2");
  const std::string r2 = Record(0xFF, "");  // MessageLength 8: trailer right after the header
  const std::string r3 = Record(0xCE344292, "x y", {0x20, 0xBB, 0x53, 0xC5});
  std::string path = Write("20261101.RAW", kPreamble + r1 + r2 + r3);

  ASSERT_TRUE(reader_.Open(path, 0));
  // Opening at 0 skips the 2-byte preamble.
  EXPECT_EQ(reader_.Position(), 2);
  TRead r;
  ASSERT_TRUE(reader_.ReadRecord(r.Header, r.Data));
  EXPECT_EQ(r.Header.SatIDText, "12AB");
  EXPECT_EQ(r.Header.MessageLength, 17);
  EXPECT_EQ(r.Header.FreqOffset, -120);
  EXPECT_EQ(r.Header.CarrierLevel, 44.5f);
  EXPECT_TRUE(r.Header.TrailerValid);
  // Bytes 0xC1 and 0xC2 arrive as A and B because the reader clears the top bit of each data byte
  // (0xC1 -> 0x41). MessageLength 17 is 9 data bytes + 8.
  EXPECT_EQ(r.Data, "G45+1NNAB");
  EXPECT_EQ(reader_.Position(), static_cast<std::int64_t>(2 + r1.size()));

  ASSERT_TRUE(reader_.ReadRecord(r.Header, r.Data));
  // SatIDText pads to at least four hex digits; 0xCE344292 keeps all eight.
  EXPECT_EQ(r.Header.SatIDText, "00FF");
  EXPECT_EQ(r.Data, "");
  EXPECT_TRUE(r.Header.TrailerValid);

  ASSERT_FALSE(reader_.AtEnd());
  ASSERT_TRUE(reader_.ReadRecord(r.Header, r.Data));
  EXPECT_EQ(r.Header.SatIDText, "CE344292");
  EXPECT_EQ(r.Data, "x y");
  EXPECT_FALSE(r.Header.TrailerValid);  // still read and handed on

  // After the last record AtEnd is true, ReadRecord fails without moving the position, and a clean
  // file produces no messages.
  EXPECT_TRUE(reader_.AtEnd());
  EXPECT_FALSE(reader_.ReadRecord(r.Header, r.Data));
  EXPECT_EQ(reader_.Position(), static_cast<std::int64_t>(2 + r1.size() + r2.size() + r3.size()));
  EXPECT_TRUE(sink_.Messages.empty());
}

TEST_F(RawFileReaderTest, PreambleOnlyFileHasNoRecord) {
  ASSERT_TRUE(reader_.Open(Write("a.RAW", kPreamble), 0));
  EXPECT_TRUE(reader_.AtEnd());
  EXPECT_EQ(reader_.Position(), 2);
  EXPECT_TRUE(ReadAll().empty());
}

TEST_F(RawFileReaderTest, LongPreambleOnlyWhenStartingAtZero) {
  // The 92-byte preamble is filled with bytes that would read as a record.
  std::string preamble = Record(0x1111, std::string(92 - 41, 'p'));
  ASSERT_EQ(preamble.size(), 92u);
  const std::string r1 = Record(0x2222, "first");
  const std::string r2 = Record(0x3333, "second");
  std::string path = Write("L-000/20261101.RAW", preamble + r1 + r2);

  ASSERT_TRUE(reader_.Open(path, 0));
  auto all = ReadAll();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].Header.SatIDText, "2222");

  // Resumed from a stored position: nothing is skipped.
  ASSERT_TRUE(reader_.Open(path, static_cast<std::int64_t>(92 + r1.size())));
  all = ReadAll();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Data, "second");
  EXPECT_TRUE(sink_.Messages.empty());
}

TEST_F(RawFileReaderTest, OpenFailures) {
  // A missing file reports Error 100. A 1-byte file is shorter than the 2-byte preamble and
  // reports Error 101. Both leave the reader closed and at end.
  EXPECT_FALSE(reader_.Open((dir_ / "missing.RAW").string(), 0));
  std::string shortFile = Write("short.RAW", "\x01");
  EXPECT_FALSE(reader_.Open(shortFile, 0));
  EXPECT_FALSE(reader_.IsOpen());
  EXPECT_TRUE(reader_.AtEnd());
  EXPECT_THAT(
      sink_.Messages,
      ::testing::ElementsAre("Error 100: Unable to open file " + (dir_ / "missing.RAW").string(),
                             "Error 101: Unable to read file " + shortFile));
}

TEST_F(RawFileReaderTest, ReadOnlyFileOpens) {
  std::string path = Write("ro.RAW", kPreamble + Record(0x42, "data"));
  // Open must succeed on a file without write permission.
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(reader_.Open(path, 0));
  EXPECT_EQ(ReadAll().size(), 1u);
  EXPECT_TRUE(sink_.Messages.empty());
}

TEST_F(RawFileReaderTest, StartBeyondTheEndReadsNothing) {
  // A stored position past the end is kept as it is, not clamped, and raises no message.
  ASSERT_TRUE(reader_.Open(Write("a.RAW", kPreamble + Record(1, "abc")), 500));
  EXPECT_TRUE(reader_.AtEnd());
  EXPECT_EQ(reader_.Position(), 500);
  EXPECT_TRUE(sink_.Messages.empty());
}

// The receiver may still be writing the last record: whatever byte the file
// ends at, only whole records are read, the position stays at the first byte
// of the incomplete one, and a later run from that position reads it whole.
TEST_F(RawFileReaderTest, RecordCutAtEveryByteIsLeftForTheNextRun) {
  const std::string r1 = Record(0xA1, "first message");
  const std::string r2 = Record(0xB2, std::string("second\xC1\x00 message", 17));
  const std::string full = kPreamble + r1 + r2;
  // Cuts run from just after the preamble to the whole file, so every byte of both records is
  // tried as the file's end.
  for (std::size_t cut = kPreamble.size(); cut <= full.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    std::string path = Write("cut.RAW", full.substr(0, cut));
    ASSERT_TRUE(reader_.Open(path, 0));
    auto first = ReadAll();
    // Example: r1 is 13 + 41 = 54 bytes, so cut 56 gives one whole record and position 56, while
    // cut 55 gives none and position 2.
    std::size_t whole = cut >= full.size() ? 2 : cut >= kPreamble.size() + r1.size() ? 1 : 0;
    ASSERT_EQ(first.size(), whole);
    std::int64_t expectedPos = whole == 0 ? 2 : whole == 1 ? 2 + r1.size() : full.size();
    EXPECT_EQ(reader_.Position(), expectedPos);
    std::int64_t stored = reader_.Position();
    // Closing and reopening at the stored position acts as a later run picking up where this one
    // stopped.
    reader_.Close();

    Write("cut.RAW", full);  // the receiver finished the file
    ASSERT_TRUE(reader_.Open(path, stored));
    auto rest = ReadAll();
    ASSERT_EQ(first.size() + rest.size(), 2u);
    first.insert(first.end(), rest.begin(), rest.end());
    EXPECT_EQ(first[0].Data, "first message");
    // The second run also clears the top bit (0xC1 -> 0x41), and the embedded zero byte survives.
    EXPECT_EQ(first[1].Data, std::string("second\x41\x00 message", 17));
    EXPECT_TRUE(first[1].Header.TrailerValid);
    EXPECT_EQ(reader_.Position(), static_cast<std::int64_t>(full.size()));
    reader_.Close();
  }
  EXPECT_TRUE(sink_.Messages.empty());
}

TEST_F(RawFileReaderTest, RecordCutShortForGoodIsReadAsFarAsItGoes) {
  const std::string r1 = Record(0xA1, "first message");
  const std::string r2 = Record(0xB2, "second message");
  const std::string full = kPreamble + r1 + r2;
  const std::size_t start = kPreamble.size() + r1.size();
  for (std::size_t cut = start + 1; cut < full.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    // held is the part of r2 already written; r2 is 14 + 41 = 55 bytes, so cuts leave 1 to 54
    // bytes.
    const std::size_t held = cut - start;
    std::string path = Write("cut.RAW", full.substr(0, cut));
    ASSERT_TRUE(reader_.Open(path, 0));
    EXPECT_EQ(ReadAll().size(), 1u);
    ASSERT_TRUE(reader_.AtEnd());
    // When AtEnd is true, HeldBytes reports the unread tail past Position().
    EXPECT_EQ(reader_.HeldBytes(), held);
    TRead r;
    const bool read = reader_.ReadCutShort(r.Header, r.Data);
    // ReadCutShort returns a record only once the whole header is present. Either way it consumes
    // the held bytes, moving to cut and leaving nothing held.
    EXPECT_EQ(read, held >= kDcpHeaderSize);
    EXPECT_EQ(reader_.Position(), static_cast<std::int64_t>(cut));
    EXPECT_TRUE(reader_.AtEnd());
    EXPECT_EQ(reader_.HeldBytes(), 0u);
    if (read) {
      EXPECT_EQ(r.Header.SatIDText, "00B2");
      // The data is whatever followed the header, and the trailer counts as invalid.
      EXPECT_EQ(r.Header.MessageLength, 22);  // as announced
      EXPECT_EQ(r.Data, std::string("second message").substr(0, held - kDcpHeaderSize));
      EXPECT_FALSE(r.Header.TrailerValid);
    }
    reader_.Close();
  }
  // A record that became whole meanwhile is read whole.
  std::string path = Write("cut.RAW", full.substr(0, start + 40));
  // Opened at r2's start with only 40 of its 55 bytes present.
  ASSERT_TRUE(reader_.Open(path, static_cast<std::int64_t>(start)));
  EXPECT_TRUE(reader_.AtEnd());
  Write("cut.RAW", full);
  TRead r;
  // r2 is complete by now, so ReadCutShort returns it whole with a valid trailer instead of
  // cutting it short.
  ASSERT_TRUE(reader_.ReadCutShort(r.Header, r.Data));
  EXPECT_EQ(r.Data, "second message");
  EXPECT_TRUE(r.Header.TrailerValid);
  EXPECT_EQ(reader_.Position(), static_cast<std::int64_t>(full.size()));
  EXPECT_TRUE(sink_.Messages.empty());
}

TEST_F(RawFileReaderTest, SeesWhatIsAppendedWhileOpen) {
  const std::string r1 = Record(1, "one");
  const std::string r2 = Record(2, "two");
  std::string path = Write("grow.RAW", kPreamble + r1 + r2.substr(0, 20));
  ASSERT_TRUE(reader_.Open(path, 0));
  EXPECT_EQ(ReadAll().size(), 1u);
  EXPECT_TRUE(reader_.AtEnd());
  // Bytes appended through another stream while the reader is open must be seen by the next AtEnd.
  std::ofstream(path, std::ios::binary | std::ios::app) << r2.substr(20);
  EXPECT_FALSE(reader_.AtEnd());
  auto rest = ReadAll();
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].Data, "two");
}

// A length outside 8..2056 is reported once with the file, the offset and
// the length, and reading goes on after the next record trailer.
TEST_F(RawFileReaderTest, DamagedLengthIsSkippedToTheNextTrailer) {
  // 0 and 7 lie below the smallest length 8; 2057 and 65535 lie above the largest, 2056.
  const std::uint16_t lengths[] = {0, 7, 2057, 65535};
  for (std::uint16_t length : lengths) {
    SCOPED_TRACE("MessageLength " + std::to_string(length));
    sink_.Messages.clear();
    const std::string before = Record(0x0A, "before");
    // The damaged stretch is a header, 4 junk bytes and a trailer; the reader skips all of it,
    // trailer included.
    const std::string damaged = DamagedHeader(length) + "junk" + kTrailer;
    const std::string after = Record(0x0B, "after");
    std::string path = Write("damaged.RAW", kPreamble + before + damaged + after);
    ASSERT_TRUE(reader_.Open(path, 0));
    auto all = ReadAll();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].Data, "before");
    EXPECT_EQ(all[1].Data, "after");
    EXPECT_EQ(reader_.Position(),
              static_cast<std::int64_t>(2 + before.size() + damaged.size() + after.size()));
    ASSERT_EQ(sink_.Messages.size(), 1u);
    const std::string& m = sink_.Messages[0];
    EXPECT_THAT(m, HasSubstr(path));
    // The offset is the damaged header's position, 2 + before.size(), and the skipped count covers
    // the whole damaged stretch.
    EXPECT_THAT(m, HasSubstr("offset " + std::to_string(2 + before.size())));
    EXPECT_THAT(m, HasSubstr("message length " + std::to_string(length)));
    EXPECT_THAT(m, HasSubstr("skipped " + std::to_string(damaged.size()) + " bytes"));
  }
}

TEST_F(RawFileReaderTest, DamagedLengthWithoutTrailerSkipsToTheEnd) {
  const std::string good = Record(0x0A, "good");
  // 3 is out of range and the 100 z bytes hold no trailer, so everything to the end is skipped and
  // the position lands at the end of the file.
  const std::string damaged = DamagedHeader(3) + std::string(100, 'z');
  std::string path = Write("d.RAW", kPreamble + good + damaged);
  ASSERT_TRUE(reader_.Open(path, 0));
  EXPECT_EQ(ReadAll().size(), 1u);
  EXPECT_TRUE(reader_.AtEnd());
  EXPECT_EQ(reader_.Position(), static_cast<std::int64_t>(2 + good.size() + damaged.size()));
  ASSERT_EQ(sink_.Messages.size(), 1u);
  EXPECT_THAT(sink_.Messages[0],
              HasSubstr("skipped " + std::to_string(damaged.size()) + " bytes to the end"));
}

// A long damaged stretch whose trailer straddles the reader's block boundary.
TEST_F(RawFileReaderTest, TrailerAcrossReadBlocksIsFound) {
  for (std::size_t trailerAt : {262141u, 262142u, 262143u, 262144u, 300000u}) {
    SCOPED_TRACE(trailerAt);
    sink_.Messages.clear();
    std::string damaged = DamagedHeader(9000);
    // The stretch starts at offset 2, so the padding puts the trailer at file offset trailerAt.
    // 262141 to 262143 place it across offset 262144, 262144 starts it there, and 300000 is well
    // past.
    damaged += std::string(trailerAt - 2 - damaged.size(), '\0') + kTrailer;
    const std::string after = Record(0x0B, "after");
    std::string path = Write("big.RAW", kPreamble + damaged + after);
    ASSERT_TRUE(reader_.Open(path, 0));
    auto all = ReadAll();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].Data, "after");
    ASSERT_EQ(sink_.Messages.size(), 1u);
    EXPECT_THAT(sink_.Messages[0], HasSubstr("skipped " + std::to_string(damaged.size())));
  }
}

TEST_F(RawFileReaderTest, HeaderTraceOnlyWhileTracing) {
  std::string path = Write("t.RAW", kPreamble + Record(0xFF, "abc") + Record(0x100, "d"));
  ASSERT_TRUE(reader_.Open(path, 0));
  TRead r;
  ASSERT_TRUE(reader_.ReadRecord(r.Header, r.Data));
  EXPECT_TRUE(sink_.Messages.empty());

  // Tracing is checked per record: switching it on between reads traces only the second record.
  sink_.TracingOn = true;
  ASSERT_TRUE(reader_.ReadRecord(r.Header, r.Data));
  // One message per header field, 17 in all, identical to HeaderTraceLines; SatID 0x100 prints as
  // 0100.
  ASSERT_EQ(sink_.Messages.size(), 17u);
  EXPECT_EQ(sink_.Messages, HeaderTraceLines(r.Header));
  EXPECT_EQ(sink_.Messages.front(), "SubSystemID - 0");
  EXPECT_EQ(sink_.Messages[5], "FreqOffset - -120");
  EXPECT_EQ(sink_.Messages[6], "CarrierLevel - 44.5");
  EXPECT_EQ(sink_.Messages.back(), "SatID - 0100");
}

}  // namespace
}  // namespace qv
