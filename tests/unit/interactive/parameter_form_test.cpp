/*
 * Tests the decode-parameter form and JSON patches of a scheme. ShowParameters fills the form's
 * texts and format index from a scheme, and ReadParameters parses them back, marking every
 * unusable field red. ApplySchemePatch sets only the fields a JSON object names. Both reading
 * paths leave the scheme's amount as it was when they fail.
 */
#include "interactive/parameter_form.h"
#include "interactive/scheme_patch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

TEST(ParameterForm, ShowsTheSchemeAndReadsItBack) {
  TSensorDecodeSetup s = NewSensorDecodeSetup("GOESTIMED", "ST", "WL");
  s.FORMAT = "U8BIT";
  s.IGNORE_CASE = true;
  s.DELTA_TIME = -900;
  s.OFFSET_TIME = 3725;
  s.BLOCK_ID = "B1";
  TParameterForm form;
  ShowParameters(s, form);
  EXPECT_EQ(form.FormatIndex, 3);
  // The checkbox shows the inverse of IGNORE_CASE; reading back inverts it again, so true survives
  // the round trip.
  EXPECT_FALSE(form.IgnoreCaseChecked);
  EXPECT_EQ(form.Text[pfInterval], "-00:15:00");
  // 3725 s is 1 h 2 min 5 s; times show with a sign and as hh:mm:ss.
  EXPECT_EQ(form.Text[pfOffset], "+01:02:05");
  EXPECT_EQ(form.Text[pfRoundOff], "+00:15:00");
  TSensorDecodeSetup back = NewSensorDecodeSetup("GOESTIMED", "ST", "WL");
  form.Text[pfAmount] = "  7 ";
  ASSERT_TRUE(ReadParameters(form, back));
  // Blanks around a number are trimmed, and the trimmed text is written back to the form.
  EXPECT_EQ(form.Text[pfAmount], "7");
  EXPECT_EQ(back.AMOUNT, 7);
  EXPECT_EQ(back.FORMAT, "U8BIT");
  EXPECT_TRUE(back.IGNORE_CASE);
  EXPECT_EQ(back.DELTA_TIME, -900);
  EXPECT_EQ(back.OFFSET_TIME, 3725);
  EXPECT_EQ(back.ROUNDOFF_TIME, 900);
  EXPECT_EQ(back.BLOCK_ID, "B1");
  ShowParameters(NewSensorDecodeSetup("", "", ""), form);
  form.FormatIndex = -1;  // a format with no item keeps the scheme's
  ASSERT_TRUE(ReadParameters(form, back));
  EXPECT_EQ(back.FORMAT, "U8BIT");
}

TEST(ParameterForm, UnusableFieldsAreRed) {
  struct TCase {
    TParamField field;
    std::string text;
    bool result;
    std::vector<TParamField> red;
  } cases[] = {
      {pfAmount, "x", false, {pfAmount}},
      {pfAmount, "", false, {pfAmount}},
      {pfAmount, "40000", false, {pfAmount}},  // does not fit the 16-bit field
      {pfAmount, "-1", false, {pfAmount}},
      {pfPos, "70000", false, {pfPos}},
      {pfNext, "-3", true, {}},
      {pfSize, "-1", false, {pfSize}},
      {pfSkipBlank, "-1", false, {pfSkipBlank}},
      {pfSkipComma, "1.5", false, {pfSkipComma}},
      {pfSkipLF, " 2 ", true, {}},
      {pfBound2, "0", true, {pfBound1, pfBound2}},  // Bound #2 below Bound #1
      {pfBound1, "-1", true, {pfBound1, pfBound2}},
      {pfBound1, "q", false, {pfBound1, pfBound2}},
      {pfInterval, "-00:15", false, {pfInterval}},
      {pfOffset, "garbage", false, {pfOffset}},
      {pfRoundOff, "+00:05:00", true, {}},
  };
  for (const auto& c : cases) {
    TSensorDecodeSetup s = NewSensorDecodeSetup("GOESTIMED", "ST", "WL");
    // Bounds 1 and 2 give the bound cases a valid pair to break. A pair in the wrong order marks
    // both red yet still reads; a bound that is not a number fails.
    s.BOUND1 = 1;
    s.BOUND2 = 2;
    TParameterForm form;
    ShowParameters(s, form);
    form.Text[c.field] = c.text;
    const TSensorDecodeSetup before = s;
    EXPECT_EQ(ReadParameters(form, s), c.result) << ParamFieldCaption(c.field) << " " << c.text;
    std::vector<TParamField> red;
    // Collects the red fields in field order to compare with the expected list.
    for (int i = 0; i < pfCount; ++i) {
      if (form.Red[static_cast<std::size_t>(i)]) red.push_back(static_cast<TParamField>(i));
    }
    EXPECT_EQ(red, c.red) << ParamFieldCaption(c.field) << " " << c.text;
    if (!c.result) {
      EXPECT_EQ(s.AMOUNT, before.AMOUNT);  // nothing taken over
    }
  }
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

TEST(SchemePatch, ChangesTheNamedFieldsOnly) {
  TSensorDecodeSetup s = NewSensorDecodeSetup("GOESTIMED", "ST", "WL");
  std::string error;
  // Keys are matched without regard to case, as byte_pos shows.
  ASSERT_TRUE(ApplySchemePatch(R"({"byte_pos": 4, "FORMAT": "U6BIT", "IGNORE_CASE": true,
                                   "AMOUNT": 6, "LINK": "GOESTIMED:ST:WL2"})",
                               s, error))
      << error;
  EXPECT_EQ(s.BYTE_POS, 4);
  EXPECT_EQ(s.FORMAT, "U6BIT");
  EXPECT_TRUE(s.IGNORE_CASE);
  EXPECT_EQ(s.AMOUNT, 6);
  EXPECT_EQ(s.LINK, "GOESTIMED:ST:WL2");
  // NEXT keeps the value NewSensorDecodeSetup gave it, since the patch did not name it.
  EXPECT_EQ(s.NEXT, 3);
  // Refused inputs: a non-object, an unknown key, a value outside the 16-bit range, a fraction, a
  // number for a text field, a number for ENABLED, and broken JSON.
  const char* bad[] = {"[1]",
                       "{\"NOPE\": 1}",
                       "{\"AMOUNT\": 40000}",
                       "{\"AMOUNT\": 1.5}",
                       "{\"FORMAT\": 3}",
                       "{\"ENABLED\": 1}",
                       "{"};
  for (const char* text : bad) {
    TSensorDecodeSetup before = s;
    EXPECT_FALSE(ApplySchemePatch(text, s, error)) << text;
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(s.AMOUNT, before.AMOUNT);
  }
}

}  // namespace
}  // namespace qv
