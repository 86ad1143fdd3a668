/*
 * Serves JSON-RPC over local sockets. It accepts clients, splits each one's bytes into lines
 * through its reader, runs the registered handler for each request and writes the answers and
 * notifications back. Each TRpcConnState keeps its socket, its reader and a Posted buffer of lines
 * waiting for the event loop; Send and WritePosted always write Posted before a direct line, so
 * order is kept. Any step that can run a handler or write may drop the connection, so the code
 * looks it up again by id through Find afterwards. A dropped connection is marked Dead at once and
 * erased only from a queued call.
 */
#include "platform/rpc_server.h"

#include <sys/stat.h>

#include <QtCore/QObject>
#include <QtCore/QTimer>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>
#include <exception>

namespace qv {

// Held by unique_ptr in connections_, so its address stays fixed while Api keeps a reference to
// it; Api is built from *this first, which only stores that reference.
struct TRpcConnState {
  TRpcConnState(TRpcServer& server, std::uint64_t id, QLocalSocket* s, std::size_t maxLine)
      : Api(server, id, *this), Socket(s), Reader(maxLine) {}
  TRpcConnection Api;
  QLocalSocket* Socket;
  TLineReader Reader;
  bool Dead = false;     // dropped; erased once the event loop comes back
  bool Closing = false;  // no more requests read; closes when written out
  // Lines posted and not yet handed to the socket; the batch notification
  // open at its end (its head, empty when none) and what closes it.
  std::string Posted;
  std::string OpenHead;
  std::string OpenTail;
  bool WriteDue = false;  // a write of Posted waits for the event loop
  int PostDelayMs = 0;    // how long posted lines may wait

