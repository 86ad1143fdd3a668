/*
 * Builds the publisher's status and error messages as plain strings from their arguments, keeping
 * no state. Each error text starts with its fixed "Error 82x" number and ends with what the
 * program does next.
 */
#include "publish/mqtt/mqtt_status.h"

namespace qv::MqttStatus {

std::string BadSetting(const std::string& key, const std::string& value, const std::string& used) {
  return "Error 820: MQTT setting \"" + key + "\" has the bad value \"" + value + "\"; " + used +
         " is used";
}

std::string CannotConnect(const std::string& address, const std::string& why) {
  return "Error 821: MQTT broker " + address + " cannot be reached: " + why +
         "; decoding goes on and the connection is retried";
}

std::string ConnectionLost(const std::string& address, const std::string& why) {
  return "Error 822: MQTT connection to broker " + address + " lost: " + why +
         "; changes are kept until it is back";
}

// Dropped(12, 500) gives "Error 823: MQTT queue full (500 changes): 12 oldest changes dropped".
std::string Dropped(std::uint64_t count, std::size_t limit) {
  return "Error 823: MQTT queue full (" + std::to_string(limit) +
         " changes): " + std::to_string(count) + " oldest changes dropped";
}

std::string WriteRefused(const std::string& topic, const std::string& why) {
  return "Error 824: MQTT write to " + topic + " refused: " + why;
}

std::string PasswordFile(const std::string& path, const std::string& why) {
  return "Error 825: MQTT password file " + path + " cannot be used: " + why +
         "; publishing is off";
}

std::string Connected(const std::string& address, std::size_t waiting) {
  std::string text = "MQTT: connected to broker " + address;
  // With 0 waiting the line ends at the address; Connected("h:1883", 5) gives "MQTT: connected to
  // broker h:1883, 5 changes waiting".
  if (waiting > 0) text += ", " + std::to_string(waiting) + " changes waiting";
  return text;
}

// The prefix is quoted as given, so an empty prefix shows as "".
std::string Publishing(const std::string& address, const std::string& prefix) {
  return "MQTT: publishing to broker " + address + " under \"" + prefix + "\"";
}

std::string Off() {
  return "MQTT: publishing is off";
}

}  // namespace qv::MqttStatus
