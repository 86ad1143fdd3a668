/*
 * Parses HTTP/1.0 and 1.1 requests out of a receive buffer and writes responses, with helpers for
 * headers, query strings and cookies. ParseHttpRequest works incrementally: it reports Incomplete
 * until the head and the Content-Length body are buffered, then fills the request and tells the
 * caller how many bytes to drop. Header names are lowercased at parse time, so Header and
 * HasHeader expect a lowercase name. WriteHttpResponse adds the body length, fixed protective
 * headers and the Connection choice to every response.
 */
#include "publish/web/http_request.h"

#include <charconv>

#include "base/json.h"

namespace qv {

namespace {

// Works on ASCII only; all other bytes pass through unchanged.
char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerText(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // The end also drops a carriage return, so a trailing CR never becomes part of a value.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// A comma-separated header value holds `token` (ignoring case).
bool ListHolds(std::string_view value, std::string_view token) {
  // For example, "keep-alive, Upgrade" holds "upgrade"; empty items between commas are compared
  // and skipped.
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    if (EqualNoCase(Trim(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

// Token characters allowed in an HTTP method or header name: letters, digits and the listed marks.
bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string THttpRequest::Header(std::string_view lowerName) const {
  for (const auto& [name, value] : Headers) {
    // The first match wins when a header repeats; a missing header reads as empty text.
    if (name == lowerName) return value;
  }
  return {};
}

bool THttpRequest::HasHeader(std::string_view lowerName) const {
  for (const auto& header : Headers) {
    if (header.first == lowerName) return true;
  }
  return false;
}

bool THttpRequest::KeepAlive() const {
  const std::string connection = Header("connection");
  // HTTP/1.0 closes unless the client asks for keep-alive; 1.1 keeps the connection open unless
  // the client says close.
  if (Version == "HTTP/1.0") return ListHolds(connection, "keep-alive");
  return !ListHolds(connection, "close");
}

bool THttpRequest::WantsWebSocket() const {
  return Method == "GET" && ListHolds(Header("upgrade"), "websocket") &&
         ListHolds(Header("connection"), "upgrade");
}

THttpParse ParseHttpRequest(std::string_view data, THttpRequest& request, std::size_t& consumed) {
  // Blank lines before a request are allowed and skipped.
  std::size_t start = 0;
  while (start + 1 < data.size() && data[start] == '\r' && data[start + 1] == '\n') start += 2;
  const std::size_t headEnd = data.find("\r\n\r\n", start);
  if (headEnd == std::string_view::npos) {
    // Without the blank line that ends the head, more data may still come, unless the buffered
    // data already exceeds the head limit.
    return data.size() - start > kWebMaxHeadBytes ? THttpParse::TooLarge : THttpParse::Incomplete;
  }
  if (headEnd - start > kWebMaxHeadBytes) return THttpParse::TooLarge;

  THttpRequest r;
  std::string_view head = data.substr(start, headEnd - start);
  // Request line: METHOD SP TARGET SP VERSION.
  const std::size_t lineEnd = head.find("\r\n");
  const std::string_view line = head.substr(0, lineEnd);
  head = lineEnd == std::string_view::npos ? std::string_view() : head.substr(lineEnd + 2);
  const std::size_t sp1 = line.find(' ');
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  // Requires exactly two spaces: an empty method (a leading space), a missing part or a third
  // space is Bad. An empty target or version fails the checks below.
  if (sp1 == 0 || sp2 == std::string_view::npos ||
      line.find(' ', sp2 + 1) != std::string_view::npos) {
    return THttpParse::Bad;
  }
  r.Method = std::string(line.substr(0, sp1));
  r.Target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  r.Version = std::string(line.substr(sp2 + 1));
  for (char c : r.Method) {
    if (!IsTokenChar(c)) return THttpParse::Bad;
  }
  if (r.Version != "HTTP/1.1" && r.Version != "HTTP/1.0") return THttpParse::Bad;
  // Only origin-form targets starting with / are accepted, and they may not contain spaces,
  // control bytes or DEL.
  if (r.Target.empty() || r.Target[0] != '/') return THttpParse::Bad;
  for (char c : r.Target) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return THttpParse::Bad;
  }
  const std::size_t question = r.Target.find('?');
  // The path is decoded with + kept literal; the query stays raw for QueryValue to decode.
  r.Path = PercentDecode(std::string_view(r.Target).substr(0, question), false);
  if (question != std::string::npos) r.Query = r.Target.substr(question + 1);
  // Rejects a NUL produced by decoding, such as /a%00b, so the path never carries one.
  if (r.Path.find('\0') != std::string::npos) return THttpParse::Bad;

  // Header lines: NAME ":" VALUE; no folded lines.
  while (!head.empty()) {
    const std::size_t end = head.find("\r\n");
    const std::string_view h = head.substr(0, end);
    head = end == std::string_view::npos ? std::string_view() : head.substr(end + 2);
    // The first colon ends the name, so values may hold colons, as in Host: x:8080.
    const std::size_t colon = h.find(':');
    if (colon == 0 || colon == std::string_view::npos) return THttpParse::Bad;
    for (char c : h.substr(0, colon)) {
      if (!IsTokenChar(c)) return THttpParse::Bad;
    }
    // The count is checked before adding, so kWebMaxHeaders headers fit and one more is TooLarge.
    if (r.Headers.size() >= kWebMaxHeaders) return THttpParse::TooLarge;
    r.Headers.emplace_back(LowerText(h.substr(0, colon)), std::string(Trim(h.substr(colon + 1))));
  }

  // Body: by Content-Length only.
  if (r.HasHeader("transfer-encoding")) return THttpParse::Unsupported;
  std::size_t length = 0;
  int lengthHeaders = 0;
  for (const auto& [name, value] : r.Headers) {
    if (name != "content-length") continue;
    ++lengthHeaders;
    // from_chars takes digits only, so a sign, blank or trailing text is Bad; a number too large
    // for size_t is TooLarge.
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (ec == std::errc::result_out_of_range) return THttpParse::TooLarge;
    if (ec != std::errc() || end != value.data() + value.size() || value.empty()) {
      return THttpParse::Bad;
    }
  }
  // Two Content-Length headers are refused even when they are equal; no header at all means an
  // empty body.
  if (lengthHeaders > 1) return THttpParse::Bad;
  if (length > kWebMaxBodyBytes) return THttpParse::TooLarge;
  const std::size_t bodyStart = headEnd + 4;
  if (data.size() - bodyStart < length) return THttpParse::Incomplete;
  r.Body = std::string(data.substr(bodyStart, length));
  request = std::move(r);
  // consumed also counts the skipped blank lines. request is assigned only on Complete, so a
  // failed parse leaves it as it was.
  consumed = bodyStart + length;
  return THttpParse::Complete;
}

std::string PercentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // An escape needs two hex digits after the %; "%zz" or a trailing "%4" is copied as written.
    if (c == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
        HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string QueryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    // Names are decoded before comparing, so a+b=1 matches the name "a b". A name with no = yields
    // empty text, the same as an absent name.
    if (PercentDecode(pair.substr(0, eq), true) == name) {
      return eq == std::string_view::npos ? std::string()
                                          : PercentDecode(pair.substr(eq + 1), true);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

std::string CookieValue(std::string_view cookieHeader, std::string_view name) {
  while (!cookieHeader.empty()) {
    const std::size_t semi = cookieHeader.find(';');
    const std::string_view pair = Trim(cookieHeader.substr(0, semi));
    const std::size_t eq = pair.find('=');
    // Names compare case-sensitively after trimming, and the first match wins; pairs without = are
    // skipped.
    if (eq != std::string_view::npos && Trim(pair.substr(0, eq)) == name) {
      return std::string(Trim(pair.substr(eq + 1)));
    }
    if (semi == std::string_view::npos) break;
    cookieHeader.remove_prefix(semi + 1);
  }
  return {};
}

THttpResponse THttpResponse::Json(int status, std::string body) {
  THttpResponse r;
  r.Status = status;
  r.Body = std::move(body);
  return r;
}

THttpResponse THttpResponse::Error(int status, std::string_view message) {
  std::string body = "{\"error\":";
  // The message is escaped as a JSON string, so quotes inside it keep the body valid.
  AppendJsonString(body, message);
  body += "}";
  return Json(status, std::move(body));
}

std::string_view HttpReason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Content Too Large";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    default:
      // Any status not listed still gets a reason phrase.
      return "Unknown";
  }
}

std::string WriteHttpResponse(const THttpResponse& response, bool keepAlive) {
  std::string out = "HTTP/1.1 " + std::to_string(response.Status) + " ";
  out += HttpReason(response.Status);
  out += "\r\n";
  if (!response.ContentType.empty()) out += "Content-Type: " + response.ContentType + "\r\n";
  // Content-Length is always taken from the body, so it always matches what is sent.
  out += "Content-Length: " + std::to_string(response.Body.size()) + "\r\n";
  // Every answer: no caching of live data, no framing, no sniffing, and
  // nothing loaded from elsewhere.
  out += "Cache-Control: no-store\r\n";
  out += "X-Content-Type-Options: nosniff\r\n";
  out += "X-Frame-Options: DENY\r\n";
  out += "Referrer-Policy: no-referrer\r\n";
  out +=
      "Content-Security-Policy: default-src 'self'; connect-src 'self'; "
      "frame-ancestors 'none'\r\n";
  // Response headers follow the fixed ones; a repeated name is neither merged nor replaced.
  for (const auto& [name, value] : response.Headers) out += name + ": " + value + "\r\n";
  // The Connection header follows the caller's keepAlive choice.
  out += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  out += "\r\n";
  out += response.Body;
  return out;
}

}  // namespace qv
