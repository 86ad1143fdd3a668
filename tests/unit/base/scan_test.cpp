// The scanning direction of the engine: fields, numbers, date/time,
// keywords, skips, strict mode and positions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/stamp.h"

namespace qv {
namespace {

// Walks a comma list with %P, as a caller would: each call reads one field and moves the 1-based
// position past it and its comma. The loop ends once the position passes the end or a call does
// not move it.
std::vector<std::string> WalkFields(std::string_view list) {
  std::vector<std::string> fields;
  int position = 1;
  std::string field;
  while (position <= static_cast<int>(list.size())) {
    const int before = position;
    EXPECT_TRUE(ScanTextAt(list, position, "%P", {&field}));
    fields.push_back(field);
    // A call that reads nothing leaves the position where it was; without this break the walk
    // would repeat the same empty read forever.
    if (position == before) break;
  }
  return fields;
}

// Empty fields between commas are kept, as in A,B,,C. After a field the position is past its
// comma, so it is 3 after A in A,B, and one past the end after B.
TEST(ScanText, CommaFieldWalk) {
  using V = std::vector<std::string>;
  EXPECT_EQ(WalkFields("A,B,,C"), (V{"A", "B", "", "C"}));
  EXPECT_EQ(WalkFields("A,B"), (V{"A", "B"}));
  EXPECT_EQ(WalkFields("one field"), (V{"one field"}));
  EXPECT_EQ(WalkFields(""), V{});
  // A trailing comma ends the walk: the position passes the end.
  EXPECT_EQ(WalkFields("A,"), (V{"A"}));

  int position = 1;
  std::string field;
  EXPECT_TRUE(ScanTextAt("A,B", position, "%P", {&field}));
  EXPECT_EQ(field, "A");
  EXPECT_EQ(position, 3);
  EXPECT_TRUE(ScanTextAt("A,B", position, "%P", {&field}));
  EXPECT_EQ(field, "B");
  EXPECT_EQ(position, 4);
}

// %p ends at a comma, CR, LF, NUL or the end, and leaves the position on the terminator, so the
// caller decides what follows.
TEST(ScanText, LowerCasePStopsAtTerminatorWithoutConsumingIt) {
  for (const char* input : {"ab,c", "ab\rc", "ab\nc", "ab"}) {
    int position = 1;
    std::string field;
    EXPECT_TRUE(ScanTextAt(input, position, "%p", {&field})) << input;
    EXPECT_EQ(field, "ab") << input;
    EXPECT_EQ(position, 3) << input;
  }
  const std::string withNul("ab\0c", 4);
  std::string field;
  EXPECT_TRUE(ScanText(withNul, "%p", {&field}));
  EXPECT_EQ(field, "ab");
  // The width is the most characters taken; an upper-case letter then
  // skips the rest of the field.
  int position = 1;
  EXPECT_TRUE(ScanTextAt("ABCDEFG,H", position, "%3P", {&field}));
  EXPECT_EQ(field, "ABC");
  // Position 9 is the H: DEFG and the comma were skipped.
  EXPECT_EQ(position, 9);
  // A field that ends at a line end is not left: the walk must stop there.
  position = 1;
  EXPECT_TRUE(ScanTextAt("A\r\nB", position, "%P", {&field}));
  // Position 2 is the CR, so WalkFields would stop there rather than read B.
  EXPECT_EQ(position, 2);
}

// %s takes text up to the literal that follows it in the format, passing commas and line ends;
// with nothing after it, it runs to the end of the input.
TEST(ScanText, SplitWithS) {
  std::string a, b, c;
  EXPECT_TRUE(ScanText("STATION.SENSOR", "%s.%P", {&a, &b}));
  EXPECT_EQ(a, "STATION");
  EXPECT_EQ(b, "SENSOR");

  EXPECT_TRUE(ScanText("A:B:C", "%s:%s:%s", {&a, &b, &c}));
  EXPECT_EQ(a, "A");
  EXPECT_EQ(b, "B");
  EXPECT_EQ(c, "C");

  // The last %s runs to the end of the input, line ends and commas included.
  EXPECT_TRUE(ScanText("A:B,x\r\ny", "%s:%s", {&a, &b}));
  EXPECT_EQ(b, "B,x\r\ny");

  // No terminator: the text runs to the end and the rest reads empty.
  EXPECT_TRUE(ScanText("abc", "%s.%P", {&a, &b}));
  EXPECT_EQ(a, "abc");
  EXPECT_EQ(b, "");

  // CR and LF do not stop %s followed by a terminator.
  EXPECT_TRUE(ScanText("a\r\nb.c", "%s.%p", {&a, &b}));
  EXPECT_EQ(a, "a\r\nb");
  EXPECT_EQ(b, "c");

  // With a width: at most that many characters; a terminator there is consumed.
  int position = 1;
  // Position 5 is the d: the width ended the text at abc and the dot after it was matched.
  EXPECT_TRUE(ScanTextAt("abc.def", position, "%3s.", {&a}));
  EXPECT_EQ(a, "abc");
  EXPECT_EQ(position, 5);
  position = 1;
  // Here the width stops at ab and the scan still returns true, with the position left on the c.
  EXPECT_TRUE(ScanTextAt("abcdef", position, "%2s.", {&a}));
  EXPECT_EQ(a, "ab");
  EXPECT_EQ(position, 3);
}

TEST(ScanText, Integers) {
  struct TCase {
    const char* input;
    const char* format;
    bool ok;
    std::int32_t value;
    int position;
  };
  // %i accepts an optional sign and then digits only, so a leading space fails. A failure writes
  // 0. With no digits the position stays at 1, while an overflow still passes all the digits:
  // 2147483648 leaves position 11. A width limits the digits taken, so 12345 with %3i gives 123 at
  // position 4.
  const TCase cases[] = {
      {"12", "%i", true, 12, 3},
      {"-12", "%i", true, -12, 4},
      {"+7x", "%i", true, 7, 3},
      {"2147483647", "%i", true, 2147483647, 11},
      {"-2147483648", "%l", true, std::numeric_limits<std::int32_t>::min(), 12},
      {"2147483648", "%i", false, 0, 11},
      {"abc", "%i", false, 0, 1},
      {"-", "%i", false, 0, 1},
      {"", "%i", false, 0, 1},
      {"12345", "%3i", true, 123, 4},
      {" 5", "%i", false, 0, 1},
  };
  for (const TCase& c : cases) {
    std::int32_t v = -99;
    int position = 1;
    EXPECT_EQ(ScanTextAt(c.input, position, c.format, {&v}), c.ok) << c.input;
    EXPECT_EQ(v, c.value) << c.input;
    EXPECT_EQ(position, c.position) << c.input;
  }
}

TEST(ScanText, Words) {
  struct TCase {
    const char* input;
    bool ok;
    std::uint16_t value;
  };
  // %w reads an unsigned 16-bit value: no sign at all, leading zeros allowed, and anything above
  // 65535, however many digits it has, fails with 0 written.
  const TCase cases[] = {
      {"12", true, 12},
      {"0", true, 0},
      {"65535", true, 65535},
      {"65536", false, 0},
      {"70000", false, 0},
      {"-3", false, 0},
      {"+3", false, 0},
      {"", false, 0},
      {"0000000000012", true, 12},
      {"99999999999999999999", false, 0},
  };
  for (const TCase& c : cases) {
    std::uint16_t v = 77;
    EXPECT_EQ(ScanText(c.input, "%w", {&v}), c.ok) << c.input;
    EXPECT_EQ(v, c.value) << c.input;
  }
  std::uint16_t parts[6] = {};
  std::string rest;
  // Widths split a packed digit run into 2006, 03, 07, 14 and 05, and %p takes what is left.
  EXPECT_TRUE(ScanText("200603071405ABC", "%4w%2w%2w%2w%2w%p",
                       {&parts[0], &parts[1], &parts[2], &parts[3], &parts[4], &rest}));
  EXPECT_EQ(parts[0], 2006);
  EXPECT_EQ(parts[1], 3);
  EXPECT_EQ(parts[2], 7);
  EXPECT_EQ(parts[3], 14);
  EXPECT_EQ(parts[4], 5);
  EXPECT_EQ(rest, "ABC");
}

TEST(ScanText, Reals) {
  struct TCase {
    const char* input;
    const char* format;
    bool ok;
    double value;
    int position;
  };
  // An exponent is read only when digits follow it and its optional sign; otherwise the e is left
  // unread, as with 2e at position 2. inf and nan are not numbers here, and an overflowing
  // exponent fails after consuming the whole text, position 6.
  const TCase cases[] = {
      {"1.5", "%x", true, 1.5, 4},      {"-0.25", "%x", true, -0.25, 6},
      {"+3", "%x", true, 3, 3},         {".5", "%x", true, 0.5, 3},
      {"5.", "%x", true, 5, 3},         {"1e3", "%x", true, 1000, 4},
      {"1.5E-2", "%x", true, 0.015, 7}, {"2e", "%x", true, 2, 2},  // an exponent needs digits
      {"2e+x", "%x", true, 2, 2},       {"12.75", "%3x", true, 12.0, 4},  // width cuts the number
      {".", "%x", false, 0, 1},         {"-", "%x", false, 0, 1},
      {"abc", "%x", false, 0, 1},       {"inf", "%x", false, 0, 1},
      {"nan", "%x", false, 0, 1},       {"1e999", "%x", false, 0, 6},
      {"", "%x", false, 0, 1},
  };
  for (const TCase& c : cases) {
    double v = -99;
    int position = 1;
    EXPECT_EQ(ScanTextAt(c.input, position, c.format, {&v}), c.ok) << c.input;
    EXPECT_DOUBLE_EQ(v, c.value) << c.input;
    EXPECT_EQ(position, c.position) << c.input;
  }
  // %X reads comma fields; a space after the comma means the second field does not start with a
  // number, so the scan fails.
  double a = 0, b = 0;
  EXPECT_TRUE(ScanText("1.5,20", "%X%X", {&a, &b}));
  EXPECT_EQ(a, 1.5);
  EXPECT_EQ(b, 20);
  EXPECT_FALSE(ScanText("1.5, 20", "%X%X", {&a, &b}));

  float f = 0;
  EXPECT_TRUE(ScanText("0.1", "%r", {&f}));
  EXPECT_EQ(f, 0.1F);
  EXPECT_FALSE(ScanText("1e39", "%r", {&f}));  // beyond a 4-byte real
}

TEST(ScanText, Thousandths) {
  struct TCase {
    const char* input;
    bool ok;
    std::int32_t value;
  };
  // %m reads a real as whole thousandths: what lies below a thousandth is dropped, so 0.0009 and
  // -0.0009 give 0. Yet 2.675, whose double lies just below, still gives exactly 2675. 3e9 fails
  // because its thousandths do not fit in 32 bits.
  const TCase cases[] = {
      {"1.001", true, 1001}, {"12.345", true, 12345}, {"-1.5", true, -1500}, {"0.0009", true, 0},
      {"-0.0009", true, 0},  {"2.675", true, 2675},   {"x", false, 0},       {"3e9", false, 0},
  };
  for (const TCase& c : cases) {
    std::int32_t v = 77;
    EXPECT_EQ(ScanText(c.input, "%m", {&v}), c.ok) << c.input;
    EXPECT_EQ(v, c.value) << c.input;
  }
}

TEST(ScanText, ExactRealMarksNotANumber) {
  float v = 0;
  int position = 1;
  EXPECT_TRUE(ScanTextAt("2.5,x", position, "%e", {&v}));
  EXPECT_EQ(v, 2.5F);
  EXPECT_EQ(position, 4);
  // %e must consume the whole field up to a terminator, so 1.5x fails. On failure the target's
  // bits are all set to ones, a NaN pattern that marks the value as not a number.
  for (const char* bad : {"", "abc", "1.5x", "--1", ",5"}) {
    v = 0;
    EXPECT_FALSE(ScanText(bad, "%e", {&v})) << bad;
    std::uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    EXPECT_EQ(bits, 0xFFFFFFFFu) << bad;
  }
}

TEST(ScanText, DateTime) {
  struct TCase {
    const char* input;
    bool ok;
    TStamp value;
  };
  // %j reads month/day/year and hours:minutes:seconds into seconds from 12/31/1984 midnight. A
  // date before 1985 keeps only its time of day, one digit per part is enough, and a missing time
  // or other separators fail.
  const TCase cases[] = {
      {"01/01/1985 00:00:01", true, 86401},
      {"1/1/1985 0:0:1", true, 86401},
      {"03/07/2006 14:05:00", true, 668441100},
      {"12/31/1984 10:00:00", true, 36000},  // before 1985: the time of day only
      {"01/01/0085 00:00:05", true, 5},      // a two-digit year is before 1985 too
      {"00/00/0000 00:00:00", true, 0},
      {"01/18/2053 03:14:07", true, 2147483647},
      {"01/18/2053 03:14:08", false, std::numeric_limits<std::int32_t>::min()},
      {"01/01/2100 00:00:00", false, -1136279296},  // beyond the stamp range
      {"", false, 0},
      {"01/01/1985", false, 0},
      {"01-01-1985 00:00:00", false, 0},
  };
  for (const TCase& c : cases) {
    TStamp v = 77;
    EXPECT_EQ(ScanText(c.input, "%j", {&v}), c.ok) << c.input;
    // Values are compared only for rows that succeed; what a failing date writes is not checked.
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.input;
    }
  }
  // %j then a field: the value string of an item.
  TStamp stamp = 0;
  std::string value;
  EXPECT_TRUE(ScanText("03/07/2006 14:05:00,12.5", "%J%P", {&stamp, &value}));
  EXPECT_EQ(stamp, 668441100);
  EXPECT_EQ(value, "12.5");
}

TEST(ScanText, DayNumbersAndTimes) {
  struct TDay {
    const char* input;
    bool ok;
    TDayNumber value;
  };
  // %d reads a date as a 16-bit day count, with 01/01/1985 as day 1, and fails where the count
  // would pass 65535.
  const TDay days[] = {
      {"01/01/1985", true, 1},     {"12/31/1984", true, 0},
      {"06/05/2164", true, 65535}, {"06/06/2164", false, 0},  // the 16-bit day number would wrap
      {"02/29/2004", true, 6999},  {"x", false, 0},
  };
  for (const TDay& c : days) {
    TDayNumber v = 77;
    EXPECT_EQ(ScanText(c.input, "%d", {&v}), c.ok) << c.input;
    EXPECT_EQ(v, c.value) << c.input;
  }
  struct TTime {
    const char* input;
    bool ok;
    std::int32_t value;
  };
  // %t reads signed hours:minutes:seconds into seconds; an incomplete 1:2 fails yet leaves the
  // 3720 seconds it read.
  const TTime times[] = {
      {"01:02:05", true, 3725},  {"-01:02:05", true, -3725}, {"+1:2:5", true, 3725},
      {"25:00:00", true, 90000}, {"1:2", false, 3720},       {"", false, 0},
  };
  for (const TTime& c : times) {
    std::int32_t v = 77;
    EXPECT_EQ(ScanText(c.input, "%t", {&v}), c.ok) << c.input;
    EXPECT_EQ(v, c.value) << c.input;
  }
}

TEST(ScanText, Booleans) {
  struct TCase {
    const char* input;
    bool ok;
    bool value;
    int position;
  };
  // %b matches a prefix against yes and no words, ignoring case, so Yesterday reads as yes with
  // the position at 4. BAD reads false like no, off and 0, while an unknown word fails at position
  // 1 and writes false.
  const TCase cases[] = {
      {"yes", true, true, 4},     {"Y", true, true, 2},    {"TRUE", true, true, 5},
      {"ok", true, true, 3},      {"On", true, true, 3},   {"1", true, true, 2},
      {"no", true, false, 3},     {"n", true, false, 2},   {"False", true, false, 6},
      {"BAD", true, false, 4},    {"off", true, false, 4}, {"0", true, false, 2},
      {"maybe", false, false, 1}, {"", false, false, 1},   {"Yesterday", true, true, 4},
  };
  for (const TCase& c : cases) {
    bool v = !c.value;
    int position = 1;
    EXPECT_EQ(ScanTextAt(c.input, position, "%b", {&v}), c.ok) << c.input;
    EXPECT_EQ(v, c.value) << c.input;
    EXPECT_EQ(position, c.position) << c.input;
  }
}

// %c at the end writes NUL and does not move the position. %n needs CR LF, so a lone LF fails. %_
// skips spaces, tabs and the hard space byte, and %? skips up to the literal that follows it,
// failing when that literal is absent.
TEST(ScanText, CharactersSkipsAndLineEnds) {
  unsigned char c = 'z';
  int position = 1;
  EXPECT_TRUE(ScanTextAt("AB", position, "%c%c%c", {&c, &c, &c}));
  EXPECT_EQ(c, 0);  // at the end: NUL, and the position stays at the end
  EXPECT_EQ(position, 3);

  std::string a, b;
  EXPECT_TRUE(ScanText("a\r\nb", "%p%n%p", {&a, &b}));
  EXPECT_EQ(b, "b");
  EXPECT_FALSE(ScanText("a\nb", "%p%n%p", {&a, &b}));

  EXPECT_TRUE(ScanText("  \t\xA0x", "%_%p", {&a}));
  EXPECT_EQ(a, "x");

  position = 1;
  EXPECT_TRUE(ScanTextAt("key=value", position, "%?=%p", {&a}));
  EXPECT_EQ(a, "value");
  EXPECT_FALSE(ScanText("key value", "%?=%p", {&a}));
}

TEST(ScanText, QuotedFields) {
  struct TCase {
    const char* input;
    std::string field;
    std::string next;
  };
  // %" reads a plain field up to the comma, or a quoted one up to its closing quote, dropping
  // anything between that quote and the comma (so "x" junk gives x); an unclosed quote runs to the
  // end of the input.
  const TCase cases[] = {
      {"\"a,b\",c", "a,b", "c"},  {"'say \"hi\"',c", "say \"hi\"", "c"},
      {"plain,c", "plain", "c"},  {"\"open,c", "open,c", ""},
      {"\"x\" junk,c", "x", "c"}, {",c", "", "c"},
  };
  for (const TCase& c : cases) {
    std::string field, next;
    EXPECT_TRUE(ScanText(c.input, "%\",%p", {&field, &next})) << c.input;
    EXPECT_EQ(field, c.field) << c.input;
    EXPECT_EQ(next, c.next) << c.input;
  }
  // The quoting of the "%\"" format letter reads back.
  for (const char* text : {"a,b", "a,\"b", "\"ab", "'ab", "ab"}) {
    std::string field;
    EXPECT_TRUE(ScanText(FormatText("%\"", {text}), "%\"", {&field}));
    EXPECT_EQ(field, text);
  }
}

// %v and %V keep the quotes and any commas between them, the quote being the literal after the
// letter. The lower-case letter leaves the position on the following comma, while the upper-case
// one passes it, here to the c at 7.
TEST(ScanText, QuotePairsKeepCommas) {
  std::string field;
  int position = 1;
  EXPECT_TRUE(ScanTextAt("\"a,b\",c", position, "%v\"", {&field}));
  EXPECT_EQ(field, "\"a,b\"");
  EXPECT_EQ(position, 6);  // the terminating comma is not consumed
  position = 1;
  EXPECT_TRUE(ScanTextAt("'a,b',c", position, "%V'", {&field}));
  EXPECT_EQ(field, "'a,b'");
  EXPECT_EQ(position, 7);
  // An unpaired quote runs to the line end.
  EXPECT_TRUE(ScanText("'a,b\r\nc", "%v'", {&field}));
  EXPECT_EQ(field, "'a,b");
}

// Strict mode is the default: a literal that does not match makes the result false, but later
// fields are still read. %[ turns strict mode off and %] turns it back on.
TEST(ScanText, LiteralsAndStrictMode) {
  std::int32_t v = 0;
  EXPECT_TRUE(ScanText("Y=5", "Y=%i", {&v}));
  EXPECT_FALSE(ScanText("X=5", "Y=%i", {&v}));
  EXPECT_EQ(v, 5);  // scanning goes on after the error
  v = 0;
  EXPECT_TRUE(ScanText("X=5", "%[Y=%i%]", {&v}));
  EXPECT_EQ(v, 5);
  // Strict mode back on: a later error counts again.
  EXPECT_FALSE(ScanText("X=5;", "%[Y=%]%i:", {&v}));
  // Letters compare ignoring case.
  EXPECT_TRUE(ScanText("key=1", "KEY=%i", {&v}));
  EXPECT_TRUE(ScanText("50%", "%i%%", {&v}));
  // An unknown letter is an error.
  EXPECT_FALSE(ScanText("a", "%z", {}));
  // With strict mode off, an unknown letter is no longer an error.
  EXPECT_TRUE(ScanText("a", "%[%z", {}));
}

TEST(ScanText, StarWidthAndPositions) {
  std::string field;
  int position = 1;
  // The star width comes from the argument before the target: 2 limits %p to ab.
  EXPECT_TRUE(ScanTextAt("abcdef", position, "%*p", {2, &field}));
  EXPECT_EQ(field, "ab");
  EXPECT_EQ(position, 3);
  // A position beyond the end reads nothing and stays at the end.
  position = 10;
  EXPECT_TRUE(ScanTextAt("abc", position, "%p", {&field}));
  EXPECT_EQ(field, "");
  EXPECT_EQ(position, 4);
  // Position 0 is read as the start of the input.
  position = 0;
  EXPECT_TRUE(ScanTextAt("abc", position, "%p", {&field}));
  EXPECT_EQ(field, "abc");
}

TEST(ScanText, MisuseWritesNothing) {
  // A Target of the wrong type or a missing argument is a programming
  // error: reported to the handler, nothing written, the scan false.
  static int reports = 0;
  reports = 0;
  // The counting handler replaces the current one and is restored at the end, so other tests keep
  // the previous handler.
  const TFormatMisuseHandler previous = SetFormatMisuseHandler([](const char*) { ++reports; });
  double d = 1.0;
  EXPECT_FALSE(ScanText("12", "%i", {&d}));
  EXPECT_EQ(d, 1.0);
  EXPECT_FALSE(ScanText("12", "%i", {}));
  std::string s = "keep";
  EXPECT_FALSE(ScanText("12", "%w", {&s}));
  EXPECT_EQ(s, "keep");
  EXPECT_EQ(FormatText("[%i|%x]", {"text"}), "[|]");
  // Five reports: the double given to %i, the missing argument, the string given to %w, and two
  // from the FormatText call whose only argument is text.
  EXPECT_EQ(reports, 5);
  SetFormatMisuseHandler(previous);
}

#ifndef NDEBUG
// In debug builds a misuse aborts, with a message naming the misuse or the missing argument.
TEST(ScanTextDeathTest, MisuseAbortsInDebugBuilds) {
  double d = 0;
  EXPECT_DEATH(ScanText("12", "%i", {&d}), "misuse");
  EXPECT_DEATH(FormatText("%i", {}), "missing argument");
}
#endif

}  // namespace
}  // namespace qv
