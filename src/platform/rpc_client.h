#pragma once
// A JSON-RPC line client on a Unix domain socket: synchronous calls with a
// time-out, and the server's notifications.
//
// A call writes its request and waits for its answer without running the
// event loop.  Notifications read meanwhile are first shown to the
// immediate handler (for what must be known before the next answer, such
// as a new setup version), then queued and handed to the notification
// handler from the event loop, never inside a call.  A client belongs to
// the thread that made it; other threads make their own.  A broken
// connection fails every call at once.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/json.h"
#include "base/json_rpc.h"
#include "platform/rpc_server.h"

class QLocalSocket;
class QObject;

namespace qv {

class TRpcClient {
 public:
  using TNotification = std::function<void(const std::string& method, const TJsonValue& params)>;

  TRpcClient();
  ~TRpcClient();
  TRpcClient(const TRpcClient&) = delete;
  TRpcClient& operator=(const TRpcClient&) = delete;

  // Connects (closing an earlier connection first).  False with `error`
  // when no server accepts on `socketPath` within `timeoutMs`.
  bool Connect(const std::string& socketPath, int timeoutMs, std::string& error);
  void Disconnect();
  bool Connected() const;

  // Calls `method` and waits at most `timeoutMs` for the answer.  A failure
  // of the wire is kRpcTransportError with a text; the connection is then
  // closed (a late answer could otherwise be taken for the next one's).
  TRpcOutcome Call(const std::string& method, const TJsonValue& params, int timeoutMs);
  // Sends a notification; false when the connection is gone.
  bool Notify(const std::string& method, const TJsonValue& params);

  // Reads what has arrived, without waiting: the immediate handler sees
  // new notifications at once.  Cheap when nothing has arrived.
  void Poll();
  // Hands the queued notifications to the notification handler now.
  void DeliverNotifications();
  // Waits up to `timeoutMs` for data (running neither the event loop nor
  // the handler); true when something was read.
  bool WaitForData(int timeoutMs);

  TNotification OnNotificationRead;  // at once, also inside a call
  TNotification OnNotification;      // from the event loop, in order
  std::function<void()> OnDisconnected;

  const std::string& SocketPath() const { return path_; }

 private:
  void ReadAvailable();
  void Lost(const std::string& why);

  std::unique_ptr<QObject> context_;
  QLocalSocket* socket_ = nullptr;  // owned through context_
  int fd_ = -1;
  std::string path_;
  TLineReader reader_;
  std::int64_t nextId_ = 1;
  std::int64_t waitingFor_ = 0;
  bool answered_ = false;
  TRpcOutcome answer_;
  std::deque<std::pair<std::string, TJsonValue>> queue_;
  bool deliveryPosted_ = false;
  bool lost_ = false;
};

}  // namespace qv
