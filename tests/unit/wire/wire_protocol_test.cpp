/*
 * Tests the wire format's pieces: TLineReader cuts incoming chunks into lines, ParseRpcMessage
 * turns one line into a request, notification, result or error, or refuses it with a JSON-RPC
 * code, and the Rpc*Line writers produce lines that parse back. VariantToJson and VariantFromJson
 * carry a Variant through JSON together with its exact type. Each case checks both what is
 * accepted and what is refused, along with the state left behind.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_rpc.h"
#include "base/variant_json.h"

namespace qv {
namespace {

// The function drains every complete line, and a trailing partial line stays pending in the
// reader.
std::vector<std::string> Lines(TLineReader& r) {
  std::vector<std::string> out;
  std::string line;
  while (r.Next(line)) out.push_back(line);
  return out;
}

TEST(LineReader, CutsLinesAcrossChunksAndDropsCarriageReturns) {
  TLineReader r;
  // The CRLF ending is stripped, and the four bytes of {"b" stay pending until the rest arrives.
  ASSERT_TRUE(r.Append("{\"a\":1}\r\n{\"b\""));
  EXPECT_EQ(Lines(r), std::vector<std::string>{"{\"a\":1}"});
  EXPECT_EQ(r.Pending(), 4u);
  ASSERT_TRUE(r.Append(":2}\n\n"));
  // The second newline yields an empty line rather than being skipped.
  EXPECT_EQ(Lines(r), (std::vector<std::string>{"{\"b\":2}", ""}));
  EXPECT_EQ(r.Pending(), 0u);
}

TEST(LineReader, ALineOverTheBoundEndsTheStream) {
  struct TCase {
    std::vector<std::string> chunks;
    std::size_t good;  // whole lines taken before the overflow
  } cases[] = {
      {{"0123456789"}, 0},        // one open line past the bound in one chunk
      {{"01234", "56789"}, 0},    // grown past it over two chunks
      {{"ok\n0123456789\n"}, 1},  // a whole long line behind a good one
      {{"ok\n", "0123", "4567", "89"}, 1},
  };
  for (const TCase& c : cases) {
    // With a bound of 8, "ok" is taken as a line but the 10-byte line overflows, whether it
    // arrives whole or in pieces.
    TLineReader r(8);
    std::size_t good = 0;
    bool failed = false;
    for (const std::string& chunk : c.chunks) {
      if (!r.Append(chunk)) {
        failed = true;
        break;
      }
      good += Lines(r).size();
    }
    // An overflow shows either as Append returning false or as Overflowed after an accepted
    // Append.
    EXPECT_TRUE(failed || r.Overflowed()) << c.chunks[0];
    EXPECT_EQ(good, c.good) << c.chunks[0];
    // Once overflowed, the reader refuses even a short, complete line.
    EXPECT_FALSE(r.Append("more\n"));
  }
  TLineReader exact(8);
  ASSERT_TRUE(exact.Append("01234567\n"));  // a line of the bound itself is fine
  EXPECT_EQ(Lines(exact).size(), 1u);
}

TEST(RpcMessage, ReadsRequestsNotificationsAndResponses) {
  TRpcMessage m;
  int code = 0;
  std::string error;
  ASSERT_TRUE(ParseRpcMessage(R"({"jsonrpc":"2.0","id":7,"method":"GetParameter","params":["k"]})",
                              m, code, error));
  EXPECT_EQ(m.Kind, TRpcKind::Request);
  EXPECT_EQ(m.Method, "GetParameter");
  EXPECT_EQ(m.Params.Items().size(), 1u);
  ASSERT_TRUE(ParseRpcMessage(R"({"jsonrpc":"2.0","method":"Advise"})", m, code, error));
  EXPECT_EQ(m.Kind, TRpcKind::Notification);
  // A null result still makes the message a Result.
  ASSERT_TRUE(ParseRpcMessage(R"({"jsonrpc":"2.0","id":"x","result":null})", m, code, error));
  EXPECT_EQ(m.Kind, TRpcKind::Result);
  ASSERT_TRUE(ParseRpcMessage(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"no"}})",
                              m, code, error));
  EXPECT_EQ(m.Kind, TRpcKind::Error);
  EXPECT_EQ(m.ErrorCode, -32000);
  EXPECT_EQ(m.ErrorMessage, "no");
}

TEST(RpcMessage, RefusesBadLinesWithTheirCodeAndKeepsTheId) {
  struct TCase {
    const char* line;
    int code;
    bool idKept;
  } cases[] = {
      {"not json", kRpcParseError, false},
      {R"({"jsonrpc":"2.0","id":1,"method":"x")", kRpcParseError, false},
      {"[1,2]", kRpcInvalidRequest, false},
      {"42", kRpcInvalidRequest, false},
      {R"({"id":3,"method":"x"})", kRpcInvalidRequest, true},
      {R"({"jsonrpc":"1.0","id":3,"method":"x"})", kRpcInvalidRequest, true},
      {R"({"jsonrpc":"2.0","id":3,"method":5})", kRpcInvalidRequest, true},
      {R"({"jsonrpc":"2.0","id":3,"method":"x","params":"p"})", kRpcInvalidRequest, true},
      {R"({"jsonrpc":"2.0","id":{},"method":"x"})", kRpcInvalidRequest, false},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"x"})", kRpcInvalidRequest, false},
      {R"({"jsonrpc":"2.0"})", kRpcInvalidRequest, false},
      {R"({"jsonrpc":"2.0","id":3})", kRpcInvalidRequest, true},
      {R"({"jsonrpc":"2.0","id":3,"error":{"code":"x"}})", kRpcInvalidRequest, true},
  };
  // Unparseable or truncated text gives a parse error, and valid JSON that is not a proper request
  // object gives invalid-request. The id is kept only when it is an integer or a string, so an
  // object or fractional id is dropped.
  for (const TCase& c : cases) {
    TRpcMessage m;
    int code = 0;
    std::string error;
    EXPECT_FALSE(ParseRpcMessage(c.line, m, code, error)) << c.line;
    EXPECT_EQ(code, c.code) << c.line;
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(!m.Id.IsNull(), c.idKept) << c.line;
  }
}

TEST(RpcMessage, WrittenLinesReadBack) {
  TRpcMessage m;
  int code = 0;
  std::string error;
  const std::string request = RpcRequestLine(9, "GetStationSetup", TJsonArray{"R\xe9"});
  ASSERT_EQ(request.back(), '\n');
  ASSERT_TRUE(ParseRpcMessage(request, m, code, error)) << error;
  // The non-UTF-8 byte written into the request reads back as the same byte.
  EXPECT_EQ(m.Params.Items()[0].AsString(), "R\xe9");  // bytes travel as code points
  ASSERT_TRUE(ParseRpcMessage(RpcErrorLine(nullptr, kRpcParseError, "bad"), m, code, error));
  EXPECT_EQ(m.Kind, TRpcKind::Error);
  // An error line written with a null id parses back with that id still null.
  EXPECT_TRUE(m.Id.IsNull());
  ASSERT_TRUE(ParseRpcMessage(RpcNotificationLine("SetupVersion", TJsonArray{3}), m, code, error));
  EXPECT_EQ(m.Kind, TRpcKind::Notification);
}

TEST(VariantJson, EveryKindRoundTripsWithItsType) {
  // The list covers each integer width signed and unsigned, both float sizes, dates, strings
  // holding NUL and 0xff bytes, and nested arrays. Each value must come back with its own Type,
  // not merely an equal value.
  const Variant values[] = {
      Variant(),
      Variant::Null(),
      Variant(true),
      Variant(std::int8_t{-5}),
      Variant(std::uint8_t{200}),
      Variant(std::int16_t{-300}),
      Variant(std::uint16_t{60000}),
      Variant(std::int32_t{-7}),
      Variant(std::uint32_t{4000000000u}),
      Variant(std::int64_t{-9000000000}),
      Variant(std::uint64_t{18446744073709551615ull}),
      Variant(1.5f),
      Variant(2.0),
      Variant(-0.0),
      Variant::Date(38783.5),
      Variant(std::string("a\0\xff", 3)),
      Variant(Variant::TArray{Variant(1), Variant("x"),
                              Variant(Variant::TArray{Variant::Null(), Variant(0.25f)})}),
  };
  for (const Variant& v : values) {
    const std::string text = WriteJson(VariantToJson(v));
    TJsonValue json;
    TJsonError jsonError;
    ASSERT_TRUE(ParseJson(text, json, jsonError)) << text;
    Variant back;
    std::string error;
    ASSERT_TRUE(VariantFromJson(json, back, error)) << text << ": " << error;
    EXPECT_EQ(back.Type(), v.Type()) << text;
    EXPECT_TRUE(back == v) << text;
  }
}

TEST(VariantJson, RefusesWhatIsNoVariant) {
  const char* bad[] = {
      R"({"vt":17,"v":256})",     // past an 8-bit unsigned
      R"({"vt":2,"v":"1"})",      // a text for an integer
      R"({"vt":4,"v":1e300})",    // past the single range
      R"({"vt":99,"v":1})",       // no such kind
      R"({"v":1})",               // no kind
      R"({"vt":3,"v":1,"x":2})",  // a stray member
      R"({"vt":21,"v":"-1"})",    // no unsigned 64-bit value
      R"([1,{"vt":11,"v":3}])",   // inside an array too
  };
  for (const char* text : bad) {
    TJsonValue json;
    TJsonError jsonError;
    ASSERT_TRUE(ParseJson(text, json, jsonError)) << text;
    Variant out(std::int32_t{42});
    std::string error;
    EXPECT_FALSE(VariantFromJson(json, out, error)) << text;
    EXPECT_FALSE(error.empty());
    // Each refusal leaves the output Variant as it was, even when the bad item sits inside an
    // array.
    EXPECT_TRUE(out == Variant(std::int32_t{42})) << "left untouched: " << text;
  }
}

}  // namespace
}  // namespace qv
