/*
 * Checks Variant, a value tagged with a kind number. Its To... methods convert to a target type
 * with range checks and report failure through their return value, and ChangeType builds a Variant
 * of another kind. Equality, Items, Text and VariantDisplayText are checked last.
 */
#include "base/variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qv {
namespace {

// Each kind has its own number: 16-bit and 32-bit integers differ, and so do single and double,
// and a double and a date.
TEST(VariantKinds, PublishedTypeNumbers) {
  struct Case {
    Variant value;
    int type;
  };
  const Case cases[] = {
      {Variant(), 0},
      {Variant::Null(), 1},
      {Variant(std::int16_t{1}), 2},
      {Variant(std::int32_t{1}), 3},
      {Variant(1.5f), 4},
      {Variant(1.5), 5},
      {Variant::Date(1.5), 7},
      {Variant("x"), 8},
      {Variant(true), 11},
      {Variant(std::int8_t{1}), 16},
      {Variant(std::uint8_t{1}), 17},
      {Variant(std::uint16_t{1}), 18},
      {Variant(std::uint32_t{1}), 19},
      {Variant(std::int64_t{1}), 20},
      {Variant(std::uint64_t{1}), 21},
      {Variant(Variant::TArray{}), 0x200C},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value.Type(), c.type) << VariantDisplayText(c.value);
}

// Empty converts to 0 and true to -1, and reals are rounded. Strings may carry blanks, a sign, a
// fraction or an exponent and are then rounded, so "1.5" gives 2. Any other text in them, infinity
// and NaN all fail, and a failed call leaves out at 12345.
TEST(VariantConversion, ToInt32) {
  struct Case {
    Variant value;
    bool ok;
    std::int32_t expected;
  };
  const Case cases[] = {
      {Variant(), true, 0},
      {Variant(true), true, -1},
      {Variant(false), true, 0},
      {Variant(std::uint8_t{255}), true, 255},
      {Variant(std::int64_t{2147483647}), true, 2147483647},
      {Variant(std::int64_t{2147483648LL}), false, 0},
      {Variant(std::int64_t{-2147483648LL}), true, -2147483647 - 1},
      {Variant(std::int64_t{-2147483649LL}), false, 0},
      {Variant(std::uint64_t{4294967295u}), false, 0},
      {Variant(2.5), true, 2},  // halves round to even
      {Variant(3.5), true, 4},
      {Variant(-2.5), true, -2},
      {Variant(2.4999), true, 2},
      {Variant(1e300), false, 0},
      {Variant(std::numeric_limits<double>::quiet_NaN()), false, 0},
      {Variant(std::numeric_limits<double>::infinity()), false, 0},
      {Variant(" 42 "), true, 42},
      {Variant("+7"), true, 7},
      {Variant("-900"), true, -900},
      {Variant("1.5"), true, 2},
      {Variant("1e3"), true, 1000},
      {Variant("99999999999"), false, 0},
      {Variant("1e400"), false, 0},
      {Variant(""), false, 0},
      {Variant("abc"), false, 0},
      {Variant("12abc"), false, 0},
      {Variant("inf"), false, 0},
      {Variant("nan"), false, 0},
      {Variant("."), false, 0},
      {Variant("1e"), false, 0},
      {Variant::Null(), false, 0},
      {Variant(Variant::TArray{Variant(1)}), false, 0},
  };
  for (const Case& c : cases) {
    std::int32_t out = 12345;
    EXPECT_EQ(c.value.ToInt32(out), c.ok) << VariantDisplayText(c.value);
    EXPECT_EQ(out, c.ok ? c.expected : 12345) << VariantDisplayText(c.value);
  }
}

TEST(VariantConversion, NarrowWidthsCheckTheirRange) {
  std::int8_t i8 = 0;
  std::uint8_t u8 = 0;
  std::int16_t i16 = 0;
  std::uint16_t u16 = 0;
  std::uint32_t u32 = 0;
  EXPECT_TRUE(Variant(127).ToInt8(i8));
  EXPECT_FALSE(Variant(128).ToInt8(i8));
  EXPECT_TRUE(Variant(-128).ToInt8(i8));
  EXPECT_EQ(i8, -128);
  EXPECT_TRUE(Variant(255).ToUInt8(u8));
  EXPECT_EQ(u8, 255);
  EXPECT_FALSE(Variant(256).ToUInt8(u8));
  EXPECT_FALSE(Variant(-1).ToUInt8(u8));
  EXPECT_FALSE(Variant(true).ToUInt8(u8));  // True is -1
  EXPECT_TRUE(Variant(-32768).ToInt16(i16));
  EXPECT_FALSE(Variant(32768).ToInt16(i16));
  EXPECT_TRUE(Variant("65535").ToUInt16(u16));
  EXPECT_EQ(u16, 65535);
  EXPECT_FALSE(Variant(65536).ToUInt16(u16));
  EXPECT_TRUE(Variant(std::int64_t{4294967295LL}).ToUInt32(u32));
  EXPECT_FALSE(Variant(-0.6).ToUInt32(u32));
  EXPECT_TRUE(Variant(-0.4).ToUInt32(u32));
  EXPECT_EQ(u32, 0u);
}

TEST(VariantConversion, SixtyFourBitExtremes) {
  std::int64_t i = 0;
  std::uint64_t u = 0;
  EXPECT_TRUE(Variant("-9223372036854775808").ToInt64(i));
  EXPECT_EQ(i, std::numeric_limits<std::int64_t>::min());
  EXPECT_FALSE(Variant("9223372036854775808").ToInt64(i));
  EXPECT_TRUE(Variant("18446744073709551615").ToUInt64(u));
  EXPECT_EQ(u, std::numeric_limits<std::uint64_t>::max());
  EXPECT_FALSE(Variant("18446744073709551616").ToUInt64(u));
  EXPECT_FALSE(Variant(9223372036854775808.0).ToInt64(i));
  EXPECT_FALSE(Variant(std::numeric_limits<std::uint64_t>::max()).ToInt64(i));
  EXPECT_FALSE(Variant(std::int64_t{-1}).ToUInt64(u));
}

// 1e39 lies above the float maximum and fails, while a string below the smallest double reads as
// 0. A comma is not taken as a decimal point.
TEST(VariantConversion, ToReals) {
  float f = 0;
  double d = 0;
  EXPECT_TRUE(Variant("0.5").ToSingle(f));
  EXPECT_EQ(f, 0.5f);
  EXPECT_FALSE(Variant(1e39).ToSingle(f));
  EXPECT_TRUE(Variant("1e-400").ToDouble(d));
  EXPECT_EQ(d, 0.0);
  EXPECT_TRUE(Variant(std::uint64_t{10}).ToDouble(d));
  EXPECT_EQ(d, 10.0);
  EXPECT_TRUE(Variant(true).ToDouble(d));
  EXPECT_EQ(d, -1.0);
  EXPECT_FALSE(Variant("1,5").ToDouble(d));
  EXPECT_FALSE(Variant::Null().ToDouble(d));
}

// Numbers are true when nonzero. Strings may hold true or false in any case, with blanks around
// them, or a number; other words fail.
TEST(VariantConversion, ToBool) {
  struct Case {
    Variant value;
    bool ok;
    bool expected;
  };
  const Case cases[] = {
      {Variant(), true, false},
      {Variant(true), true, true},
      {Variant(0), true, false},
      {Variant(-1), true, true},
      {Variant(0.0), true, false},
      {Variant(0.1), true, true},
      {Variant("TRUE"), true, true},
      {Variant(" false "), true, false},
      {Variant("0"), true, false},
      {Variant("2"), true, true},
      {Variant("yes"), false, false},
      {Variant(""), false, false},
      {Variant::Null(), false, false},
      {Variant(std::numeric_limits<double>::quiet_NaN()), false, false},
  };
  for (const Case& c : cases) {
    bool out = false;
    EXPECT_EQ(c.value.ToBool(out), c.ok) << VariantDisplayText(c.value);
    if (c.ok) {
      EXPECT_EQ(out, c.expected) << VariantDisplayText(c.value);
    }
  }
}

// Reals are written in their shortest form: whole values without a fraction, and small ones with a
// two-digit exponent. Embedded NUL bytes stay in the text.
TEST(VariantConversion, ToText) {
  struct Case {
    Variant value;
    bool ok;
    std::string expected;
  };
  const Case cases[] = {
      {Variant(), true, ""},
      {Variant(true), true, "True"},
      {Variant(false), true, "False"},
      {Variant(-900), true, "-900"},
      {Variant(std::uint64_t{18446744073709551615u}), true, "18446744073709551615"},
      {Variant(0.1f), true, "0.1"},  // a single keeps its own shortest form
      {Variant(0.1), true, "0.1"},
      {Variant(2.0), true, "2"},
      {Variant(-1.25e-7), true, "-1.25e-07"},
      {Variant(std::string("a\0b", 3)), true, std::string("a\0b", 3)},
      {Variant::Null(), false, ""},
      {Variant(Variant::TArray{}), false, ""},
  };
  for (const Case& c : cases) {
    std::string out = "untouched";
    EXPECT_EQ(c.value.ToText(out), c.ok) << VariantDisplayText(c.value);
    EXPECT_EQ(out, c.ok ? c.expected : "untouched");
  }
}

// ChangeType converts into the target kind, so "17" becomes the unsigned byte 17 and "0.25" a date
// of 0.25. Only Null converts to VT_NULL, and an array target fails.
TEST(VariantConversion, ChangeTypeKeepsKindAndValue) {
  Variant out;
  ASSERT_TRUE(Variant("17").ChangeType(VT_UI1, out));
  EXPECT_EQ(out, Variant(std::uint8_t{17}));
  ASSERT_TRUE(Variant(3).ChangeType(VT_BSTR, out));
  EXPECT_EQ(out, Variant("3"));
  ASSERT_TRUE(Variant("0.25").ChangeType(VT_DATE, out));
  EXPECT_EQ(out, Variant::Date(0.25));
  EXPECT_FALSE(Variant(1).ChangeType(VT_NULL, out));
  EXPECT_FALSE(Variant(1).ChangeType(static_cast<TVarType>(VT_ARRAY | VT_VARIANT), out));
  EXPECT_FALSE(Variant("x").ChangeType(VT_I4, out));
  ASSERT_TRUE(Variant::Null().ChangeType(VT_NULL, out));
  EXPECT_TRUE(out.IsNull());
}

// Values are equal only when both kind and value match, so int32 1 differs from int16 1, and a
// double from a date with the same number. Arrays compare item by item. For a non-array integer,
// Items() and Text() are empty, and the display text lists array items in braces.
TEST(VariantValue, EqualityNeedsSameKind) {
  EXPECT_EQ(Variant(1), Variant(1));
  EXPECT_NE(Variant(1), Variant(std::int16_t{1}));
  EXPECT_NE(Variant(1.0), Variant::Date(1.0));
  EXPECT_NE(Variant(), Variant::Null());
  const Variant a(Variant::TArray{Variant(1), Variant("x"), Variant::Null()});
  const Variant b(Variant::TArray{Variant(1), Variant("x"), Variant::Null()});
  const Variant c(Variant::TArray{Variant(1), Variant("y"), Variant::Null()});
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(a.Items().size(), 3u);
  EXPECT_TRUE(Variant(1).Items().empty());
  EXPECT_EQ(Variant(1).Text(), "");
  EXPECT_EQ(VariantDisplayText(a), "{1, x, Null}");
}

}  // namespace
}  // namespace qv
