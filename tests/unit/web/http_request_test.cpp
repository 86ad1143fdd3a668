// Reading requests from a browser's bytes: whole, partial, bad and too
// large ones, and the small text helpers of queries and cookies.
#include "publish/web/http_request.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// One input for ParseHttpRequest and the result it must give; Name labels the case in failure
// messages.
struct ParseCase {
  const char* Name;
  std::string Bytes;
  THttpParse Expected;
};

// Every outcome other than Complete must leave both outputs untouched. A caller can then keep the
// bytes it has, wait for more, or answer an error without reading half-filled fields.
TEST(HttpRequest, ParsesOrRefusesEachKindOfInput) {
  // The request line and the header name alone already add bytes to kWebMaxHeadBytes letters of
  // value. The head is too large even though it ends properly with a blank line.
  const std::string bigHeader =
      "GET / HTTP/1.1\r\nX: " + std::string(kWebMaxHeadBytes, 'a') + "\r\n\r\n";
  std::string manyHeaders = "GET / HTTP/1.1\r\n";
  // The bound is inclusive, so this adds kWebMaxHeaders + 1 headers named X0, X1, …, one more than
  // the limit.
  for (std::size_t i = 0; i <= kWebMaxHeaders; ++i)
    manyHeaders += "X" + std::to_string(i) + ": 1\r\n";
  manyHeaders += "\r\n";
  // Some outcomes here are not obvious. A blank line before the request line is skipped. A length
  // too long to fit in a number is TooLarge, not Bad. Two Content-Length headers are Bad even when
  // they agree. A head that never ends but has passed its limit is TooLarge rather than
  // Incomplete. A chunked body is Unsupported rather than Bad.
  const ParseCase cases[] = {
      {"simple get", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", THttpParse::Complete},
      {"http 1.0", "GET /x HTTP/1.0\r\n\r\n", THttpParse::Complete},
      {"leading blank line", "\r\nGET / HTTP/1.1\r\n\r\n", THttpParse::Complete},
      {"head not ended", "GET / HTTP/1.1\r\nHost: a\r\n", THttpParse::Incomplete},
      {"body not all there", "POST /a HTTP/1.1\r\nContent-Length: 10\r\n\r\n12345",
       THttpParse::Incomplete},
      {"body there", "POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\n12345", THttpParse::Complete},
      {"no version", "GET /\r\n\r\n", THttpParse::Bad},
      {"unknown version", "GET / HTTP/2.0\r\n\r\n", THttpParse::Bad},
      {"absolute target", "GET http://x/ HTTP/1.1\r\n\r\n", THttpParse::Bad},
      {"extra blank in line", "GET / x HTTP/1.1\r\n\r\n", THttpParse::Bad},
      {"method with a slash", "G/ET / HTTP/1.1\r\n\r\n", THttpParse::Bad},
      {"header without colon", "GET / HTTP/1.1\r\nHost a\r\n\r\n", THttpParse::Bad},
      {"folded header", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", THttpParse::Bad},
      {"control byte in target", std::string("GET /a\x01 HTTP/1.1\r\n\r\n"), THttpParse::Bad},
      {"encoded zero byte in path", "GET /a%00b HTTP/1.1\r\n\r\n", THttpParse::Bad},
      {"bad length", "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", THttpParse::Bad},
      {"negative length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", THttpParse::Bad},
      {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nab",
       THttpParse::Bad},
      {"huge length", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
       THttpParse::TooLarge},
      {"body too large",
       "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(kWebMaxBodyBytes + 1) + "\r\n\r\n",
       THttpParse::TooLarge},
      {"head too large", bigHeader, THttpParse::TooLarge},
      {"endless head", "GET / HTTP/1.1\r\nX: " + std::string(kWebMaxHeadBytes + 10, 'a'),
       THttpParse::TooLarge},
      {"too many headers", manyHeaders, THttpParse::TooLarge},
      {"chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       THttpParse::Unsupported},
  };
  for (const ParseCase& c : cases) {
    // Sentinel values that show whether a refused parse wrote to its outputs.
    THttpRequest request;
    request.Method = "unchanged";
    std::size_t consumed = 12345;
    EXPECT_EQ(ParseHttpRequest(c.Bytes, request, consumed), c.Expected) << c.Name;
    // Only refused or unfinished input is held to the rule that the outputs stay unchanged; a
    // Complete parse is expected to overwrite both.
    if (c.Expected != THttpParse::Complete) {
      EXPECT_EQ(request.Method, "unchanged") << c.Name;
      EXPECT_EQ(consumed, 12345u) << c.Name;
    }
  }
}

// A second request follows the first in the same bytes. consumed must cover the first request and
// its body only, so the caller can drop that many bytes and parse again for the next.
TEST(HttpRequest, SplitsTargetHeadersAndBodyAndConsumesOnlyTheFirstOfPipelinedRequests) {
  const std::string first =
      "POST /api/a%20b?filter=x%2By&z HTTP/1.1\r\nHost: h\r\nCOOKIE:  a=1; qvsession=tok \r\n"
      "Content-Length: 4\r\n\r\nbody";
  const std::string bytes = first + "GET /next HTTP/1.1\r\n\r\n";
  THttpRequest r;
  std::size_t consumed = 0;
  ASSERT_EQ(ParseHttpRequest(bytes, r, consumed), THttpParse::Complete);
  // first.size() counts the request line, the headers, the blank line and the four body bytes, and
  // nothing of "GET /next".
  EXPECT_EQ(consumed, first.size());
  EXPECT_EQ(r.Method, "POST");
  // Path is percent-decoded, so %20 becomes a space. Query keeps its raw text, and each value is
  // decoded only when QueryValue reads it; there %2B becomes '+', not a space.
  EXPECT_EQ(r.Path, "/api/a b");
  EXPECT_EQ(r.Query, "filter=x%2By&z");
  EXPECT_EQ(r.Body, "body");
  // Header names are found regardless of case, since the request spelled COOKIE. The value loses
  // its surrounding blanks: "  a=1; qvsession=tok " comes back as "a=1; qvsession=tok".
  EXPECT_EQ(r.Header("cookie"), "a=1; qvsession=tok");
  EXPECT_EQ(CookieValue(r.Header("cookie"), "qvsession"), "tok");
  EXPECT_EQ(QueryValue(r.Query, "filter"), "x+y");
  // A key with no '=' and a key that is absent both give an empty string, so a caller cannot tell
  // them apart.
  EXPECT_EQ(QueryValue(r.Query, "z"), "");
  EXPECT_EQ(QueryValue(r.Query, "missing"), "");
  // HTTP/1.1 with no Connection header keeps the connection open.
  EXPECT_TRUE(r.KeepAlive());
}

TEST(HttpRequest, KeepAliveAndWebSocketFollowTheHeaders) {
  // One request head, to which the loop adds the closing blank line, and the two answers it must
  // give.
  struct Case {
    std::string Head;
    bool KeepAlive;
    bool WebSocket;
  } cases[] = {
      {"GET / HTTP/1.1\r\n", true, false},
      {"GET / HTTP/1.1\r\nConnection: close\r\n", false, false},
      {"GET / HTTP/1.0\r\n", false, false},
      {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n", true, false},
      {"GET /ws HTTP/1.1\r\nUpgrade: WebSocket\r\nConnection: keep-alive, Upgrade\r\n", true, true},
      {"GET /ws HTTP/1.1\r\nUpgrade: websocket\r\n", true, false},
      {"POST /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: upgrade\r\n", true, false},
  };
  // Connection is read as a list of tokens whose case does not matter, and HTTP/1.0 stays open
  // only with keep-alive. A WebSocket upgrade needs GET, an Upgrade of websocket in any case, and
  // an upgrade token in Connection; the last two cases each lack one of these.
  for (const Case& c : cases) {
    THttpRequest r;
    std::size_t consumed = 0;
    // The extra "\r\n" ends the header block, so every case is a complete request with no body.
    ASSERT_EQ(ParseHttpRequest(c.Head + "\r\n", r, consumed), THttpParse::Complete) << c.Head;
    EXPECT_EQ(r.KeepAlive(), c.KeepAlive) << c.Head;
    EXPECT_EQ(r.WantsWebSocket(), c.WebSocket) << c.Head;
  }
}

TEST(HttpRequest, TextHelpers) {
  // Broken escapes pass through as they stand: "%zz" is not hex and "%4" is cut short. Only "%41"
  // is decoded, to 'A'.
  EXPECT_EQ(PercentDecode("a%41%zz%4", false), "aA%zz%4");
  EXPECT_EQ(PercentDecode("a+b", false), "a+b");
  // The second argument turns '+' into a space, as form-encoded query values need; without it '+'
  // stays.
  EXPECT_EQ(PercentDecode("a+b", true), "a b");
  EXPECT_EQ(CookieValue("x=1;y=2", "y"), "2");
  // Cookie names must match whole: "xy" does not answer a request for "y". The first case also
  // shows that no blank is needed after ';'.
  EXPECT_EQ(CookieValue("xy=1", "y"), "");
  EXPECT_EQ(CookieValue("", "y"), "");
}

TEST(HttpResponse, CarriesLengthSecurityHeadersAndConnection) {
  // Error builds a JSON body {"error":…}, with the quotes of the message escaped.
  THttpResponse r = THttpResponse::Error(404, "No \"such\" page");
  r.Headers.emplace_back("Set-Cookie", "a=b");
  // With false as the second argument, the written response carries Connection: close.
  const std::string bytes = WriteHttpResponse(r, false);
  // rfind(…, 0) only looks at position 0, so this tests that the bytes start with the status line.
  EXPECT_EQ(bytes.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
  // 28 is the byte length of {"error":"No \"such\" page"}: 10 for {"error":", 16 for the message
  // with its two escaped quotes, and 2 for "}.
  EXPECT_NE(bytes.find("Content-Length: 28\r\n"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("Content-Security-Policy: default-src 'self'"), std::string::npos);
  EXPECT_NE(bytes.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos);
  EXPECT_NE(bytes.find("Set-Cookie: a=b\r\n"), std::string::npos);
  // Connection is the last header, followed directly by the blank line and the body, so the added
  // Set-Cookie header must be written before it.
  EXPECT_NE(bytes.find("Connection: close\r\n\r\n{\"error\":\"No \\\"such\\\" page\"}"),
            std::string::npos);
}

}  // namespace
}  // namespace qv
