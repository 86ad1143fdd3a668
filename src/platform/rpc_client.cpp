/*
 * A line-based JSON-RPC client over a local socket, driven by Qt. Call writes a request and
 * blocks, reading lines until the answer with its id arrives, the time runs out or the connection
 * is lost. Notifications read in the meantime are queued and delivered later from the event loop,
 * so their handlers never run inside Call. A lost connection stays lost until Connect is called
 * again.
 */
#include "platform/rpc_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QObject>
#include <QtNetwork/QLocalSocket>

namespace qv {

TRpcClient::TRpcClient() : context_(std::make_unique<QObject>()) {}

TRpcClient::~TRpcClient() {
  Disconnect();
}

bool TRpcClient::Connect(const std::string& socketPath, int timeoutMs, std::string& error) {
  Disconnect();
  // The path is checked first, so a missing socket gets its own message.
  if (::access(socketPath.c_str(), F_OK) != 0) {
    error = "no socket " + socketPath;
    return false;
  }
  socket_ = new QLocalSocket(context_.get());
  socket_->connectToServer(QString::fromStdString(socketPath));
  if (!socket_->waitForConnected(timeoutMs)) {
    error = "cannot connect to " + socketPath + ": " + socket_->errorString().toStdString();
    delete socket_;
    socket_ = nullptr;
    return false;
  }
  path_ = socketPath;
  fd_ = static_cast<int>(socket_->socketDescriptor());
  // A fresh line reader drops any partial line left over from an earlier connection.
  reader_ = TLineReader();
  lost_ = false;
  QObject::connect(socket_, &QLocalSocket::readyRead, context_.get(), [this] { ReadAvailable(); });
  QObject::connect(socket_, &QLocalSocket::disconnected, context_.get(),
                   [this] { Lost("the server closed the connection"); });
  return true;
}

void TRpcClient::Disconnect() {
  if (socket_ == nullptr) return;
  // Signals are cut before the abort, so disconnected does not reach Lost; deleteLater defers the
  // deletion to the event loop.
  socket_->disconnect(context_.get());
  socket_->abort();
  socket_->deleteLater();
  socket_ = nullptr;
  fd_ = -1;
}

bool TRpcClient::Connected() const {
  return socket_ != nullptr && !lost_ && socket_->state() == QLocalSocket::ConnectedState;
}

void TRpcClient::Lost(const std::string& why) {
  if (lost_ || socket_ == nullptr) return;
  lost_ = true;
  // Only a call that is still waiting receives the transport error; an answer already read is
  // kept.
  if (waitingFor_ != 0 && !answered_) {
    answered_ = true;
    answer_ = TRpcOutcome::Error(kRpcTransportError, why);
  }
  if (OnDisconnected) {
    // OnDisconnected is queued, so it runs from the event loop and never inside Call or
    // ReadAvailable.
    QMetaObject::invokeMethod(
        context_.get(),
        [this] {
          if (OnDisconnected) OnDisconnected();
        },
        Qt::QueuedConnection);
  }
}

void TRpcClient::ReadAvailable() {
  if (socket_ == nullptr) return;
  while (socket_->bytesAvailable() > 0) {
    const QByteArray bytes = socket_->readAll();
    // When the reader refuses the data (a line over its bound), the connection is marked lost.
    if (!reader_.Append(std::string_view(bytes.constData(), bytes.size()))) {
      Lost("the server sent a line over the bound");
      return;
    }
    std::string line;
    while (reader_.Next(line)) {
      TRpcMessage m;
      int code = 0;
      std::string error;
      if (!ParseRpcMessage(line, m, code, error)) continue;
      if (m.Kind == TRpcKind::Notification) {
        // OnNotificationRead sees each notification at once, while OnNotification gets it later
        // from the queue.
        if (OnNotificationRead) OnNotificationRead(m.Method, m.Params);
        queue_.emplace_back(std::move(m.Method), std::move(m.Params));
        continue;
      }
      std::int64_t id = 0;
      // Requests, answers carrying another id and repeat answers to the same id are all dropped.
      if (m.Kind == TRpcKind::Request || !m.Id.GetInt64(id) || id != waitingFor_ || answered_) {
        continue;  // not ours, or late
      }
      answered_ = true;
      answer_ = m.Kind == TRpcKind::Result ? TRpcOutcome::Ok(std::move(m.Result))
                                           : TRpcOutcome::Error(m.ErrorCode, m.ErrorMessage);
    }
  }
  // deliveryPosted_ keeps several reads from posting several drains; only one queued delivery is
  // pending at a time.
  if (!queue_.empty() && !deliveryPosted_) {
    deliveryPosted_ = true;
    QMetaObject::invokeMethod(
        context_.get(),
        [this] {
          deliveryPosted_ = false;
          DeliverNotifications();
        },
        Qt::QueuedConnection);
  }
}

void TRpcClient::DeliverNotifications() {
  while (!queue_.empty()) {
    // Each entry is popped before its handler runs; notifications a handler causes to be read are
    // appended and drained by the same loop.
    auto [method, params] = std::move(queue_.front());
    queue_.pop_front();
    if (OnNotification) OnNotification(method, params);
  }
}

void TRpcClient::Poll() {
  if (socket_ == nullptr || lost_) return;
  char c = 0;
  // One cheap look at the socket before asking Qt to read.
  const ssize_t n = fd_ >= 0 ? ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) : 1;
  // Returns early only when the peek fails and Qt holds no buffered bytes; end of stream (0) goes
  // on, so a closed peer is noticed below.
  if (n < 0 && socket_->bytesAvailable() == 0) return;
  socket_->waitForReadyRead(0);
  ReadAvailable();
  if (socket_ != nullptr && socket_->state() != QLocalSocket::ConnectedState) {
    Lost("the server closed the connection");
  }
}

