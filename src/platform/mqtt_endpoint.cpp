/*
 * Registers the MqttStatus RPC method, which answers with the publisher's state as JSON, fetched
 * anew at each call.
 */
#include "platform/mqtt_endpoint.h"

#include <utility>

#include "publish/mqtt/mqtt_state.h"

namespace qv {

void RegisterMqttEndpoint(TRpcServer& server, std::function<TMqttState()> state) {
  server.Register("MqttStatus", [state = std::move(state)](TRpcConnection& /*connection*/,
                                                           const TJsonValue& params) {
    TRpcOutcome error;
    if (!CheckParams(params, "", "[]", error)) return error;
    // An empty callback yields a default-constructed state.
    return TRpcOutcome::Ok(MqttStateJson(state ? state() : TMqttState{}));
  });
}

}  // namespace qv
