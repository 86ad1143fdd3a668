#pragma once
// The broker publisher's state on the decoder's socket:
//
//   MqttStatus []  -> {Configured, Connected, Broker, TopicPrefix, QoS,
//                      Retain, AllowWrites, Queued, InFlight, QueueLimit,
//                      Sent, Dropped, LastError}
//
// A decoder that publishes nothing (no MQTT,Broker, or no parameters yet)
// answers Configured false with zero counters.
#include <functional>

#include "platform/rpc_server.h"
#include "publish/mqtt/mqtt_publisher.h"

namespace qv {

// `state` is asked on the server's thread at every call.
void RegisterMqttEndpoint(TRpcServer& server, std::function<TMqttState()> state);

}  // namespace qv
