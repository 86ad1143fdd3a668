#pragma once
// The publisher's status messages.  Its errors are numbered 820-829:
//   820  a setting has a bad value (the default is used)
//   821  the broker cannot be reached (unknown host, refused, TLS, refused
//        log-in); said once per outage, retried with a growing delay
//   822  the connection to the broker was lost
//   823  changes were dropped because the queue was full
//   824  a write from the broker was refused
//   825  the password file cannot be used (publishing stays off)
// A connection made (again) is a plain status line.
#include <cstdint>
#include <string>

namespace qv::MqttStatus {

std::string BadSetting(const std::string& key, const std::string& value, const std::string& used);
std::string CannotConnect(const std::string& address, const std::string& why);
std::string ConnectionLost(const std::string& address, const std::string& why);
std::string Dropped(std::uint64_t count, std::size_t limit);
std::string WriteRefused(const std::string& topic, const std::string& why);
std::string PasswordFile(const std::string& path, const std::string& why);
// "MQTT: connected to broker host:port[, n changes waiting]".
std::string Connected(const std::string& address, std::size_t waiting);
// "MQTT: publishing to broker host:port as prefix" / "MQTT: publishing is off".
std::string Publishing(const std::string& address, const std::string& prefix);
std::string Off();

}  // namespace qv::MqttStatus
