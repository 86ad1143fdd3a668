// The formatting direction of the engine: letters, widths, zero-fill,
// precision and trimming, the comma-field rule and the date/time letters.
#include "base/format.h"
#include "base/stamp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace qv {
namespace {

// One row of a formatting table: a name printed on failure, the format, its arguments in order and
// the exact text expected.
struct TFormatCase {
  const char* name;
  const char* format;
  std::vector<TFormatArg> args;
  std::string expected;
};

std::string Format(const TFormatCase& c) {
  // FormatText takes an initializer list; go through AppendFormat with
  // the arguments spelled out for up to three of them.
  const auto& a = c.args;
  switch (a.size()) {
    case 0:
      return FormatText(c.format, {});
    case 1:
      return FormatText(c.format, {a[0]});
    case 2:
      return FormatText(c.format, {a[0], a[1]});
    case 3:
      return FormatText(c.format, {a[0], a[1], a[2]});
    // Rows in these tables carry at most four arguments; any beyond the fourth would not be
    // passed.
    default:
      return FormatText(c.format, {a[0], a[1], a[2], a[3]});
  }
}

// Each row is checked with EXPECT_EQ, so one failing row does not stop the others, and the failure
// message names the row and its format.
void RunTable(const std::vector<TFormatCase>& cases) {
  for (const TFormatCase& c : cases) {
    EXPECT_EQ(Format(c), c.expected) << c.name << ": format \"" << c.format << "\"";
  }
}

// For text letters the width pads on the right and never shortens, except %f, which cuts to the
// width; a non-text argument writes nothing but is still padded.
TEST(FormatText, TextLettersPadButNeverCut) {
  RunTable({
      {"plain", "%p", {"x"}, "x"},
      {"padded on the right", "%5p|", {"ab"}, "ab   |"},
      {"never cut", "%1p", {"abc"}, "abc"},
      {"s like p", "[%4s]", {"ab"}, "[ab  ]"},
      {"std::string", "%p.%p", {std::string("ST"), std::string_view("SEN")}, "ST.SEN"},
      {"null text is empty", "<%p>", {static_cast<const char*>(nullptr)}, "<>"},
      {"non-text kind is empty", "<%3p>", {42}, "<   >"},
      {"f takes the first width characters", "%3f|", {"abcdef"}, "abc|"},
      {"f shorter text stays as is", "%5f|", {"ab"}, "ab|"},
      {"percent", "100%%", {}, "100%"},
      {"literal text only", "abc", {}, "abc"},
  });
}

// An upper-case letter puts a comma before its field unless it writes the first character of the
// target, so the comma depends on text already in the target and not only on this call's output.
TEST(FormatText, UpperCaseLettersWriteCommaFields) {
  RunTable({
      {"first field no comma", "%P", {"x"}, "x"},
      {"two fields", "%P,%p", {"a", "b"}, "a,b"},
      {"upper after text", "%p%P%P", {"a", "b", "c"}, "a,b,c"},
      {"upper integer", "%I%I", {1, 2}, "1,2"},
      {"meaningless upper letter still adds comma", "a%Q", {}, "a,"},
  });
  // AppendFormat both extends its target and returns it.
  std::string text = "x";
  EXPECT_EQ(AppendFormat(text, "%P", {"y"}), "x,y");
  EXPECT_EQ(text, "x,y");
  std::string empty;
  EXPECT_EQ(AppendFormat(empty, "%P", {"y"}), "y");
  std::string more = "head";
  EXPECT_EQ(AppendFormat(more, "%P,%p", {"a", "b"}), "head,a,b");
}

// Zero-fill puts the sign before the zeros, so -5 in width 5 is -0005; a star takes the width from
// the next argument and a negative one means no width. The uint32 maximum is written as signed -1.
// %c and %b behave as if only the low byte counts: 0x142 writes B and 0x100 is No.
TEST(FormatText, IntegersWidthsAndZeroFill) {
  RunTable({
      {"plain", "%i", {-42}, "-42"},
      {"l and w", "%l %w", {7, 65535}, "7 65535"},
      {"right justified", "[%5i]", {42}, "[   42]"},
      {"wider than width", "[%2i]", {12345}, "[12345]"},
      {"zero-fill", "%05i", {42}, "00042"},
      {"zero-fill negative moves sign", "%05i", {-5}, "-0005"},
      {"zero-fill two digits", "%02w", {7}, "07"},
      {"zero-fill exact width", "%04w", {2005}, "2005"},
      {"zero-fill after text", "%02w:%02w", {5, 123}, "05:123"},
      {"zero-fill only its field", "a %03i b", {-1}, "a -01 b"},
      {"star width", "[%*i]", {4, 7}, "[   7]"},
      {"star width zero-fill", "%0*i", {3, 7}, "007"},
      {"negative star width is none", "[%*i]", {-4, 7}, "[7]"},
      {"int32 minimum", "%i", {std::numeric_limits<std::int32_t>::min()}, "-2147483648"},
      {"uint32 wraps to signed", "%i", {std::uint32_t{4294967295u}}, "-1"},
      {"char letter", "%c%c", {'A', 0x142}, "AB"},
      {"bool", "%b/%b/%b", {true, false, 0x100}, "Yes/No/No"},
  });
}

// Rounding works on the exact binary value, so 1.005, stored just below, goes to 1.00, while the
// exact tie 0.125 goes to even, 0.12. Precisions above nine drop trailing zeros but keep one
// decimal. A value that rounds to zero loses its sign, and a NaN writes nothing, not even padding.
TEST(FormatText, RealsPrecisionRoundingAndTrimming) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  RunTable({
      {"default precision", "%x", {3.25}, "3.250000"},
      {"star precision", "%1.*x", {2, 3.14159}, "3.14"},
      {"precision zero", "%1.*x", {0, 3.14159}, "3"},
      {"digits precision", "%1.3x", {2.0}, "2.000"},
      {"width justified", "[%8.2x]", {-1.5}, "[   -1.50]"},
      {"zero-fill moves sign", "%08.2x", {-1.5}, "-0001.50"},
      {"trimming above nine", "%1.12x", {2.5}, "2.5"},
      {"trimming keeps one decimal", "%1.10x", {3.0}, "3.0"},
      {"trimming keeps inner zeros", "%1.10x", {1.0005}, "1.0005"},
      {"no trimming at nine", "%1.9x", {2.5}, "2.500000000"},
      {"round half up of exact value", "%1.2x", {1.005}, "1.00"},  // 1.005 is 1.00499999...
      {"tie to even", "%1.2x", {0.125}, "0.12"},
      {"tie to even up", "%1.2x", {0.375}, "0.38"},
      {"round up carries", "%1.2x", {9.999}, "10.00"},
      {"tiny negative has no sign", "%1.2x", {-0.001}, "0.00"},
      {"negative zero", "%1.1x", {-0.0}, "0.0"},
      {"nan writes nothing", "[%5.2x]", {nan}, "[]"},
      {"infinity", "%x|%x", {inf, -inf}, "INF|-INF"},
      {"integer argument to x", "%1.1x", {7}, "7.0"},
      {"long double", "%1.3x", {1.0L / 3.0L}, "0.333"},
      {"r like x", "%1.1r", {2.25}, "2.2"},
      {"m thousandths", "%1.3m", {12345}, "12.345"},
      {"m negative", "%1.1m", {-1500}, "-1.5"},
      {"huge value", "%1.0x", {1e20}, "100000000000000000000"},
  });
}