  // Whether an element with `head` goes on in the open batch.
  bool Joins(std::string_view head) const { return !OpenHead.empty() && OpenHead == head; }
  // Ends the open batch, if any, in Posted.
  void CloseBatch() {
    // With no open batch there is nothing to add; after the clear Joins answers false, so the next
    // batched element opens a new notification.
    if (OpenHead.empty()) return;
    Posted += OpenTail;
    OpenHead.clear();
  }
};

// A handler may hold its TRpcConnection after a drop until the queued erase; Dead turns every
// member into a no-op then.
TRpcConnState* TRpcConnection::Self() const {
  return self_.Dead ? nullptr : &self_;
}

void TRpcConnection::Notify(const std::string& method, const TJsonValue& params) {
  if (TRpcServer::TConn* conn = Self()) {
    server_.Send(*conn, RpcNotificationLine(method, params));
  }
}

bool TRpcConnection::Live() const {
  const TRpcServer::TConn* conn = Self();
  // Closing counts as not live even while the socket is still connected and writing out.
  return conn != nullptr && !conn->Closing && conn->Socket->state() == QLocalSocket::ConnectedState;
}

// Posted bytes have not reached the socket yet, and bytesToWrite are those the socket holds and
// the OS has not taken: 3000 posted and 500 in the socket give 3500.
std::size_t TRpcConnection::Unsent() const {
  const TRpcServer::TConn* conn = Self();
  return conn == nullptr
             ? 0
             : conn->Posted.size() + static_cast<std::size_t>(conn->Socket->bytesToWrite());
}

TRpcConnection* TRpcServer::Connection(std::uint64_t id) {
  TConn* conn = Find(id);
  return conn == nullptr ? nullptr : &conn->Api;
}

// Unlike Drop, which aborts, disconnectFromServer lets the socket write what it holds before
// closing; when WritePosted finds the connection dropped there is nothing left to close.
void TRpcConnection::Close() {
  TRpcServer::TConn* conn = Self();
  if (conn == nullptr || conn->Closing) return;
  // What was posted goes out before the close.
  if (!server_.WritePosted(*conn)) return;
  // From here Readable reads no more requests from this client.
  conn->Closing = true;
  conn->Socket->disconnectFromServer();
}

void TRpcConnection::Drop(const std::string& why) {
  server_.Drop(id_, why);
}

// A plain line first ends the open batch, so the batch notification is complete before it.
void TRpcConnection::Post(std::string_view line) {
  TRpcServer::TConn* conn = Self();
  if (conn == nullptr || conn->Socket->state() != QLocalSocket::ConnectedState) return;
  conn->CloseBatch();
  conn->Posted += line;
  server_.Posted(*conn);
}

bool TRpcConnection::JoinsBatch(std::string_view head) const {
  const TRpcServer::TConn* conn = Self();
  return conn != nullptr && conn->Joins(head);
}

void TRpcConnection::PostBatched(std::string_view head, std::string_view element,
                                 std::string_view tail) {
  TRpcServer::TConn* conn = Self();
  if (conn == nullptr || conn->Socket->state() != QLocalSocket::ConnectedState) return;
  // With head H, tail T and elements A then B, Posted holds HA,B, and CloseBatch later appends T,
  // giving one notification HA,BT.
  if (conn->Joins(head)) {
    conn->Posted += ',';
  } else {
    conn->CloseBatch();
    conn->Posted += head;
    conn->OpenHead.assign(head);
    conn->OpenTail.assign(tail);
  }
  conn->Posted += element;
  server_.Posted(*conn);
}

void TRpcConnection::SetPostDelay(int ms) {
  if (TRpcServer::TConn* conn = Self()) conn->PostDelayMs = ms > 0 ? ms : 0;
}

void TRpcServer::Posted(TConn& conn) {
  // A long burst between two turns of the event loop is written out in
  // pieces, so that what waits unsent stays what the client has not taken.
  if (conn.Posted.size() > TRpcConnection::kPostFlushBytes) {
    if (WritePosted(conn)) KeepUp(conn);
    return;
  }
  // A write is already scheduled; this line leaves with it.
  if (conn.WriteDue) return;
  conn.WriteDue = true;
  const std::uint64_t id = conn.Api.Id();
  const auto write = [this, id] {
    // Looked up by id, since the connection may have been dropped before the queued call runs.
    if (TConn* c = Find(id); c != nullptr && c->WriteDue) {
      c->WriteDue = false;
      if (WritePosted(*c)) KeepUp(*c);
    }
  };
  // A post delay uses a timer, else a queued call that runs on the next turn of the event loop.
  if (conn.PostDelayMs > 0) {
    QTimer::singleShot(conn.PostDelayMs, context_.get(), write);
  } else {
    QMetaObject::invokeMethod(context_.get(), write, Qt::QueuedConnection);
  }
}

bool TRpcServer::KeepUp(TConn& conn) {
  // Only a write adds to what the socket holds; what waits posted is
  // written out long before it could pass the bound.
  const std::size_t unsent = conn.Api.Unsent();
  // Called after WritePosted, so Unsent is then only what the socket holds; with the default bound
  // a client is dropped once more than 64 MiB wait in its socket.
  if (unsent <= maxOutgoing_) return true;
  Drop(conn.Api.Id(), "client " + std::to_string(conn.Api.Id()) + " does not read (" +
                          std::to_string(unsent) + " bytes unsent); dropped");
  return false;
}

void TRpcServer::WriteAllPosted() {
  // Ids are collected first and each looked up again, since writing to one connection can drop it
  // and run disconnect handlers before the next.
  std::vector<std::uint64_t> ids;
  for (const auto& [id, conn] : connections_) {
    if (!conn->Dead && !conn->Posted.empty()) ids.push_back(id);
  }
  for (std::uint64_t id : ids) {
    if (TConn* conn = Find(id); conn != nullptr && WritePosted(*conn)) KeepUp(*conn);
  }
}

bool TRpcServer::WritePosted(TConn& conn) {
  // The open batch gets its tail even when nothing else is added.
  conn.CloseBatch();
  if (conn.Posted.empty()) return true;
  const std::uint64_t id = conn.Api.Id();
  QLocalSocket* socket = conn.Socket;
  if (socket->state() == QLocalSocket::ConnectedState) {
    socket->write(conn.Posted.data(), static_cast<qint64>(conn.Posted.size()));
  }
  // Cleared also when the socket is no longer connected, so lines for a client that has gone are
  // discarded.
  conn.Posted.clear();
  // Writing may find the client gone and drop it.
  socket->flush();
  // Find answers nullptr for a Dead connection, which is how a drop during the flush shows.
  return Find(id) != nullptr;
}

TRpcServer::TRpcServer(TLog log) : log_(std::move(log)), context_(std::make_unique<QObject>()) {}

TRpcServer::~TRpcServer() {
  Close();
}

bool TRpcServer::Listen(const std::string& socketPath, std::string& error) {
  Close();
  const QString path = QString::fromStdString(socketPath);
  {
    QLocalSocket probe;
    probe.connectToServer(path);
    // A server that accepts within a second is live; a failed connect means the socket file, if
    // any, is left over and may be removed.
    if (probe.waitForConnected(1000)) {
      probe.abort();
      error = "a server is already listening on " + socketPath;
      return false;
    }
  }
  QLocalServer::removeServer(path);
  server_ = new QLocalServer(context_.get());
  // Up to 128 clients may wait to be accepted between turns of the event loop.
  server_->setMaxPendingConnections(128);
  if (!server_->listen(path)) {
    error = "cannot listen on " + socketPath + ": " + server_->errorString().toStdString();
    delete server_;
    server_ = nullptr;
    return false;
  }
  ::chmod(socketPath.c_str(), 0600);
  path_ = socketPath;
  // Each newConnection signal runs Accept, which takes every pending client.
  QObject::connect(server_, &QLocalServer::newConnection, context_.get(), [this] { Accept(); });
  return true;
}

void TRpcServer::Close() {
  // The map is moved out first, so Find answers nullptr for every connection while the disconnect
  // handlers run.
  auto connections = std::move(connections_);
  connections_.clear();
  for (auto& [id, conn] : connections) {
    // Gone for the handlers too: what they send it is dropped.
    const bool live = !conn->Dead;
    conn->Dead = true;
    if (live) {
      for (const auto& handler : onDisconnect_) handler(conn->Api);
    }
    // Signals are cut before abort, so its disconnected signal cannot call Drop on a connection
    // being deleted here.
    conn->Socket->disconnect();
    conn->Socket->abort();
    delete conn->Socket;
  }
  if (server_ != nullptr) {
    server_->close();
    delete server_;
    server_ = nullptr;
    // Removes the socket file, so a later Listen finds no server.
    QLocalServer::removeServer(QString::fromStdString(path_));
  }
  path_.clear();
}

void TRpcServer::Register(const std::string& method, THandler handler) {
  // Replaces any handler of the same name; Handle calls a copy, so a handler replaced while it
  // runs finishes with its old code.
  methods_[method] = std::move(handler);
}

void TRpcServer::OnDisconnect(std::function<void(TRpcConnection&)> handler) {
  onDisconnect_.push_back(std::move(handler));
}

void TRpcServer::Broadcast(const std::string& method, const TJsonValue& params,
                           const std::function<bool(const TRpcConnection&)>& filter) {
  // The line is built once and written to each client as is.
  const std::string line = RpcNotificationLine(method, params);
  // Ids are collected first, since Send can drop a connection and its disconnect handlers run
  // before the next one is reached.
  std::vector<std::uint64_t> ids;
  for (const auto& [id, conn] : connections_) {
    if (!conn->Dead && (!filter || filter(conn->Api))) ids.push_back(id);
  }
  for (std::uint64_t id : ids) {
    if (TConn* conn = Find(id)) Send(*conn, line);
  }
}

TRpcServer::TConn* TRpcServer::Find(std::uint64_t id) {
  const auto it = connections_.find(id);
  // Dead entries stay in the map until the queued erase; Find hides them.
  return it == connections_.end() || it->second->Dead ? nullptr : it->second.get();
}

void TRpcServer::Accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    const std::uint64_t id = nextId_++;
    // Taken from the QLocalServer's ownership, so deleting server_ leaves it alone; Close or the
    // queued erase in Drop deletes it.
    socket->setParent(nullptr);
    auto conn = std::make_unique<TConn>(*this, id, socket, maxLine_);
    TConn* raw = conn.get();
    connections_.emplace(id, std::move(conn));
    QObject::connect(socket, &QLocalSocket::readyRead, context_.get(), [this, id] {
      if (TConn* c = Find(id)) Readable(*c);
    });
    QObject::connect(socket, &QLocalSocket::disconnected, context_.get(),
                     [this, id] { Drop(id, {}); });
    // Bytes that came before readyRead was connected would otherwise wait for the next signal.
    if (socket->bytesAvailable() > 0) Readable(*raw);
  }
}

