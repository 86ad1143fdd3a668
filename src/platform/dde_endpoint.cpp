/*
 * Connects the JSON-RPC server to the DDE manager in both directions. RegisterDdeEndpoint creates
 * one transport, shared by every handler and by the disconnect hook. Each Dde method handler
 * checks its parameters and forwards the call to the manager under the connection's id. The
 * manager calls back through the same transport to push advise data, conversation ends and drops
 * to clients. The transport maps client ids to live connections: a connection is added on
 * DdeConnect and removed on disconnect or drop, after which sends to that id do nothing.
 */
#include "platform/dde_endpoint.h"

#include <memory>
#include <unordered_map>

namespace qv {

namespace {

// The layer's transport: the connections of the socket by client id.
class TDdeEndpointTransport : public IDdeTransport {
 public:
  // Registering with the manager here and clearing it in the destructor means the manager's
  // transport pointer is set exactly while this object exists.
  explicit TDdeEndpointTransport(TDDEMLManager& manager) : manager_(manager) {
    manager_.SetTransport(this);
  }
  ~TDdeEndpointTransport() override { manager_.SetTransport(nullptr); }

  // Assigning by id makes a repeated DdeConnect on the same connection harmless.
  void Seen(TRpcConnection& connection) { connections_[connection.Id()] = &connection; }
  // The entry is erased before the manager hears of it, so any callback the manager makes for this
  // client meanwhile finds no connection and sends nothing.
  void Gone(TRpcConnection& connection) {
    connections_.erase(connection.Id());
    manager_.ClientGone(connection.Id());
  }

  // Returns true when the client is unknown (nothing to do) or the line was posted. Returns false
  // only when the connection's unsent bytes already exceed the manager's MaxUnsentAdviseBytes.
  bool SendAdviseData(std::uint64_t client, std::int64_t conversation, const std::string& item,
                      int format, const std::string& data) override {
    const auto found = connections_.find(client);
    if (found == connections_.end()) return true;
    TRpcConnection& connection = *found->second;
    if (connection.Unsent() > manager_.MaxUnsentAdviseBytes) return false;
    // Written here rather than through a JSON value: one publish goes to
    // many links, and its data is escaped once for all of them.
    std::string bigQuoted;
    // Data over 64 KiB is escaped into a local buffer on every call. Smaller data reuses
    // lastQuoted_ while it equals lastData_. The emptiness test forces the first escape, when
    // nothing has been escaped yet.
    const std::string* quoted = &lastQuoted_;
    if (data.size() > kCachedData) {
      AppendJsonString(bigQuoted, data);
      quoted = &bigQuoted;
    } else if (data != lastData_ || lastQuoted_.empty()) {
      lastData_ = data;
      lastQuoted_.clear();
      AppendJsonString(lastQuoted_, data);
    }
    // The line is built in a member buffer reused across calls, so its capacity carries over
    // between publishes.
    line_.assign(R"({"jsonrpc":"2.0","method":"DdeAdviseData","params":{"Conversation":)");
    line_ += std::to_string(conversation);
    line_ += R"(,"Item":)";
    AppendJsonString(line_, item);
    line_ += R"(,"Format":)";
    line_ += std::to_string(format);
    line_ += R"(,"Data":)";
    line_ += *quoted;
    line_ += "}}\n";
    connection.Post(line_);
    return true;
  }

  void ConversationEnded(std::uint64_t client, std::int64_t conversation,
                         const std::string& reason) override {
    const auto found = connections_.find(client);
    if (found == connections_.end()) return;
    TJsonValue params = TJsonValue::Object();
    params.Set("Conversation", TJsonValue(conversation));
    params.Set("Reason", TJsonValue(reason));
    found->second->Notify("DdeConversationEnded", params);
  }

  // Erased before Drop, so from then on advise data for this client returns true without sending
  // and conversation ends are ignored.
  void DropClient(std::uint64_t client, const std::string& reason) override {
    const auto found = connections_.find(client);
    if (found == connections_.end()) return;
    TRpcConnection& connection = *found->second;
    connections_.erase(found);
    connection.Drop(reason);
  }

  TDDEMLManager& Manager() { return manager_; }