// Decimals of any real, at every precision, as the exact conversion of its
// binary value writes them (ties to even): decoded values, halves and
// quarters, tiny and huge values, both signs.
TEST(FormatText, RealsAtEveryPrecisionAreTheExactConversion) {
  // Builds the expected text: std::to_chars in fixed form gives the exact conversion, limited to
  // the nine decimals the formatter writes at most.
  auto exact = [](double v, int precision) {
    char buf[400];
    const int p = std::min(precision, 9);
    const char* end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, p).ptr;
    std::string text(buf, static_cast<std::size_t>(end - buf));
    // A result with no non-zero digit is written without its minus sign, e.g. -0.001 at two
    // decimals gives 0.00, and -0.0 gives 0.
    if (text.front() == '-' && text.find_first_of("123456789") == std::string::npos) {
      text.erase(0, 1);
    }
    // Above nine the text is trimmed of trailing zeros but keeps one after the point: 2.5 at
    // twelve gives 2.500000000, trimmed to 2.5, and 3.0 stays 3.0.
    if (precision > 9) {
      while (text.size() > 1 && text.back() == '0' && text[text.size() - 2] != '.') {
        text.pop_back();
      }
    }
    return text;
  };
  // Fixed values first: signed zeros, exact ties, the smallest subnormal, and large values where
  // neighbouring doubles lie far apart.
  std::vector<double> values = {0.0,
                                -0.0,
                                0.5,
                                1.5,
                                2.5,
                                -2.5,
                                0.125,
                                0.375,
                                1e-7,
                                5e-10,
                                4.9e-324,
                                1e15,
                                4503599627370495.5,
                                9007199254740993.0,
                                1e22};
  // A fixed seed, so every run checks the same 80000 random values after the fixed ones.
  std::mt19937_64 random(6);
  for (int i = 0; i < 20000; ++i) {
    const int k = static_cast<int>(random() % 200000) - 100000;
    values.push_back(k * 0.01 + 1.5);  // a decoded value with an equation
    values.push_back(k / 1000.0);      // values with few decimals
    values.push_back(k / 8.0);         // halves and eighths: ties
    // Shifting right by 11 keeps 53 random bits, a full double mantissa, which is then scaled by a
    // power of two from 2^-90 to 2^29.
    values.push_back(std::ldexp(static_cast<double>(random() >> 11),  // any bits, any size
                                static_cast<int>(random() % 120) - 90));
  }
  for (double v : values) {
    for (int precision = 0; precision <= 12; ++precision) {
      // Each value is also checked negated, so both signs are covered at all thirteen precisions.
      for (double w : {v, -v}) {
        ASSERT_EQ(FormatText("%1.*x", {precision, w}), exact(w, precision))
            << std::hexfloat << w << " at " << precision;
      }
    }
  }
}