void TRpcServer::Readable(TConn& conn) {
  const std::uint64_t id = conn.Api.Id();
  while (true) {
    TConn* c = Find(id);
    if (c == nullptr || c->Closing) return;
    // Read in pieces of at most 1 MiB until nothing is left.
    const QByteArray bytes = c->Socket->read(1 << 20);
    if (bytes.isEmpty()) return;
    // The request's id cannot be known here, so the error carries a null id.
    if (!c->Reader.Append(std::string_view(bytes.constData(), bytes.size()))) {
      Send(*c, RpcErrorLine(nullptr, kRpcInvalidRequest,
                            "invalid request: a line longer than " + std::to_string(maxLine_) +
                                " bytes; the connection is closed"));
      if (log_) log_("client " + std::to_string(id) + " sent a line over the bound; closed");
      c->Api.Close();
      return;
    }
    std::string line;
    while (true) {
      // Looked up again after each handler, which may have closed or dropped the connection.
      c = Find(id);
      if (c == nullptr || c->Closing || !c->Reader.Next(line)) break;
      Handle(*c, line);
    }
    c = Find(id);
    // An overflow the reader reports after the complete lines before it were handled gets the same
    // error and close.
    if (c != nullptr && c->Reader.Overflowed() && !c->Closing) {
      Send(*c, RpcErrorLine(nullptr, kRpcInvalidRequest,
                            "invalid request: a line longer than " + std::to_string(maxLine_) +
                                " bytes; the connection is closed"));
      c->Api.Close();
      return;
    }
  }
}

