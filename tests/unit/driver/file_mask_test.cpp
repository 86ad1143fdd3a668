/*
 * Checks that FileMaskOf splits a path spec at its last slash into a directory, which keeps the
 * slash, and a file pattern. An empty name or a bare "*" becomes "*.RAW", and a name without an
 * extension gets ".RAW" added.
 */
#include <gtest/gtest.h>

#include "core/file_mask.h"

namespace qv {
namespace {

// The v1.2 case shows that the extension is looked for only after the last slash. A spec with no
// slash gets an empty directory.
TEST(FileMask, MissingNameAndExtensionDefaultToEveryRawFile) {
  struct TCase {
    const char* spec;
    const char* directory;
    const char* pattern;
  };
  const TCase cases[] = {
      {"/data/raw/", "/data/raw/", "*.RAW"},
      {"/data/raw/*", "/data/raw/", "*.RAW"},
      {"/data/raw/*.DAT", "/data/raw/", "*.DAT"},
      {"/data/raw/20261102", "/data/raw/", "20261102.RAW"},
      {"/data/raw/2026*.raw", "/data/raw/", "2026*.raw"},
      {"/data/v1.2/day", "/data/v1.2/", "day.RAW"},  // a dot in the directory is no extension
      {"*.txt", "", "*.txt"},
      {"", "", "*.RAW"},
      {"/", "/", "*.RAW"},
  };
  for (const TCase& c : cases) {
    const TFileMask mask = FileMaskOf(c.spec);
    EXPECT_EQ(mask.Directory, c.directory) << c.spec;
    EXPECT_EQ(mask.Pattern, c.pattern) << c.spec;
  }
}

}  // namespace
}  // namespace qv
