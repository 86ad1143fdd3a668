/*
 * Tests the case-insensitive wildcard matcher and the directory lister that uses it. MaskMatches
 * is checked against a table of name and mask pairs, plus one long input that does not match.
 * TDirectoryLister::ListFiles runs against a temporary directory holding files, a directory, a
 * pipe and symbolic links. The fixture makes that directory fresh before each test and removes it
 * afterwards, so no entries carry over from one test to the next.
 */
#include "platform/directory_listing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qv {
namespace {

namespace fs = std::filesystem;

// '*' takes any run of characters, including none, and '?' takes exactly one. So ".RAW" matches
// "*.RAW" but "RAW" does not, and "day10" fails "day?.RAW" because '?' covers only one of the two
// digits.
TEST(MaskMatches, WildcardsIgnoringCase) {
  struct TCase {
    const char* name;
    const char* mask;
    bool matches;
  };
  const TCase cases[] = {
      {"20261102.RAW", "*.RAW", true},
      {"20261102.raw", "*.RAW", true},
      {"20261102.RAW.bak", "*.RAW", false},
      {"x.RAWX", "*.RAW", false},
      {"RAW", "*.RAW", false},
      {".RAW", "*.RAW", true},
      {"a.b.RAW", "*.RAW", true},
      {"day1.raw", "day?.RAW", true},
      {"day10.raw", "day?.RAW", false},
      {"anything", "*.*", true},
      {"noext", "*.", true},
      {"with.ext", "*.", false},
      {"abc", "a*b*c*", true},
      {"aXbYc", "a*b*c", true},
      {"aXbYcZ", "a*b*c", false},
      {"", "*", true},
      {"", "?", false},
      {"\xC4.RAW", "\xE4.RAW", false},  // only ASCII letters fold
  };
  for (const TCase& c : cases) {
    // The streamed name and mask show which row failed.
    EXPECT_EQ(MaskMatches(c.name, c.mask), c.matches) << c.name << " ~ " << c.mask;
  }
  // Many stars against a long name that does not match stay linear.
  EXPECT_FALSE(MaskMatches(std::string(5000, 'a'), std::string(200, '*') + "b"));
}

class DirectoryListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test binaries that run at the same time out of each other's directory,
    // and remove_all clears a directory left behind by an earlier run.
    dir_ = fs::temp_directory_path() / ("qv_listing_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Touch(const std::string& name) { std::ofstream(dir_ / name) << "x"; }
  // The trailing "/" is optional for the lister: the "*.dat" check passes the bare path and
  // another test passes the empty string.
  std::string Dir() const { return dir_.string() + "/"; }
  fs::path dir_;
  TDirectoryLister lister_;
};

TEST_F(DirectoryListingTest, OrdinaryFilesOnlyInNameOrderIgnoringCase) {
  for (const char* name : {"b.raw", "B.RAW", "a.RAW", "C.Raw", ".hidden.RAW", "d.DAT"}) Touch(name);
  fs::create_directories(dir_ / "dir.RAW");
  ASSERT_EQ(::mkfifo((dir_ / "pipe.RAW").c_str(), 0600), 0);
  fs::create_symlink(dir_ / "a.RAW", dir_ / "link.RAW");
  fs::create_symlink(dir_ / "dir.RAW", dir_ / "dirlink.RAW");
  fs::create_symlink(dir_ / "gone", dir_ / "dangling.RAW");
  // Only regular files and links that reach a regular file are listed. The directory, the pipe,
  // the link to a directory, the dangling link and ".hidden.RAW" are all left out. Names sort
  // without regard to case, and "B.RAW" comes before "b.raw" when only case differs.
  EXPECT_EQ(lister_.ListFiles(Dir(), "*.RAW"),
            (std::vector<std::string>{"a.RAW", "B.RAW", "b.raw", "C.Raw", "link.RAW"}));
  EXPECT_EQ(lister_.ListFiles(dir_.string(), "*.dat"), (std::vector<std::string>{"d.DAT"}));
  EXPECT_EQ(lister_.ListFiles(Dir(), "c.raw"), (std::vector<std::string>{"C.Raw"}));
}

TEST_F(DirectoryListingTest, MissingOrUnreadableDirectoriesListNothing) {
  Touch("a.RAW");
  EXPECT_TRUE(lister_.ListFiles(Dir() + "nowhere/", "*.RAW").empty());
  EXPECT_TRUE(lister_.ListFiles(Dir() + "a.RAW/", "*.RAW").empty());
  EXPECT_TRUE(lister_.ListFiles(Dir(), "*.NONE").empty());
  // Root bypasses directory permissions, so this case runs only for other users. owner_write alone
  // takes away read and search rights, and restoring owner_all lets TearDown delete the directory.
  if (::geteuid() != 0) {
    fs::permissions(dir_, fs::perms::owner_write);
    EXPECT_TRUE(lister_.ListFiles(Dir(), "*.RAW").empty());
    fs::permissions(dir_, fs::perms::owner_all);
  }
}

TEST_F(DirectoryListingTest, TheEmptyDirectoryIsTheWorkingDirectory) {
  Touch("w.RAW");
  const fs::path before = fs::current_path();
  // The previous working directory is restored before the check, so a failure does not leave the
  // process in a directory that TearDown removes.
  fs::current_path(dir_);
  const std::vector<std::string> names = lister_.ListFiles("", "*.RAW");
  fs::current_path(before);
  EXPECT_EQ(names, (std::vector<std::string>{"w.RAW"}));
}

}  // namespace
}  // namespace qv
