/*
 * Bridges the OPC host and dispatcher onto the JSON-RPC server. Each dispatcher method becomes an
 * RPC handler keyed by the connection's id, and a disconnect releases that client's holdings in
 * the host. The host sends callbacks back through Deliver, since this endpoint is its callback
 * sink.
 */
#include "platform/opc_endpoint.h"

#include "base/json_rpc.h"
#include "platform/local_zone.h"

namespace qv {

TOpcEndpoint::TOpcEndpoint(TRpcServer& server, const IClock& clock)
    : server_(server),
      host_(std::make_unique<TOpcHost>(TOpcSeams{clock, &LocalZoneBiasSeconds, this})),
      dispatcher_(std::make_unique<TOpcDispatcher>(*host_)) {
  for (const std::string& method : TOpcDispatcher::Methods()) {
    server_.Register(method, [this, method](TRpcConnection& conn, const TJsonValue& params) {
      bool known = false;
      // The known flag is not consulted; the dispatcher's reply is always returned as success.
      return TRpcOutcome::Ok(dispatcher_->Call(conn.Id(), method, params, known));
    });
  }
  server_.OnDisconnect([this](TRpcConnection& conn) {
    if (host_ != nullptr) host_->ClientGone(conn.Id());
  });
}

TOpcEndpoint::~TOpcEndpoint() {
  Shutdown();
}

void TOpcEndpoint::Pulse(double now) {
  host_->Pulse(now);
}

void TOpcEndpoint::Shutdown() {
  host_->Shutdown();
}

bool TOpcEndpoint::Deliver(std::uint64_t client, const TOpcCallback& callback) {
  TRpcConnection* conn = server_.Connection(client);
  if (conn == nullptr || !conn->Live() || conn->Unsent() > bound_) return false;
  conn->Post(RpcNotificationLine(CallbackMethod(callback), CallbackToWire(callback)));
  return true;
}

}  // namespace qv
