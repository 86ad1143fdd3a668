#pragma once
// A JSON-RPC line server on a Unix domain socket, driven by the Qt event
// loop: every endpoint of the system (the setup server, the decoder's own
// endpoint) registers its methods on one of these.
//
// Requests are answered in the order they arrive on a connection; a
// handler runs on the thread of the event loop, so a request that arrives
// while a long loop pumps events is served then.  Bad traffic never hurts
// the server: a line that is not JSON-RPC gets an error answer, a line
// over the bound gets one and a close, an unknown method or wrong
// parameters an error; a client that stops reading is dropped once its
// unsent answers and notifications pass the outgoing bound (the drop is
// logged), so the server never blocks on one client.
#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/json_rpc.h"

class QLocalServer;
class QLocalSocket;
class QObject;

namespace qv {

// What a handler answers: a result, or an error code and text.
struct TRpcOutcome {
  TJsonValue Result;
  int ErrorCode = 0;  // 0: success
  std::string ErrorMessage;

  static TRpcOutcome Ok(TJsonValue result = nullptr) { return {std::move(result), 0, {}}; }
  static TRpcOutcome Error(int code, std::string message) {
    return {nullptr, code, std::move(message)};
  }
  bool Failed() const { return ErrorCode != 0; }
};

class TRpcServer;
// The server's own state of a connection (rpc_server.cpp).
struct TRpcConnState;

// One client connection as the handlers see it.
class TRpcConnection {
 public:
  std::uint64_t Id() const { return id_; }
  // Sends a notification to this client.
  void Notify(const std::string& method, const TJsonValue& params);
  // Closes the connection once what is queued has been sent.
  void Close();
  // Drops the connection at once, unsent data and all (a client that does
  // not read); `why` is logged and the disconnect handlers run.
  void Drop(const std::string& why);
  // Sends a line already written (a whole JSON-RPC notification ending in
  // a line feed) without forcing it out: the lines posted wait in the
  // connection's buffer and leave in one write when the event loop next
  // runs; past kPostFlushBytes waiting, they are written out at once.  An
  // answer or any other line sent to the client goes after them.
  void Post(std::string_view line);
  // Posts one element of a batch notification: `head` opens it (up to
  // the opening of an array), `tail` closes it.  While the elements posted
  // one after the other have the same head, they are joined with commas
  // into one notification, closed with `tail` before anything else is
  // sent and when the buffer is written out.
  void PostBatched(std::string_view head, std::string_view element, std::string_view tail);
  // Whether an element posted with `head` now would join the batch
  // notification open at the end of what waits.
  bool JoinsBatch(std::string_view head) const;
  static constexpr std::size_t kPostFlushBytes = std::size_t{64} << 10;
  // How long posted lines may wait before they are written: 0 (the
  // default) writes them when the event loop next runs; more lets a burst
  // of events leave in a few large writes instead of one per turn of the
  // loop (past kPostFlushBytes, and before an answer or any other line,
  // they are written at once all the same).
  void SetPostDelay(int ms);
  // True while the client is connected and not being closed.
  bool Live() const;
  // Bytes meant for this client that it has not taken yet (posted and
  // waiting, or written and not read).
  std::size_t Unsent() const;
  // What the endpoint keeps per connection (subscriptions, objects made
  // for this client, ...), by a name of the endpoint's choice.
  std::map<std::string, std::any> State;

 private:
  friend class TRpcServer;
  friend struct TRpcConnState;
  TRpcConnection(TRpcServer& server, std::uint64_t id, TRpcConnState& self)
      : server_(server), id_(id), self_(self) {}
  // Its state while it is live, else nullptr.
  TRpcConnState* Self() const;
  TRpcServer& server_;
  std::uint64_t id_;
  TRpcConnState& self_;  // it lives inside this
};

class TRpcServer {
 public:
  using THandler = std::function<TRpcOutcome(TRpcConnection&, const TJsonValue& params)>;
  using TLog = std::function<void(const std::string&)>;

  // A client whose unsent bytes pass this bound is dropped.
  static constexpr std::size_t kDefaultMaxOutgoing = std::size_t{64} << 20;

  explicit TRpcServer(TLog log = {});
  ~TRpcServer();
  TRpcServer(const TRpcServer&) = delete;
  TRpcServer& operator=(const TRpcServer&) = delete;

  // Listens on `socketPath` (mode 0600).  A socket file left by a server
  // that is gone is replaced; one that still accepts connections is never
  // taken over: false, with `error` saying so.
  bool Listen(const std::string& socketPath, std::string& error);
  // Stops listening, closes every connection and removes the socket file.
  void Close();
  const std::string& SocketPath() const { return path_; }

  // Registers (or replaces) a method.  A handler may throw: the caller
  // gets an internal error and the connection goes on.
  void Register(const std::string& method, THandler handler);
  // Adds a handler called when a connection has gone, before its state is
  // dropped; every endpoint served here may add its own, called in the
  // order they were added.
  void OnDisconnect(std::function<void(TRpcConnection&)> handler);

  // Sends a notification to every connection for which `filter` (when
  // given) answers true.
  void Broadcast(const std::string& method, const TJsonValue& params,
                 const std::function<bool(const TRpcConnection&)>& filter = {});
  std::size_t ConnectionCount() const { return connections_.size(); }
  // The live connection with this id, or nullptr when it has gone.
  TRpcConnection* Connection(std::uint64_t id);

  void SetMaxOutgoing(std::size_t bytes) { maxOutgoing_ = bytes; }
  void SetMaxLine(std::size_t bytes) { maxLine_ = bytes; }
  // Writes out what waits posted on every connection now.
  void WriteAllPosted();

 private:
  friend class TRpcConnection;
  using TConn = TRpcConnState;
  void Accept();
  void Readable(TConn& conn);
  void Handle(TConn& conn, const std::string& line);
  void Send(TConn& conn, const std::string& line);
  // What follows a post: the buffer written out when it is large, else a
  // write when the event loop next runs (or after the connection's post
  // delay).
  void Posted(TConn& conn);
  // A client too far behind is dropped; false when it was.
  bool KeepUp(TConn& conn);
  // Writes out the posted lines (the open batch closed); false when the
  // connection has been dropped meanwhile.
  bool WritePosted(TConn& conn);
  void Drop(std::uint64_t id, const std::string& why);
  TConn* Find(std::uint64_t id);

  TLog log_;
  std::unique_ptr<QObject> context_;
  QLocalServer* server_ = nullptr;  // owned through context_
  std::string path_;
  std::map<std::string, THandler> methods_;
  std::vector<std::function<void(TRpcConnection&)>> onDisconnect_;
  std::map<std::uint64_t, std::unique_ptr<TConn>> connections_;
  std::uint64_t nextId_ = 1;
  std::size_t maxOutgoing_ = kDefaultMaxOutgoing;
  std::size_t maxLine_ = kRpcMaxLine;
};

// Checks the parameters of a call given as an array: `types` holds one
// letter per parameter ('s' string, 'i' integer, 'b' Boolean, 'a' any).
// False with an invalid-params outcome in `error` when they do not suit.
bool CheckParams(const TJsonValue& params, const std::string& types, const char* signature,
                 TRpcOutcome& error);

}  // namespace qv