TEST(FormatText, PointWithoutWidthIsNotAPrecision) {
  // "%." has no width, so "." is a letter without meaning: no argument is
  // used and "3x" is copied.
  EXPECT_EQ(FormatText("%.3x", {1.0}), "3x");
  // The same holds with a later letter: the only argument goes to %p, so the text is 3x then t.
  EXPECT_EQ(FormatText("%.3x%p", {"t"}), "3xt");
}

// %n writes CR LF and "% " a hard space byte; an unknown letter or a trailing % writes nothing and
// uses no argument. %" quotes the text when it holds a comma or starts with a quote, using the
// quote character the text does not hold.
TEST(FormatText, OtherLetters) {
  RunTable({
      {"crlf", "a%nb", {}, "a\r\nb"},
      {"hard space",
       "a% b",
       {},
       "a\xA0"
       "b"},
      {"unknown letter uses no argument", "%z%p", {"t"}, "t"},
      {"percent at end", "ab%", {}, "ab"},
      {"percent width at end", "ab%5", {}, "ab"},
      {"quote plain", "%\"", {"abc"}, "abc"},
      {"quote comma", "%\"", {"a,b"}, "\"a,b\""},
      {"quote comma and double quote", "%\"", {"a,\"b"}, "'a,\"b'"},
      {"quote leading double quote", "%\"", {"\"ab"}, "'\"ab'"},
      {"quote leading single quote", "%\"", {"'ab"}, "\"'ab\""},
      {"quote empty", "[%\"]", {""}, "[]"},
  });
}

// %j writes seconds counted from 12/31/1984 midnight, so 86400 is the next day, -1 falls before
// the zero and the int32 maximum is the last stamp. %t writes signed seconds as hours past 24 if
// needed. %d writes a day number from its low 16 bits, with day 1 being 01/01/1985.
TEST(FormatText, DateAndTimeLetters) {
  RunTable({
      {"stamp day one", "%j", {86400}, "01/01/1985 00:00:00"},
      {"stamp zero", "%j", {0}, "12/31/1984 00:00:00"},
      {"stamp example", "%j", {668441100}, "03/07/2006 14:05:00"},
      {"leap day", "%j", {EncodeStamp(2004, 2, 29, 23, 59, 59)}, "02/29/2004 23:59:59"},
      {"stamp before epoch", "%j", {-1}, "12/30/1984 23:59:59"},
      {"largest stamp", "%j", {std::numeric_limits<std::int32_t>::max()}, "01/18/2053 03:14:07"},
      {"time", "%t", {3725}, "01:02:05"},
      {"negative time", "%t", {-3725}, "-01:02:05"},
      {"hours beyond a day", "%t", {90000}, "25:00:00"},
      {"time of int32 minimum", "%t", {std::numeric_limits<std::int32_t>::min()}, "-596523:14:08"},
      {"day number", "%d", {1}, "01/01/1985"},
      {"day number low 16 bits", "%d", {0x10001}, "01/01/1985"},
      {"last day number", "%d", {65535}, "06/05/2164"},
      {"comma field of stamps", "%J%J", {0, 86400}, "12/31/1984 00:00:00,01/01/1985 00:00:00"},
  });
}

}  // namespace
}  // namespace qv
