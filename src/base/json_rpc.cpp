/*
 * Splits the wire's byte stream into bounded lines, turns each line into a JSON-RPC message, and
 * builds the lines sent back. TLineReader keeps one buffer, the offset of the first unread byte
 * and a count of bytes already searched, so unread input is not searched twice; once a line passes
 * the bound, every later call fails. ParseRpcMessage sorts a parsed object into request,
 * notification, result or error, and the writers build objects that start with "jsonrpc".
 */
#include "base/json_rpc.h"

#include <cstring>

namespace qv {

bool TLineReader::Append(std::string_view bytes) {
  if (overflowed_) return false;
  // Consumed bytes are erased only once they make up at least half the buffer, so each byte is
  // moved a bounded number of times: with start_ 6 in a 10-byte buffer, the six are dropped before
  // appending.
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
  // A line that is still open and already past the bound ends the stream.
  const std::size_t end = buffer_.find('\n', start_ + scan_);
  // Only the first open line is measured: with a bound of 10, appending "abc\ndefghijklmnop"
  // passes, and Next finds the 13-byte tail after taking "abc".
  const std::size_t open = end == std::string::npos ? buffer_.size() - start_ : end - start_;
  if (open > maxLine_) {
    overflowed_ = true;
    buffer_.clear();
    start_ = scan_ = 0;
    return false;
  }
  return true;
}

bool TLineReader::Next(std::string& line) {
  if (overflowed_) return false;
  const std::size_t end = buffer_.find('\n', start_ + scan_);
  if (end == std::string::npos) {
    // The searched length is kept so the next search starts past it, and a line arriving in small
    // pieces is scanned once.
    scan_ = buffer_.size() - start_;
    // A later line beyond the bound is found by Append; a buffered tail
    // beyond it (several lines appended at once) is found here.
    if (scan_ > maxLine_) {
      overflowed_ = true;
      buffer_.clear();
      start_ = scan_ = 0;
    }
    return false;
  }
  if (end - start_ > maxLine_) {
    overflowed_ = true;
    buffer_.clear();
    start_ = scan_ = 0;
    return false;
  }
  std::size_t stop = end;
  // The check on start_ stops an empty line from yielding a negative length.
  if (stop > start_ && buffer_[stop - 1] == '\r') --stop;
  line.assign(buffer_, start_, stop - start_);
  start_ = end + 1;
  scan_ = 0;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  return true;
}

namespace {

bool ValidId(const TJsonValue& id) {
  return id.IsNull() || id.IsString() || (id.IsNumber() && id.IsIntegerNumber());
}

bool Fail(int code, const char* text, int& errorCode, std::string& error) {
  errorCode = code;
  error = text;
  return false;
}

}  // namespace

bool ParseRpcMessage(std::string_view line, TRpcMessage& out, int& errorCode, std::string& error) {
  // Reset first, so on any failure out.Id is null unless an acceptable id was read.
  out = TRpcMessage{};
  TJsonValue doc;
  TJsonError jsonError;
  if (!ParseJson(line, doc, jsonError)) {
    errorCode = kRpcParseError;
    error = "parse error: " + jsonError.Text();
    return false;
  }
  if (!doc.IsObject()) {
    return Fail(kRpcInvalidRequest,
                doc.IsArray() ? "invalid request: batches are not accepted"
                              : "invalid request: not an object",
                errorCode, error);
  }
  const TJsonValue* id = doc.Find("id");
  // The id is taken before the version check so an error answer to a bad version can still echo
  // it; an id of the wrong kind stays null.
  if (id != nullptr && ValidId(*id)) out.Id = *id;
  const TJsonValue* version = doc.Find("jsonrpc");
  if (version == nullptr || !version->IsString() || version->AsString() != "2.0") {
    return Fail(kRpcInvalidRequest, "invalid request: \"jsonrpc\" must be \"2.0\"", errorCode,
                error);
  }
  if (id != nullptr && !ValidId(*id)) {
    return Fail(kRpcInvalidRequest, "invalid request: \"id\" must be an integer, a string or null",
                errorCode, error);
  }
  const TJsonValue* method = doc.Find("method");
  if (method != nullptr) {
    if (!method->IsString()) {
      return Fail(kRpcInvalidRequest, "invalid request: \"method\" must be a string", errorCode,
                  error);
    }
    out.Method = method->AsString();
    // Any id present, even "id": null, makes a request; only a missing id makes a notification.
    out.Kind = id != nullptr ? TRpcKind::Request : TRpcKind::Notification;
    if (const TJsonValue* params = doc.Find("params")) {
      if (!params->IsArray() && !params->IsObject()) {
        return Fail(kRpcInvalidRequest, "invalid request: \"params\" must be an array or an object",
                    errorCode, error);
      }
      out.Params = *params;
    }
    return true;
  }
  if (id == nullptr) {
    return Fail(kRpcInvalidRequest, "invalid request: no \"method\" and no \"id\"", errorCode,
                error);
  }
  // A "result" member makes a Result whatever its value, null included, even when "error" is
  // present too.
  if (const TJsonValue* result = doc.Find("result")) {
    out.Kind = TRpcKind::Result;
    out.Result = *result;
    return true;
  }
  const TJsonValue* err = doc.Find("error");
  if (err == nullptr || !err->IsObject()) {
    return Fail(kRpcInvalidRequest, "invalid response: neither \"result\" nor \"error\"", errorCode,
                error);
  }
  out.Kind = TRpcKind::Error;
  std::int64_t code = 0;
  const TJsonValue* codeValue = err->Find("code");
  // GetInt64 refuses fractions and values beyond 64 bits, and the range check keeps the code
  // within int, so 2147483648 is refused.
  if (codeValue == nullptr || !codeValue->GetInt64(code) || code < INT32_MIN || code > INT32_MAX) {
    return Fail(kRpcInvalidRequest, "invalid response: the error has no integer \"code\"",
                errorCode, error);
  }
  out.ErrorCode = static_cast<int>(code);
  if (const TJsonValue* message = err->Find("message"); message != nullptr && message->IsString()) {
    out.ErrorMessage = message->AsString();
  }
  return true;
}

namespace {

// WriteJson without an indent gives one line, so the added "\n" is the only line end and
// TLineReader cuts exactly there.
std::string Line(TJsonValue object) {
  std::string text = WriteJson(object);
  text += '\n';
  return text;
}

TJsonValue Envelope() {
  TJsonValue v = TJsonValue::Object();
  // Objects keep insertion order, so "jsonrpc" comes first in every line written.
  v.Set("jsonrpc", "2.0");
  return v;
}

}  // namespace

std::string RpcRequestLine(std::int64_t id, std::string_view method, const TJsonValue& params) {
  TJsonValue v = Envelope();
  v.Set("id", id);
  v.Set("method", method);
  // A null params means none: the member is left out, which ParseRpcMessage reads back as null
  // Params.
  if (!params.IsNull()) v.Set("params", params);
  return Line(std::move(v));
}

std::string RpcNotificationLine(std::string_view method, const TJsonValue& params) {
  TJsonValue v = Envelope();
  v.Set("method", method);
  if (!params.IsNull()) v.Set("params", params);
  return Line(std::move(v));
}

std::string RpcResultLine(const TJsonValue& id, const TJsonValue& result) {
  TJsonValue v = Envelope();
  v.Set("id", id);
  // The result is written even when null, so the peer still finds a "result" member and reads a
  // Result.
  v.Set("result", result);
  return Line(std::move(v));
}

std::string RpcErrorLine(const TJsonValue& id, int code, std::string_view message) {
  TJsonValue v = Envelope();
  v.Set("id", id);
  TJsonValue e = TJsonValue::Object();
  e.Set("code", code);
  e.Set("message", message);
  v.Set("error", std::move(e));
  return Line(std::move(v));
}

}  // namespace qv
