// The text helpers of the engine.
#include "base/text_utils.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

// AddDefaultPath puts dir in front only when the name has no '/' or '\\'. It adds '/' between them
// unless dir already ends in a separator, and an empty dir leaves the name unchanged.
TEST(TextUtils, DefaultPathAndExtension) {
  struct TCase {
    const char* name;
    const char* dir;
    const char* expected;
  };
  const TCase paths[] = {
      {"a.raw", "/data", "/data/a.raw"},
      {"a.raw", "/data/", "/data/a.raw"},
      {"a.raw", "", "a.raw"},
      {"sub/a.raw", "/data", "sub/a.raw"},
      {"sub\\a.raw", "/data", "sub\\a.raw"},
      {"a.raw", "C:\\data\\", "C:\\data\\a.raw"},
  };
  for (const TCase& c : paths) {
    std::string name = c.name;
    EXPECT_EQ(AddDefaultPath(name, c.dir), c.expected) << c.name << " " << c.dir;
  }
  const TCase exts[] = {
      {"table", ".TBL", "table.TBL"},
      {"table.txt", ".TBL", "table.txt"},
      {"table", "", "table"},
      {"dir.d/table", ".TBL", "dir.d/table"},  // any '.' counts
  };
  for (const TCase& c : exts) {
    std::string name = c.name;
    EXPECT_EQ(AddDefaultExt(name, c.dir), c.expected) << c.name;
  }
}

// Only the trailing run of the given character is removed, so "a0b00" with '0' keeps "a0b".
TEST(TextUtils, TrimTrailingChar) {
  struct TCase {
    const char* text;
    char c;
    const char* expected;
  };
  const TCase cases[] = {
      {"abc   ", ' ', "abc"}, {"   ", ' ', ""},  {"", ' ', ""},
      {"a0b00", '0', "a0b"},  {"ab", 'x', "ab"},
  };
  for (const TCase& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(TrimTrailingChar(text, c.c), c.expected);
  }
}

// Control bytes such as NUL, 0x1F, tab, CR and LF, and spaces, are stripped from both ends only.
// The byte 0xA0 counts as text.
TEST(TextUtils, TrimText) {
  struct TCase {
    std::string text;
    std::string expected;
  };
  const TCase cases[] = {
      {"  /srv/raw/200403151200.RAW  ", "/srv/raw/200403151200.RAW"},
      {"\t/srv/raw/a.RAW\r\n", "/srv/raw/a.RAW"},      // a pasted line
      {"/srv/my raw/a b.RAW", "/srv/my raw/a b.RAW"},  // blanks inside stay
      {std::string("\0a\x1f", 3), "a"},
      {"\x7f"
       "a\x7f",
       "\x7f"
       "a\x7f"},                                           // DEL is no blank
      {"\xc3\xa9t\xc3\xa9.RAW", "\xc3\xa9t\xc3\xa9.RAW"},  // bytes above 127 stay
      {" \xa0 ", "\xa0"},
      {"   ", ""},
      {"", ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(TrimText(c.text), c.expected) << c.text;
}

// Positions are 1-based and 0 means not found. A start of 0 acts like 1 for CharPosFrom, and an
// empty pattern is never found by TextPosFrom.
TEST(TextUtils, Positions) {
  EXPECT_EQ(CharPosFrom(1, "a,b,c", ','), 2);
  EXPECT_EQ(CharPosFrom(2, "a,b,c", ','), 2);  // at or after start
  EXPECT_EQ(CharPosFrom(3, "a,b,c", ','), 4);
  EXPECT_EQ(CharPosFrom(5, "a,b,c", ','), 0);
  EXPECT_EQ(CharPosFrom(99, "a,b,c", ','), 0);
  EXPECT_EQ(CharPosFrom(0, "a,b,c", 'a'), 1);

  EXPECT_EQ(TextPosFrom(0, "abab", "ab"), 1);
  EXPECT_EQ(TextPosFrom(1, "abab", "ab"), 3);  // begins after start
  EXPECT_EQ(TextPosFrom(3, "abab", "ab"), 0);
  EXPECT_EQ(TextPosFrom(0, "abab", "x"), 0);
  EXPECT_EQ(TextPosFrom(0, "abab", ""), 0);
  EXPECT_EQ(TextPosFrom(100, "abab", "ab"), 0);
}

// A backslash followed by three characters is read as a decimal byte code, so "\\013\\010" gives
// CR and LF. A doubled backslash gives one backslash, and no code is read after it.
TEST(TextUtils, UnescapeText) {
  struct TCase {
    std::string text;
    std::string expected;
  };
  const TCase cases[] = {
      {"plain", "plain"},
      {"a\\\\b", "a\\b"},
      {"\\065\\066", "AB"},
      {"x\\013\\010y", "x\r\ny"},
      {"\\000", std::string(1, '\0')},
      {"\\abc", std::string(1, '\0')},  // not a number
      {"\\12", "\\12"},                 // fewer than three characters follow
      {"end\\", "end\\"},
      {"\\255", "\xFF"},
      {"\\\\065", "\\065"},
  };
  for (const TCase& c : cases) EXPECT_EQ(UnescapeText(c.text), c.expected) << c.text;
}

// FieldIndex gives the 1-based place of the first comma-separated entry equal to the word,
// ignoring case, or 0 if there is none; CR and LF do not separate entries. FieldIndexAt reads the
// field at position, moves position past it and looks that field up, so three calls give 2, 1 and
// 0. An "N/A" field gives 0 and leaves position at 1.
TEST(TextUtils, FieldIndex) {
  EXPECT_TRUE(IsNotAvailable("N/A"));
  EXPECT_FALSE(IsNotAvailable("n/a"));
  EXPECT_FALSE(IsNotAvailable("N/A "));

  struct TCase {
    const char* word;
    const char* list;
    int expected;
  };
  const TCase cases[] = {
      {"b", "A,B,C", 2}, {"a", "A,B,A", 1}, {"", "A,,B", 2},    {"D", "A,B,C", 0},
      {"A", "", 0},      {"AB", "A,B", 0},  {"c", "A\r\nC", 0},
  };
  for (const TCase& c : cases) EXPECT_EQ(FieldIndex(c.word, c.list), c.expected) << c.word;

  int position = 1;
  EXPECT_EQ(FieldIndexAt("LOW,HIGH,x", position, "high,low"), 2);
  EXPECT_EQ(FieldIndexAt("LOW,HIGH,x", position, "high,low"), 1);
  EXPECT_EQ(FieldIndexAt("LOW,HIGH,x", position, "high,low"), 0);
  position = 1;
  EXPECT_EQ(FieldIndexAt("N/A", position, "N/A"), 0);
  EXPECT_EQ(position, 1);
}

}  // namespace
}  // namespace qv
