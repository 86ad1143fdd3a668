#pragma once
// The web page's side of HTTP/1.1: reading a request head and its body
// from the bytes a browser sent, within fixed bounds, and writing a
// response.  Only what the pages need: no chunked request bodies, no
// ranges.  Everything here is outside input and never trusted.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

// The bounds of one request.
inline constexpr std::size_t kWebMaxHeadBytes = 16 * 1024;
inline constexpr std::size_t kWebMaxBodyBytes = 64 * 1024;
inline constexpr std::size_t kWebMaxHeaders = 64;

struct THttpRequest {
  std::string Method;   // "GET", "POST" ...
  std::string Target;   // as sent: path and query
  std::string Path;     // percent-decoded, without the query
  std::string Query;    // after "?", still encoded
  std::string Version;  // "HTTP/1.1"
  // Header names in lower case, values without surrounding blanks.
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;

  // The first header of that (lower-case) name; empty when there is none.
  std::string Header(std::string_view lowerName) const;
  bool HasHeader(std::string_view lowerName) const;
  // The connection stays open after the response.
  bool KeepAlive() const;
  // A WebSocket handshake (GET with "Upgrade: websocket").
  bool WantsWebSocket() const;
};

enum class THttpParse {
  Incomplete,  // more bytes needed
  Complete,    // `consumed` bytes form the request
  Bad,         // 400: not a request this server reads
  TooLarge,    // 413 / 431: beyond the bounds
  Unsupported  // 501: a body the server does not read (chunked)
};

// Reads one request from the front of `data`.  On Complete `request` holds
// it and `consumed` its length (head and body); otherwise both are left as
// they were.
THttpParse ParseHttpRequest(std::string_view data, THttpRequest& request, std::size_t& consumed);

// "%41" -> "A"; "+" stays "+" unless `plusIsSpace`.  A bad escape is kept as
// it stands.
std::string PercentDecode(std::string_view text, bool plusIsSpace);
// The value of `name` in an application/x-www-form-urlencoded query;
// empty when absent.
std::string QueryValue(std::string_view query, std::string_view name);
// The value of the cookie `name` in a Cookie header; empty when absent.
std::string CookieValue(std::string_view cookieHeader, std::string_view name);

// One response.
struct THttpResponse {
  int Status = 200;
  std::string ContentType = "application/json";
  std::string Body;
  std::vector<std::pair<std::string, std::string>> Headers;  // extra ones
  // The response is sent only after this long (a failed log-in).
  int DelayMs = 0;

  static THttpResponse Json(int status, std::string body);
  static THttpResponse Error(int status, std::string_view message);
};

// "Not Found" for 404 ...
std::string_view HttpReason(int status);
// The bytes on the wire: status line, headers (with Content-Length and
// the security headers every page gets), blank line, body.
std::string WriteHttpResponse(const THttpResponse& response, bool keepAlive);

}  // namespace qv
