/*
 * Exercises ParseJson, which fills a TJsonValue or, on failure, a TJsonError with message, line
 * and column, and WriteJson, which turns a value back into compact or indented text. The cases
 * cover value kinds, byte strings, error positions, number edge cases, nesting depth, duplicate
 * keys and reading written text back.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qv {
namespace {

TEST(JsonRead, ValuesOfEveryKind) {
  TJsonValue v;
  TJsonError e;
  ASSERT_TRUE(ParseJson(R"( {"b": [true, false, null], "n": -12, "r": 2.5e-1, "s": "a\"\\\/\n",
                          "big": 12345678901234567890, "o": {}} )",
                        v, e))
      << e.Text();
  ASSERT_TRUE(v.IsObject());
  ASSERT_EQ(v.Members().size(), 6u);
  EXPECT_EQ(v.Members()[0].first, "b");  // order kept
  EXPECT_EQ(v.Members()[5].first, "o");
  EXPECT_EQ(v.Find("b")->Items().size(), 3u);
  EXPECT_TRUE(v.Find("b")->Items()[2].IsNull());
  std::int64_t i = 0;
  EXPECT_TRUE(v.Find("n")->GetInt64(i));
  EXPECT_EQ(i, -12);
  EXPECT_EQ(v.Find("r")->AsReal(), 0.25);
  EXPECT_FALSE(v.Find("r")->GetInt64(i));
  EXPECT_EQ(v.Find("s")->AsString(), "a\"\\/\n");
  // This number exceeds the int64 range, so it is kept as a real rather than an integer.
  EXPECT_FALSE(v.Find("big")->IsIntegerNumber());
  EXPECT_DOUBLE_EQ(v.Find("big")->AsReal(), 12345678901234567890.0);
  EXPECT_EQ(v.Find("missing"), nullptr);
}

TEST(JsonRead, StringsAreByteStrings) {
  struct Case {
    const char* json;
    std::string bytes;
  };
  const Case cases[] = {
      {R"("\u00e9\u0000x")", std::string("\xe9\0x", 3)},
      {"\"\xc3\xa9\"", "\xe9"},  // UTF-8 of U+00E9
      {"\"\xc2\x80\"", "\x80"},
      {R"("\u0041\u00FF")", "A\xff"},
  };
  for (const Case& c : cases) {
    TJsonValue v;
    TJsonError e;
    ASSERT_TRUE(ParseJson(c.json, v, e)) << c.json << ": " << e.Text();
    EXPECT_EQ(v.AsString(), c.bytes) << c.json;
    // ... and every byte string is written so that it reads back the same.
    TJsonValue back;
    ASSERT_TRUE(ParseJson(WriteJson(v), back, e)) << e.Text();
    EXPECT_EQ(back.AsString(), c.bytes);
  }
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  TJsonValue back;
  TJsonError e;
  ASSERT_TRUE(ParseJson(WriteJson(TJsonValue(all), 2), back, e)) << e.Text();
  EXPECT_EQ(back.AsString(), all);
}

TEST(JsonRead, ErrorsNameLineAndColumn) {
  struct Case {
    const char* json;
    int line;
    int column;
    const char* message;
  };
  const Case cases[] = {
      {"", 1, 1, "unexpected end of text"},
      {"{\n  \"a\": 1,\n  \"b\" 2\n}", 3, 7, "expected \":\""},
      {"{\"a\": 1, \"a\": 2}", 1, 10, "duplicate key"},
      {"[1, 2,]", 1, 7, "unexpected character"},
      {"[1 2]", 1, 4, "expected \",\" or \"]\""},
      {"{\"a\": tru}", 1, 7, "unknown word"},
      {"\"abc", 1, 5, "unterminated string"},
      {"\"a\tb\"", 1, 3, "control character in a string"},
      {"\"\\x\"", 1, 3, "unknown escape"},
      {"\"\\u12\"", 1, 2, "bad \\u escape"},
      {"\"\\u0100\"", 1, 2, "character above \\u00ff in a string"},
      {"\"\xc4\x80\"", 1, 2, "character above \\u00ff in a string"},
      {"\"\xff\"", 1, 2, "invalid UTF-8 in a string"},
      {"01", 1, 2, "unexpected text after the value"},
      {"-", 1, 2, "bad number"},
      {"1.", 1, 3, "bad number"},
      {"1e+", 1, 4, "bad number"},
      {"1e400", 1, 1, "number out of range"},
      {"NaN", 1, 1, "unexpected character"},
      {"{} {}", 1, 4, "unexpected text after the value"},
      {"{\"a\" : 1\n\n", 3, 1, "unexpected end of text"},
      {"{1: 2}", 1, 2, "expected a key in quotes"},
  };
  for (const Case& c : cases) {
    TJsonValue v("untouched");
    TJsonError e;
    EXPECT_FALSE(ParseJson(c.json, v, e)) << c.json;
    EXPECT_EQ(e.Message, c.message) << c.json;
    EXPECT_EQ(e.Line, c.line) << c.json;
    EXPECT_EQ(e.Column, c.column) << c.json;
    EXPECT_EQ(v.AsString(), "untouched");
  }
}

// Numbers too small for a double read as 0 instead of failing. Nesting of exactly kJsonMaxDepth is
// accepted, while 100000 open brackets fail at the first bracket past the limit rather than at the
// end of the text.
TEST(JsonRead, TinyNumbersAreZeroAndNestingIsBounded) {
  TJsonValue v;
  TJsonError e;
  ASSERT_TRUE(
      ParseJson("[1e-400, 0.0000000000000000000000000000000000000000000000000000000000000"
                "00000000000000000000000000000000000000000000000000000000000000000000000"
                "00000000000000000000000000000000000000000000000000000000000000000000000"
                "00000000000000000000000000000000000000000000000000000000000000000000000"
                "00000000000000000000000000000000000000000000000000000000000000000001]",
                v, e))
      << e.Text();
  EXPECT_EQ(v.Items()[0].AsReal(), 0.0);
  EXPECT_EQ(v.Items()[1].AsReal(), 0.0);

  std::string deep(kJsonMaxDepth, '[');
  deep += std::string(kJsonMaxDepth, ']');
  EXPECT_TRUE(ParseJson(deep, v, e)) << e.Text();
  std::string tooDeep(100000, '[');
  EXPECT_FALSE(ParseJson(tooDeep, v, e));
  EXPECT_EQ(e.Message, "nesting too deep");
  EXPECT_EQ(e.Column, kJsonMaxDepth + 1);
  EXPECT_TRUE(ParseJson("\xEF\xBB\xBF{}", v, e)) << "a byte order mark is skipped";

  // Large objects find their duplicates too.
  std::string big = "{";
  for (int i = 0; i < 40; ++i) big += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ",";
  EXPECT_TRUE(ParseJson(big + "\"last\": 0}", v, e)) << e.Text();
  EXPECT_EQ(v.Members().size(), 41u);
  EXPECT_FALSE(ParseJson(big + "\"k17\": 0}", v, e));
  EXPECT_EQ(e.Message, "duplicate key");
}

TEST(JsonWrite, CompactAndIndentedFormsReadBackEqual) {
  // Set returns a reference to the stored member, so calls chain into nested objects.
  TJsonValue doc = TJsonValue::Object();
  doc.Set("General", TJsonValue::Object()).Set("TablePath", "tables/");
  doc.Set("List", TJsonArray{TJsonValue(1), TJsonValue(-0.5), TJsonValue(2.0), TJsonValue()});
  TJsonValue& station = doc.Set("Stations", TJsonValue::Object()).Set("R1", TJsonValue::Object());
  station.Set("SatID", "1A2B3C4D");
  station.Set("Enable", true);
  doc.Set("Empty", TJsonValue::Object());
  doc.Set("Big", TJsonValue(std::int64_t{-9223372036854775807 - 1}));
  // Compact output has no blanks, a whole real keeps ".0" so it reads back as a real, and the
  // int64 minimum is written exactly. In the indented form here, containers holding only scalars
  // or nothing stay on one line and the others put each member on its own line.
  EXPECT_EQ(WriteJson(doc), R"({"General":{"TablePath":"tables/"},"List":[1,-0.5,2.0,null],)"
                            R"("Stations":{"R1":{"SatID":"1A2B3C4D","Enable":true}},"Empty":{},)"
                            R"("Big":-9223372036854775808})");
  EXPECT_EQ(WriteJson(doc, 2),
            "{\n"
            "  \"General\": {\"TablePath\": \"tables/\"},\n"
            "  \"List\": [1, -0.5, 2.0, null],\n"
            "  \"Stations\": {\n"
            "    \"R1\": {\"SatID\": \"1A2B3C4D\", \"Enable\": true}\n"
            "  },\n"
            "  \"Empty\": {},\n"
            "  \"Big\": -9223372036854775808\n"
            "}\n");
  for (int indent : {-1, 0, 2}) {
    TJsonValue back;
    TJsonError e;
    ASSERT_TRUE(ParseJson(WriteJson(doc, indent), back, e)) << e.Text();
    EXPECT_EQ(back, doc);
  }
  // NaN has no JSON form and is written as null.
  EXPECT_EQ(WriteJson(TJsonValue(std::nan(""))), "null");
  EXPECT_EQ(WriteJson(TJsonValue("a,b:\"c\"")), R"("a,b:\"c\"")");
}

// o starts as a default value and Set adds members to it. Setting an existing key replaces the
// value in its old place, and Remove reports false for an absent key.
TEST(JsonValue, SetReplacesRemoveDeletes) {
  TJsonValue o;
  o.Set("a", 1);
  o.Set("b", 2);
  o.Set("a", 3);
  ASSERT_EQ(o.Members().size(), 2u);
  EXPECT_EQ(o.Members()[0].first, "a");
  EXPECT_EQ(o.Find("a")->AsReal(), 3.0);
  EXPECT_TRUE(o.Remove("a"));
  EXPECT_FALSE(o.Remove("a"));
  EXPECT_EQ(o.Members().size(), 1u);
}

}  // namespace
}  // namespace qv
