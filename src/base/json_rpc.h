#pragma once
// The line protocol of the wire: JSON-RPC 2.0, one JSON object per line.
//
// TLineReader cuts a byte stream into lines and bounds their length, so a
// peer that never sends a line end cannot make us hold more than the bound.
// ParseRpcMessage reads one line as a request, a notification or a
// response; the Rpc* writers make the lines we send.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"

namespace qv {

// The longest line either side accepts (16 MiB).
inline constexpr std::size_t kRpcMaxLine = std::size_t{16} << 20;

// JSON-RPC error codes: the protocol's own, and ours.
inline constexpr int kRpcParseError = -32700;
inline constexpr int kRpcInvalidRequest = -32600;
inline constexpr int kRpcMethodNotFound = -32601;
inline constexpr int kRpcInvalidParams = -32602;
inline constexpr int kRpcInternalError = -32603;
// The call was understood but failed (no such record, the store could not
// be written, ...).
inline constexpr int kRpcCallFailed = -32000;
// Set by a client for a call that never got an answer (no connection, the
// connection broke, the time-out passed); never sent on the wire.
inline constexpr int kRpcTransportError = -32099;

class TLineReader {
 public:
  explicit TLineReader(std::size_t maxLine = kRpcMaxLine) : maxLine_(maxLine) {}

  // Adds bytes read from the stream.  False when a line has grown past the
  // bound: the stream cannot be read further (Overflowed stays true).
  bool Append(std::string_view bytes);
  // Takes the next whole line, without its line end (a "\r" before the
  // "\n" is dropped too).  False when no whole line is buffered.
  bool Next(std::string& line);
  bool Overflowed() const { return overflowed_; }
  // Bytes held that do not yet form a whole line.
  std::size_t Pending() const { return buffer_.size() - start_; }

 private:
  std::size_t maxLine_;
  std::string buffer_;
  std::size_t start_ = 0;  // first byte not yet taken
  std::size_t scan_ = 0;   // bytes from start_ already known to hold no "\n"
  bool overflowed_ = false;
};

enum class TRpcKind { Request, Notification, Result, Error };

struct TRpcMessage {
  TRpcKind Kind = TRpcKind::Request;
  TJsonValue Id;  // requests and responses: a number, a string or null
  std::string Method;
  TJsonValue Params;  // an array, an object or null (none given)
  TJsonValue Result;
  int ErrorCode = 0;
  std::string ErrorMessage;
};

// Reads one line.  On failure: false, with the JSON-RPC error code and a
// text for the error answer, and the request's id in `out.Id` when it
// could be read (null otherwise).
bool ParseRpcMessage(std::string_view line, TRpcMessage& out, int& errorCode, std::string& error);

// The lines we send, each ending in "\n".
std::string RpcRequestLine(std::int64_t id, std::string_view method, const TJsonValue& params);
std::string RpcNotificationLine(std::string_view method, const TJsonValue& params);
std::string RpcResultLine(const TJsonValue& id, const TJsonValue& result);
std::string RpcErrorLine(const TJsonValue& id, int code, std::string_view message);

}  // namespace qv
