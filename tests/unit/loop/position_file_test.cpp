/*
 * Checks the position file kept beside a raw file: how its name comes from the raw path, how an
 * offset is written as ten right-justified characters and parsed back, and how TFileDesc reads,
 * writes and deletes it on disk. The pure functions are checked against tables of cases. The
 * fixture gives each test its own temporary directory, named by process id and test name, so no
 * file state carries from one test to the next. Every failed read is expected to return false and
 * set the offset to zero.
 */
#include "rawinput/position_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/atomic_file.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Whatever follows the last dot of the file name is replaced by POS, a leading dot included, as
// ".hidden" shows. A name without a dot gets ".POS" appended, and one already ending in .pos in
// either case keeps it and gets another ".POS".
TEST(PositionFileName, ReplacesTheExtensionIgnoringCase) {
  struct Case {
    const char* raw;
    const char* pos;
  };
  const Case cases[] = {
      {"/raw/DAY1.raw", "/raw/DAY1.POS"},
      {"/raw/20261101.RAW", "/raw/20261101.POS"},
      {"/raw/noext", "/raw/noext.POS"},
      {"/raw.d/noext", "/raw.d/noext.POS"},  // a dot in the directory is not an extension
      {"day.a.txt", "day.a.POS"},
      {"/raw/.hidden", "/raw/.POS"},
      // A raw file named like a position file keeps its own name.
      {"/raw/odd.POS", "/raw/odd.POS.POS"},
      {"/raw/odd.pos", "/raw/odd.pos.POS"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PositionFileNameOf(c.raw), c.pos) << c.raw;
    // TFileDesc must derive the same name as the free function, since both are checked against one
    // table.
    EXPECT_EQ(TFileDesc(c.raw).PosFileName, c.pos);
  }
}

// Worked: 1234 has four digits, so six blanks pad it to ten characters. An eleven-digit value is
// cut to its leading ten, so 12345678901 becomes 1234567890.
TEST(PositionText, TenBytesRightJustified) {
  EXPECT_EQ(PositionText(1234), "      1234");
  EXPECT_EQ(PositionText(0), "         0");
  EXPECT_EQ(PositionText(9999999999), "9999999999");
  // Longer texts keep their first ten characters.
  EXPECT_EQ(PositionText(12345678901), "1234567890");
}

