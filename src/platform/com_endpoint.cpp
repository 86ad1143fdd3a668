/*
 * TComEndpoint puts a TComServer on the JSON-RPC server once Offer has taken the class lock file.
 * Until then com_ is null, and each path that reaches it checks for that. context_ is a QObject of
 * the thread that made the endpoint; it owns the heartbeat timer and is the target through which
 * TPosted queues item-change broadcasts from other threads, so they run on that thread in posting
 * order. Events leave through Taker, which skips a client whose unsent bytes pass a bound rather
 * than waiting on it.
 */
#include "platform/com_endpoint.h"

#include <QtCore/QObject>
#include <QtCore/QThread>
#include <QtCore/QTimer>

namespace qv {

// The active object as seen from another thread: the item change is posted
// to the endpoint's thread and broadcast there.
class TComEndpoint::TPosted : public IAutomationObject {
 public:
  explicit TPosted(TComEndpoint& endpoint) : endpoint_(endpoint) {}
  bool SetItemChange(const std::string& appId, const std::string& item,
                     const std::string& data) override {
    // The texts are captured by copy, so the caller's strings may go before the queued call runs.
    // True means only that the call was queued.
    QMetaObject::invokeMethod(
        endpoint_.context_.get(),
        [this, appId, item, data] {
          // com_ is checked again when the call runs on the endpoint's thread.
          if (endpoint_.com_ != nullptr) endpoint_.com_->BroadcastItemChange(appId, item, data);
        },
        Qt::QueuedConnection);
    return true;
  }
  bool SetItemChangeAt(const std::string& appId, const std::string& item, const std::string& data,
                       double timeStamp) override {
    QMetaObject::invokeMethod(
        endpoint_.context_.get(),
        [this, appId, item, data, timeStamp] {
          if (endpoint_.com_ != nullptr) {
            // The time stamp is the lambda's own copy, and its address is valid for the duration
            // of this call.
            endpoint_.com_->BroadcastItemChange(appId, item, data, &timeStamp);
          }
        },
        Qt::QueuedConnection);
    return true;
  }

 private:
  TComEndpoint& endpoint_;
};

TComEndpoint::TComEndpoint(TRpcServer& server)
    : server_(server),
      context_(std::make_unique<QObject>()),
      posted_(std::make_unique<TPosted>(*this)) {
  // Parented to context_, so it is deleted with it. It does not run until StartHeartBeat is
  // called.
  heartBeat_ = new QTimer(context_.get());
  QObject::connect(heartBeat_, &QTimer::timeout, context_.get(), [this] {
    if (com_ != nullptr) com_->HeartBeat();
  });
}

TComEndpoint::~TComEndpoint() = default;

bool TComEndpoint::Offer(const TComParts& parts, const std::string& runtimeDir,
                         std::string& error) {
  // A second Offer after a successful one changes nothing and reports success.
  if (com_ != nullptr) return true;
  long holder = 0;
  if (!classLock_.Acquire(runtimeDir + "/" + kComClassLockName + ".lock", holder, error)) {
    // An empty error means the lock is held by another instance, which `holder` names when it is
    // nonzero. An error that Acquire set itself is kept.
    if (error.empty()) {
      error = "the automation class is offered by another instance" +
              (holder != 0 ? " (process " + std::to_string(holder) + ")" : std::string());
    }
    return false;
  }
  // Writes this process's ID into the lock file so that a later instance can name it in its error.
  classLock_.WritePid();
  com_ = std::make_unique<TComServer>(
      TComSeams{parts.Database, parts.Decoder, parts.Status, parts.Clock, *this, parts.LocalToUtc});
  // Each method gets its own handler, which calls com_ when a request arrives.
  for (const std::string& method : TComServer::Methods()) {
    const bool compact = method == "AdviseCompact";
    server_.Register(method,
                     [this, method, compact](TRpcConnection& conn, const TJsonValue& params) {
                       TComOutcome out = com_->Call(conn.Id(), method, params);
                       // A failure becomes an RPC error, and the post delay is set only after a
                       // successful AdviseCompact.
                       if (out.Failed())
                         return TRpcOutcome::Error(out.ErrorCode(), out.ErrorMessage());
                       if (compact) conn.SetPostDelay(kCompactPostDelayMs);
                       return TRpcOutcome::Ok(std::move(out.Result));
                     });
  }
  server_.OnDisconnect([this](TRpcConnection& conn) {
    // When a connection closes, its objects and sinks are dropped from the object server.
    if (com_ != nullptr) com_->ClientGone(conn.Id());
  });
  return true;
}

void TComEndpoint::StartHeartBeat(int ms) {
  // A QTimer is repeating by default, so the heartbeat fires every `ms` until StopHeartBeat.
  heartBeat_->start(ms);
}

void TComEndpoint::StopHeartBeat() {
  heartBeat_->stop();
}

void TComEndpoint::AppShutdown() {
  if (com_ == nullptr) return;
  // The shutdown events are written out now instead of waiting for any post delay.
  com_->AppShutdown();
  // The last words leave now, whatever the connections' post delays.
  server_.WriteAllPosted();
}

IAutomationObject* TComEndpoint::ActiveAutomationObject() {
  if (com_ == nullptr) return nullptr;
  // On the endpoint's thread the server's own object is returned. Other threads get TPosted only
  // while at least one object exists, and nullptr otherwise.
  if (QThread::currentThread() == context_->thread()) return com_->ActiveAutomationObject();
  return com_->ObjectCount() > 0 ? posted_.get() : nullptr;
}

TRpcConnection* TComEndpoint::Taker(std::uint64_t client, std::size_t bound) {
  TRpcConnection* conn = server_.Connection(client);
  // The bound is inclusive: with the default 1 MiB event bound, exactly 1 MiB unsent still takes
  // the event, while one byte more skips it.
  if (conn == nullptr || !conn->Live() || conn->Unsent() > bound) return nullptr;
  return conn;
}

bool TComEndpoint::SendEvent(std::uint64_t client, std::string_view line) {
  TRpcConnection* conn = Taker(client, eventBound_);
  if (conn == nullptr) return false;
  // Not forced out line by line: a burst of events leaves in one write
  // when the event loop next runs (the decode lets it run between steps).
  conn->Post(line);
  return true;
}

bool TComEndpoint::SendBatched(std::uint64_t client, std::string_view head,
                               std::string_view element, std::string_view tail) {
  TRpcConnection* conn = Taker(client, batchEventBound_);
  if (conn == nullptr) return false;
  conn->PostBatched(head, element, tail);
  return true;
}

bool TComEndpoint::JoinsBatch(std::uint64_t client, std::string_view head) {
  TRpcConnection* conn = server_.Connection(client);
  // This check applies no unsent bound; the bound is applied only when sending.
  return conn != nullptr && conn->JoinsBatch(head);
}

bool RegisterComEndpoint(TRpcServer& /*server*/, TComEndpoint& endpoint, const TComParts& parts,
                         const std::string& runtimeDir, std::string& error) {
  // `server` is not used; Offer registers on the server the endpoint was built with.
  return endpoint.Offer(parts, runtimeDir, error);
}

}  // namespace qv
