#pragma once
// The broker publisher's settings: parameter keys of the section "MQTT"
// read through the setup server at start and at every refresh.  An empty
// broker switches publishing off (the default).
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

class ISetupServer;

// What the settings fall back on that only the platform knows.
struct TMqttDefaults {
  std::string HostName;  // this machine's name, for the topic prefix
  std::string ClientId;  // used when "MQTT,ClientID" is not given
};

struct TMqttSettings {
  static constexpr int kDefaultPort = 1883;
  static constexpr int kDefaultTlsPort = 8883;
  static constexpr std::size_t kDefaultQueueLimit = 100000;
  static constexpr std::size_t kMaxQueueLimit = 10000000;

  std::string Broker;  // host name or address; empty: publishing is off
  int Port = kDefaultPort;
  std::string TopicPrefix;  // without a final "/"; may be empty
  std::string ClientId;
  std::string UserName;
  std::string Password;  // read from PasswordFile
  std::string PasswordFile;
  std::string CaFile;  // TLS is on when set
  int QoS = 1;
  bool Retain = true;
  std::size_t QueueLimit = kDefaultQueueLimit;
  bool AllowWrites = false;
  int ReconnectDelay = 1;  // seconds before the first retry; doubles up to 60

  bool Enabled() const { return !Broker.empty(); }
  bool Tls() const { return !CaFile.empty(); }
  // "host:port", for status lines.
  std::string Address() const;
  friend bool operator==(const TMqttSettings&, const TMqttSettings&) = default;
};

// The parameter keys.
inline constexpr const char* kMqttBrokerKey = "MQTT,Broker";
inline constexpr const char* kMqttPortKey = "MQTT,Port";
inline constexpr const char* kMqttTopicPrefixKey = "MQTT,TopicPrefix";
inline constexpr const char* kMqttClientIdKey = "MQTT,ClientID";
inline constexpr const char* kMqttUserNameKey = "MQTT,UserName";
inline constexpr const char* kMqttPasswordFileKey = "MQTT,PasswordFile";
inline constexpr const char* kMqttCaFileKey = "MQTT,CAFile";
inline constexpr const char* kMqttQoSKey = "MQTT,QoS";
inline constexpr const char* kMqttRetainKey = "MQTT,Retain";
inline constexpr const char* kMqttQueueLimitKey = "MQTT,QueueLimit";
inline constexpr const char* kMqttAllowWritesKey = "MQTT,AllowWrites";
inline constexpr const char* kMqttReconnectDelayKey = "MQTT,ReconnectDelay";

// Reads the settings.  A key the server does not know, or a failed call,
// takes the default; a bad value takes the default too and adds a status
// message ("Error 820: ...") to `problems`.  The password file must be
// readable by its owner only; otherwise, or when it cannot be read, the
// publisher stays off and `problems` says why.
TMqttSettings ReadMqttSettings(ISetupServer& server, const TMqttDefaults& defaults,
                               std::vector<std::string>& problems);

}  // namespace qv