 private:
  TDDEMLManager& manager_;
  std::unordered_map<std::uint64_t, TRpcConnection*> connections_;
  // The last data sent and its JSON text, kept for data up to this size.
  static constexpr std::size_t kCachedData = 64 << 10;
  std::string lastData_;
  std::string lastQuoted_;
  std::string line_;
};

// A manager error becomes kRpcCallFailed when the conversation was unknown, otherwise
// kRpcInvalidParams. Any other answer returns `result` unchanged.
TRpcOutcome Answer(const TDdeAnswer& answer, TJsonValue result) {
  if (answer.Kind == TDdeAnswer::Error) {
    return TRpcOutcome::Error(answer.UnknownConversation ? kRpcCallFailed : kRpcInvalidParams,
                              answer.Message);
  }
  return TRpcOutcome::Ok(std::move(result));
}

// The result is true only for an Ack; any other answer that is not an error yields false.
TRpcOutcome Acknowledge(const TDdeAnswer& answer) {
  return Answer(answer, TJsonValue(answer.Kind == TDdeAnswer::Ack));
}

// Relies on CheckParams having checked the item's type; if GetInt64 still fails, the result is 0.
std::int64_t Int(const TJsonValue& params, std::size_t index) {
  std::int64_t value = 0;
  params.Items()[index].GetInt64(value);
  return value;
}

// The returned reference points into `params` and is valid only while `params` lives.
const std::string& Text(const TJsonValue& params, std::size_t index) {
  return params.Items()[index].AsString();
}

}  // namespace

void RegisterDdeEndpoint(TRpcServer& server, TDDEMLManager& manager) {
  auto transport = std::make_shared<TDdeEndpointTransport>(manager);
  server.OnDisconnect([transport](TRpcConnection& connection) { transport->Gone(connection); });

  server.Register("DdeConnect", [transport](TRpcConnection& connection, const TJsonValue& params) {
    TRpcOutcome error;
    if (!CheckParams(params, "ss", "[service, topic]", error)) return error;
    // The connection is recorded before ClientConnect, so callbacks the manager makes for this
    // client can reach it. Connections that never sent DdeConnect still reach ClientGone through
    // Gone on disconnect.
    transport->Seen(connection);
    const TDdeAnswer answer =
        transport->Manager().ClientConnect(connection.Id(), Text(params, 0), Text(params, 1));
    // A refused connect is not an RPC error: it answers null instead of a conversation id.
    return Answer(answer, answer.Kind == TDdeAnswer::Ack ? TJsonValue(answer.Conversation)
                                                         : TJsonValue(nullptr));
  });
  server.Register(
      "DdeDisconnect", [transport](TRpcConnection& connection, const TJsonValue& params) {
        TRpcOutcome error;
        if (!CheckParams(params, "i", "[conversation]", error)) return error;
        return Acknowledge(transport->Manager().ClientDisconnect(connection.Id(), Int(params, 0)));
      });
  server.Register("DdeRequest", [transport](TRpcConnection& connection, const TJsonValue& params) {
    TRpcOutcome error;
    if (!CheckParams(params, "isi", "[conversation, item, format]", error)) return error;
    const TDdeAnswer answer = transport->Manager().ClientRequest(connection.Id(), Int(params, 0),
                                                                 Text(params, 1), Int(params, 2));
    // The answer's Data is optional; its absence answers null.
    return Answer(answer, answer.Data ? TJsonValue(*answer.Data) : TJsonValue(nullptr));
  });
  server.Register("DdePoke", [transport](TRpcConnection& connection, const TJsonValue& params) {
    TRpcOutcome error;
    if (!CheckParams(params, "isis", "[conversation, item, format, data]", error)) return error;
    return Acknowledge(transport->Manager().ClientPoke(
        connection.Id(), Int(params, 0), Text(params, 1), Int(params, 2), Text(params, 3)));
  });
  server.Register("DdeAdviseStart",
                  [transport](TRpcConnection& connection, const TJsonValue& params) {
                    TRpcOutcome error;
                    if (!CheckParams(params, "isi", "[conversation, item, format]", error)) {
                      return error;
                    }
                    return Acknowledge(transport->Manager().ClientAdviseStart(
                        connection.Id(), Int(params, 0), Text(params, 1), Int(params, 2)));
                  });
  server.Register("DdeAdviseStop",
                  [transport](TRpcConnection& connection, const TJsonValue& params) {
                    TRpcOutcome error;
                    if (!CheckParams(params, "is", "[conversation, item]", error)) return error;
                    return Acknowledge(transport->Manager().ClientAdviseStop(
                        connection.Id(), Int(params, 0), Text(params, 1)));
                  });
  server.Register("DdeExecute", [transport](TRpcConnection& connection, const TJsonValue& params) {
    TRpcOutcome error;
    if (!CheckParams(params, "is", "[conversation, command]", error)) return error;
    return Acknowledge(
        transport->Manager().ClientExecute(connection.Id(), Int(params, 0), Text(params, 1)));
  });
}

}  // namespace qv