// A text passes only if it is exactly ten bytes: leading blanks, at most one sign, then decimal
// digits to the end. A refused text sets the offset to zero.
TEST(ParsePositionText, AcceptsOnlyTenCharactersHoldingAWholeNumber) {
  struct Case {
    std::string text;
    bool ok;
    std::int64_t offset;
  };
  const Case cases[] = {
      {"      1234", true, 1234},
      {"0000000037", true, 37},
      {"        +5", true, 5},
      {"        -5", true, -5},
      {"9999999999", true, 9999999999},
      {"1234      ", false, 0},  // trailing blanks are not part of a number
      {"     12 34", false, 0},
      {"          ", false, 0},
      {"      12ab", false, 0},
      {"       0x1", false, 0},
      {"       +-1", false, 0},
      {"        - ", false, 0},
      {"      123", false, 0},  // nine bytes
      {"       1234\n", false, 0},
      {std::string("      12\0"
                   "4",
                   10),
       false, 0},
  };
  for (const Case& c : cases) {
    // Preset to -99 so the check shows the parser writes the offset both on success and on
    // refusal.
    std::int64_t offset = -99;
    EXPECT_EQ(ParsePositionText(c.text, offset), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(offset, c.offset) << '"' << c.text << '"';
  }
}

class PositionFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("qv_pos_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A directory left by an earlier run with the same process id and test name is removed first,
    // so each test starts empty.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // Owner rights are added back before removal in case a test narrowed them. Errors are
    // collected rather than thrown, so cleanup never fails a test.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  std::string Raw() const { return (dir_ / "DAY1.raw").string(); }
  std::string Pos() const { return (dir_ / "DAY1.POS").string(); }
  // Plants any bytes, damaged ones included, as the position file through WriteFileAtomically.
  void WritePos(const std::string& bytes) const { ASSERT_TRUE(WriteFileAtomically(Pos(), bytes)); }
  std::string ReadPos() const {
    std::string content;
    EXPECT_TRUE(ReadWholeFile(Pos(), content));
    return content;
  }

  fs::path dir_;
};

TEST_F(PositionFileTest, WriteThenReadGivesTheOffsetBack) {
  TFileDesc desc(Raw());
  ASSERT_TRUE(desc.WritePosition(725));
  EXPECT_EQ(ReadPos(), "       725");
  std::int64_t offset = 0;
  EXPECT_TRUE(desc.ReadPosition(offset));
  EXPECT_EQ(offset, 725);
  // Rewriting replaces the whole file: a shorter number leaves no old digits.
  ASSERT_TRUE(desc.WritePosition(2));
  EXPECT_EQ(ReadPos(), "         2");
  // No temporary files are left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// The file may be missing, nine bytes long, not numeric, empty or a number with an inner blank.
// Each reads as false with offset zero, and the file stays in place.
TEST_F(PositionFileTest, MissingOrDamagedPositionStartsAtZero) {
  TFileDesc desc(Raw());
  std::int64_t offset = 99;
  EXPECT_FALSE(desc.ReadPosition(offset));
  EXPECT_EQ(offset, 0);

  for (const std::string& bytes : {std::string("      725"), std::string("garbage!!!"),
                                   std::string(""), std::string("       7 5")}) {
    WritePos(bytes);
    offset = 99;
    EXPECT_FALSE(desc.ReadPosition(offset)) << bytes;
    EXPECT_EQ(offset, 0) << bytes;
    EXPECT_TRUE(fs::exists(Pos()));  // a damaged file is left for the next write
  }
}

// Bytes after the tenth, here a CR LF, are not looked at, so a ten-byte prefix that parses is
// enough.
TEST_F(PositionFileTest, OnlyTheFirstTenBytesCount) {
  WritePos("        37\r\n");
  std::int64_t offset = 0;
  EXPECT_TRUE(TFileDesc(Raw()).ReadPosition(offset));
  EXPECT_EQ(offset, 37);
}

// With IgnorePOS set, reading reports no position even though a valid file exists, and the file is
// deleted.
TEST_F(PositionFileTest, IgnorePosDeletesThePositionFile) {
  WritePos("       725");
  TFileDesc desc(Raw());
  desc.IgnorePOS = true;
  std::int64_t offset = 99;
  EXPECT_FALSE(desc.ReadPosition(offset));
  EXPECT_EQ(offset, 0);
  EXPECT_FALSE(fs::exists(Pos()));
}

// Reading needs only read permission: the file is made owner-read-only and still yields 725.
TEST_F(PositionFileTest, ReadOnlyPositionFileIsStillRead) {
  WritePos("       725");
  fs::permissions(Pos(), fs::perms::owner_read, fs::perm_options::replace);
  std::int64_t offset = 0;
  EXPECT_TRUE(TFileDesc(Raw()).ReadPosition(offset));
  EXPECT_EQ(offset, 725);
}

// A raw file in a missing directory cannot get a position file, and the directory is not created
// for it.
TEST_F(PositionFileTest, WriteFailureIsReportedAsFalse) {
  EXPECT_FALSE(TFileDesc((dir_ / "missing" / "DAY1.raw").string()).WritePosition(900));
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
  // A position path taken by a directory is left as it is, with nothing beside it.
  fs::create_directories(fs::path(Pos()) / "keep");
  EXPECT_FALSE(TFileDesc(Raw()).WritePosition(900));
  EXPECT_TRUE(fs::is_directory(fs::path(Pos()) / "keep"));
  // Only the directory named like the position file remains, so the failed write left no temporary
  // file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// A directory at the position path reads as no position, with offset zero.
TEST_F(PositionFileTest, PositionFileThatIsADirectoryIsNotAPosition) {
  fs::create_directories(Pos());
  std::int64_t offset = 99;
  EXPECT_FALSE(TFileDesc(Raw()).ReadPosition(offset));
  EXPECT_EQ(offset, 0);
}

}  // namespace
}  // namespace qv