void TRpcServer::Handle(TConn& conn, const std::string& line) {
  // Blank lines are skipped without an answer.
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;  // blank line
  TRpcMessage message;
  int code = 0;
  std::string error;
  if (!ParseRpcMessage(line, message, code, error)) {
    // The id is whatever parsing could take from the line.
    Send(conn, RpcErrorLine(message.Id, code, error));
    return;
  }
  // Results and errors sent by a client are ignored; the server makes no calls of its own.
  if (message.Kind == TRpcKind::Result || message.Kind == TRpcKind::Error) return;
  // Only a request is answered; a notification gets nothing back, not even for an unknown method
  // or a failing handler.
  const bool answer = message.Kind == TRpcKind::Request;
  const auto it = methods_.find(message.Method);
  if (it == methods_.end()) {
    if (answer) {
      Send(conn,
           RpcErrorLine(message.Id, kRpcMethodNotFound, "method not found: " + message.Method));
    }
    return;
  }
  const std::uint64_t id = conn.Api.Id();
  TRpcOutcome outcome;
  try {
    // The handler may be replaced while it runs: call a copy.
    const THandler handler = it->second;
    outcome = handler(conn.Api, message.Params);
  } catch (const std::exception& e) {
    outcome = TRpcOutcome::Error(kRpcInternalError, std::string("internal error: ") + e.what());
  } catch (...) {
    outcome = TRpcOutcome::Error(kRpcInternalError, "internal error");
  }
  // No answer goes out when the handler dropped the connection.
  TConn* c = Find(id);
  if (!answer || c == nullptr) return;
  Send(*c, outcome.Failed() ? RpcErrorLine(message.Id, outcome.ErrorCode, outcome.ErrorMessage)
                            : RpcResultLine(message.Id, outcome.Result));
}

void TRpcServer::Send(TConn& conn, const std::string& line) {
  // After what was posted before it: an answer comes after every
  // notification sent before the request was served.
  if (!WritePosted(conn)) return;
  QLocalSocket* socket = conn.Socket;
  // WritePosted may have found the client gone.
  if (socket->state() != QLocalSocket::ConnectedState) return;
  socket->write(line.data(), static_cast<qint64>(line.size()));
  socket->flush();
  // Posted was just emptied, so the socket's own count is all that waits.
  if (static_cast<std::size_t>(socket->bytesToWrite()) > maxOutgoing_) {
    Drop(conn.Api.Id(), "client " + std::to_string(conn.Api.Id()) + " does not read (" +
                            std::to_string(socket->bytesToWrite()) + " bytes unsent); dropped");
  }
}

void TRpcServer::Drop(std::uint64_t id, const std::string& why) {
  const auto it = connections_.find(id);
  // A second drop of the same id does nothing, so handlers run once.
  if (it == connections_.end() || it->second->Dead) return;
  TConn& conn = *it->second;
  // Marked Dead before the handlers run, so anything they send to this connection is dropped.
  conn.Dead = true;
  if (!why.empty() && log_) log_(why);
  for (const auto& handler : onDisconnect_) handler(conn.Api);
  // Cuts the readyRead and disconnected lambdas, so abort's disconnected signal does not come back
  // into Drop.
  conn.Socket->disconnect(context_.get());
  conn.Socket->abort();
  // Erased once the event loop is back: a handler or a read loop may be
  // running on this connection now.
  QMetaObject::invokeMethod(
      context_.get(),
      [this, id] {
        const auto found = connections_.find(id);
        // Close may have taken the connection away already.
        if (found == connections_.end()) return;
        found->second->Socket->deleteLater();
        connections_.erase(found);
      },
      Qt::QueuedConnection);
}

bool CheckParams(const TJsonValue& params, const std::string& types, const char* signature,
                 TRpcOutcome& error) {
  // Null params pass only when no parameters are expected; otherwise an array with exactly one
  // item per letter of `types` is needed.
  bool ok = (params.IsArray() || (params.IsNull() && types.empty())) &&
            params.Items().size() == types.size();
  for (std::size_t i = 0; ok && i < types.size(); ++i) {
    const TJsonValue& p = params.Items()[i];
    switch (types[i]) {
      case 's':
        ok = p.IsString();
        break;
      case 'i': {
        std::int64_t v = 0;
        // An integer must also be read by GetInt64 into a 64-bit value.
        ok = p.IsIntegerNumber() && p.GetInt64(v);
        break;
      }
      case 'b':
        ok = p.IsBool();
        break;
      // 'a', or any other letter, accepts every value.
      default:
        break;
    }
  }
  if (!ok)
    error =
        TRpcOutcome::Error(kRpcInvalidParams, std::string("invalid params: expected ") + signature);
  return ok;
}

}  // namespace qv
