#pragma once
// The publisher's state as the decoder's "MqttStatus" method answers it
// (a JSON object) and as `qvctl mqtt status` prints it.
#include <string>

#include "base/json.h"
#include "publish/mqtt/mqtt_publisher.h"

namespace qv {

// {"Configured", "Connected", "Broker", "TopicPrefix", "QoS", "Retain",
//  "AllowWrites", "Queued", "InFlight", "QueueLimit", "Sent", "Dropped",
//  "LastError"}.
TJsonValue MqttStateJson(const TMqttState& state);
// The state from such an object; false when it is not one (a member
// missing or of another kind).
bool MqttStateFromJson(const TJsonValue& json, TMqttState& state);
// One "Name: value" line per member, for people.
std::string MqttStateText(const TMqttState& state);

}  // namespace qv