bool TRpcClient::WaitForData(int timeoutMs) {
  if (!Connected()) return false;
  const std::size_t before = queue_.size();
  if (!socket_->waitForReadyRead(timeoutMs)) {
    if (socket_->state() != QLocalSocket::ConnectedState) Lost("the server closed the connection");
    return false;
  }
  ReadAvailable();
  // True only when new notifications were queued; an answer alone does not count.
  return queue_.size() != before;
}

TRpcOutcome TRpcClient::Call(const std::string& method, const TJsonValue& params, int timeoutMs) {
  if (!Connected()) {
    return TRpcOutcome::Error(kRpcTransportError, socket_ == nullptr
                                                      ? "not connected"
                                                      : "the connection to the server is lost");
  }
  const std::int64_t id = nextId_++;
  // waitingFor_ is what ReadAvailable matches an answer's id against.
  waitingFor_ = id;
  answered_ = false;
  const std::string line = RpcRequestLine(id, method, params);
  socket_->write(line.data(), static_cast<qint64>(line.size()));
  QElapsedTimer timer;
  timer.start();
  // Writing and waiting for the answer share the one timeout, both timed from this point.
  while (socket_->bytesToWrite() > 0 && !lost_) {
    const qint64 left = timeoutMs - timer.elapsed();
    if (left <= 0 || !socket_->waitForBytesWritten(static_cast<int>(left))) break;
  }
  while (!answered_) {
    if (lost_ || socket_->state() != QLocalSocket::ConnectedState) {
      Lost("the connection to the server is lost");
      break;
    }
    const qint64 left = timeoutMs - timer.elapsed();
    if (left <= 0) {
      // A late answer would be taken for the next call's: start afresh.
      Lost("no answer to " + method + " within " + std::to_string(timeoutMs) + " ms");
      break;
    }
    socket_->waitForReadyRead(static_cast<int>(left));
    ReadAvailable();
  }
  // Clearing waitingFor_ makes any later answer to this id count as not ours.
  waitingFor_ = 0;
  if (!answered_) answer_ = TRpcOutcome::Error(kRpcTransportError, "the connection is lost");
  return std::move(answer_);
}

bool TRpcClient::Notify(const std::string& method, const TJsonValue& params) {
  if (!Connected()) return false;
  const std::string line = RpcNotificationLine(method, params);
  socket_->write(line.data(), static_cast<qint64>(line.size()));
  // The result means only that the line was handed to the socket, not that it was delivered.
  socket_->flush();
  return true;
}

}  // namespace qv
