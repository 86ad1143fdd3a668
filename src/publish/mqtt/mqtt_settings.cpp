/*
 * Turns the MQTT parameters of the setup server into a TMqttSettings, starting from built-in
 * defaults and the platform's host name and client id. A missing key, a failed call, or the value
 * kNoParameter keeps the default. A value that fails to parse or falls outside its range also
 * keeps the default and adds a BadSetting line to problems. The CA file is read before the port so
 * the default port follows TLS. A password file that is not a private regular file, or cannot be
 * read, switches publishing off.
 */
#include "publish/mqtt/mqtt_settings.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include "publish/mqtt/mqtt_status.h"
#include "setup/setup_server.h"

namespace qv {

namespace {

// The value of a key; nullopt when the server has none or the call failed.
std::optional<std::string> Parameter(ISetupServer& server, const char* key) {
  std::optional<std::string> value = server.GetParameter(key);
  // kNoParameter is treated the same as a failed call.
  if (!value || *value == kNoParameter) return std::nullopt;
  return value;
}

std::string Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // Empty or all-whitespace text gives an empty string; "  12\r\n" becomes "12".
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

std::optional<long long> Integer(const std::string& text) {
  const std::string t = Trimmed(text);
  long long n = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  // The whole trimmed text must parse: "12x" fails because end stops at the x, and "" fails the
  // empty check. from_chars accepts a leading minus but not a plus, and an out-of-range number
  // gives an error.
  if (ec != std::errc() || end != t.data() + t.size() || t.empty()) return std::nullopt;
  return n;
}

std::optional<bool> Boolean(const std::string& text) {
  std::string t = Trimmed(text);
  // Only ASCII letters are upper-cased, so "yes", "Yes" and "YES" all match.
  for (char& c : t) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  if (t == "TRUE" || t == "YES" || t == "1" || t == "ON") return true;
  if (t == "FALSE" || t == "NO" || t == "0" || t == "OFF") return false;
  return std::nullopt;
}

void BadValue(std::vector<std::string>& problems, const char* key, const std::string& value,
              const std::string& used) {
  problems.push_back(MqttStatus::BadSetting(key, value, used));
}

// Reads an integer key within [low, high] into `target`.
template <typename T>
void ReadInteger(ISetupServer& server, const char* key, long long low, long long high, T& target,
                 std::vector<std::string>& problems) {
  const auto text = Parameter(server, key);
  // An empty value is silent and keeps the default; a non-empty bad value is reported along with
  // the value kept, for example the port's "1883".
  if (!text || Trimmed(*text).empty()) return;
  const auto n = Integer(*text);
  if (!n || *n < low || *n > high) {
    BadValue(problems, key, *text, std::to_string(target));
    return;
  }
  target = static_cast<T>(*n);
}

void ReadBoolean(ISetupServer& server, const char* key, bool& target,
                 std::vector<std::string>& problems) {
  const auto text = Parameter(server, key);
  if (!text || Trimmed(*text).empty()) return;
  const auto b = Boolean(*text);
  if (!b) {
    BadValue(problems, key, *text, target ? "True" : "False");
    return;
  }
  target = *b;
}

bool HasTopicWildcard(const std::string& text) {
  // The three-character string holds '+', '#' and a NUL, which a plain C string literal would cut
  // off at the NUL.
  return text.find_first_of(std::string("+#\0", 3)) != std::string::npos;
}

// The first line of a password file readable by its owner only.
std::optional<std::string> ReadPasswordFile(const std::string& path, std::string& why) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::is_regular_file(status)) {
    why = "it does not exist or is not a file";
    return std::nullopt;
  }
  // Any group or others bit (read, write or execute) refuses the file; for example, mode 640 fails
  // and 600 passes.
  const fs::perms open = fs::perms::group_all | fs::perms::others_all;
  if ((status.permissions() & open) != fs::perms::none) {
    why = "it may be read by others than its owner (chmod 600 it)";
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line)) {
    // An empty file fails getline at end-of-file with nothing read, which gives an empty password
    // instead of an error.
    if (in.eof() && line.empty()) return std::string();
    why = "it cannot be read";
    return std::nullopt;
  }
  // A carriage return from a CRLF line ending is removed; only the first line counts.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

std::string TMqttSettings::Address() const {
  return Broker + ":" + std::to_string(Port);
}

TMqttSettings ReadMqttSettings(ISetupServer& server, const TMqttDefaults& defaults,
                               std::vector<std::string>& problems) {
  TMqttSettings s;
  // The default prefix is "quovelle/" followed by the host name, or "localhost" when none is
  // known.
  s.TopicPrefix = "quovelle/" + (defaults.HostName.empty() ? "localhost" : defaults.HostName);
  s.ClientId = defaults.ClientId;
  if (const auto broker = Parameter(server, kMqttBrokerKey)) s.Broker = Trimmed(*broker);
  if (const auto ca = Parameter(server, kMqttCaFileKey)) s.CaFile = Trimmed(*ca);
  // With the CA file already read, the port defaults to 8883 under TLS and 1883 without; a bad
  // "MQTT,Port" reports that value as the one used.
  s.Port = s.Tls() ? TMqttSettings::kDefaultTlsPort : TMqttSettings::kDefaultPort;
  ReadInteger(server, kMqttPortKey, 1, 65535, s.Port, problems);
  if (const auto prefix = Parameter(server, kMqttTopicPrefixKey)) {
    std::string p = Trimmed(*prefix);
    while (!p.empty() && p.back() == '/') p.pop_back();
    if (HasTopicWildcard(p)) {
      BadValue(problems, kMqttTopicPrefixKey, *prefix, s.TopicPrefix);
    } else {
      s.TopicPrefix = p;
    }
  }
  // An empty client id keeps the platform's default, whereas an empty user name or broker is taken
  // as given.
  if (const auto id = Parameter(server, kMqttClientIdKey); id && !Trimmed(*id).empty()) {
    s.ClientId = Trimmed(*id);
  }
  if (const auto user = Parameter(server, kMqttUserNameKey)) s.UserName = Trimmed(*user);
  ReadInteger(server, kMqttQoSKey, 0, 2, s.QoS, problems);
  ReadBoolean(server, kMqttRetainKey, s.Retain, problems);
  // The queue limit may run from 1 to kMaxQueueLimit.
  ReadInteger(server, kMqttQueueLimitKey, 1, static_cast<long long>(TMqttSettings::kMaxQueueLimit),
              s.QueueLimit, problems);
  ReadBoolean(server, kMqttAllowWritesKey, s.AllowWrites, problems);
  ReadInteger(server, kMqttReconnectDelayKey, 1, 60, s.ReconnectDelay, problems);
  if (const auto file = Parameter(server, kMqttPasswordFileKey); file && !Trimmed(*file).empty()) {
    s.PasswordFile = Trimmed(*file);
    std::string why;
    if (auto password = ReadPasswordFile(s.PasswordFile, why)) {
      s.Password = std::move(*password);
    } else if (s.Enabled()) {
      problems.push_back(MqttStatus::PasswordFile(s.PasswordFile, why));
      s.Broker.clear();  // never connect without the password that was asked for
    }
  }
  return s;
}

}  // namespace qv
