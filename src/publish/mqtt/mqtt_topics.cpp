/*
 * Maps item keys to MQTT topic strings and back, and builds and reads the JSON payloads of
 * published changes and incoming writes. Each topic level goes through AppendLevel, which
 * percent-escapes the level separator, the wildcards, "%" and non-printable bytes.
 * UnescapeTopicLevel reverses that, so KeyOfWriteTopic can recover the key that ItemTopicInto
 * encoded. The Into forms clear the caller's string and write into it, so one buffer can be reused
 * across changes; the plain forms wrap them.
 */
#include "publish/mqtt/mqtt_topics.h"

#include "base/clock.h"
#include "base/json.h"

namespace qv {

namespace {

// Escaping and unescaping share this test, so a level that decodes never holds a raw byte that
// escaping would have encoded.
bool NeedsEscape(unsigned char c) {
  return c < 0x20 || c > 0x7E || c == '%' || c == '+' || c == '#' || c == '/';
}

// Lower-case digits are accepted too, although AppendLevel writes only upper-case; any other
// character gives -1.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void AppendLevel(std::string& topic, std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (NeedsEscape(c)) {
      topic += '%';
      // High nibble first, then the low one: "#" (0x23) becomes "%23".
      topic += kHex[c >> 4];
      topic += kHex[c & 15];
    } else {
      topic += ch;
    }
  }
}

}  // namespace

std::string EscapeTopicLevel(std::string_view name) {
  std::string level;
  level.reserve(name.size());
  AppendLevel(level, name);
  return level;
}

std::optional<std::string> UnescapeTopicLevel(std::string_view level) {
  std::string name;
  name.reserve(level.size());
  for (std::size_t i = 0; i < level.size(); ++i) {
    const char c = level[i];
    if (c == '%') {
      // Two characters must follow the "%": for "%4" (size 2) at i = 0, 0 + 2 >= 2 refuses it.
      if (i + 2 >= level.size()) return std::nullopt;
      const int high = HexDigit(level[i + 1]);
      const int low = HexDigit(level[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      name += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (NeedsEscape(static_cast<unsigned char>(c))) {
      return std::nullopt;
    } else {
      name += c;
    }
  }
  return name;
}

std::string ItemTopic(std::string_view prefix, std::string_view key) {
  std::string topic;
  ItemTopicInto(topic, prefix, key);
  return topic;
}

void ItemTopicInto(std::string& topic, std::string_view prefix, std::string_view key) {
  topic.clear();
  // The extra 10 covers the two "/" separators and the seven-character global level.
  topic.reserve(prefix.size() + key.size() + 10);
  if (!prefix.empty()) {
    topic.append(prefix);
    topic += '/';
  }
  // Only the first "." splits, and dots are not escaped, so "ST01.A.B" gives station "ST01" and
  // the level "A.B".
  const std::size_t dot = key.find('.');
  if (dot == std::string_view::npos) {
    topic.append(kGlobalLevel);
    topic += '/';
    AppendLevel(topic, key);
    return;
  }
  const std::string_view station = key.substr(0, dot);
  // The "_" is written as "%5F", so a real station named "_global" cannot collide with the level
  // used for dotless keys; the rest, "global", needs no escaping.
  if (station == kGlobalLevel) {
    topic += "%5F";
    topic.append(station.substr(1));
  } else {
    AppendLevel(topic, station);
  }
  topic += '/';
  AppendLevel(topic, key.substr(dot + 1));
}

std::optional<std::string> KeyOfWriteTopic(std::string_view prefix, std::string_view topic) {
  if (!prefix.empty()) {
    if (topic.size() <= prefix.size() || topic.substr(0, prefix.size()) != prefix ||
        topic[prefix.size()] != '/') {
      return std::nullopt;
    }
    topic.remove_prefix(prefix.size() + 1);
  }
  // The topic must end in kWriteSuffix; "ST01/WL/set" leaves "ST01/WL".
  if (topic.size() < kWriteSuffix.size() ||
      topic.substr(topic.size() - kWriteSuffix.size()) != kWriteSuffix) {
    return std::nullopt;
  }
  topic.remove_suffix(kWriteSuffix.size());
  const std::size_t slash = topic.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view stationLevel = topic.substr(0, slash);
  const std::string_view nameLevel = topic.substr(slash + 1);
  const auto name = UnescapeTopicLevel(nameLevel);
  if (!name) return std::nullopt;  // also a further "/"
  // The raw "_global" level marks a dotless key, so its name may not hold "."; otherwise the
  // result would read back as a station key. "%5Fglobal" takes the other branch and unescapes to
  // station "_global".
  if (stationLevel == kGlobalLevel) {
    if (name->find('.') != std::string::npos) return std::nullopt;
    return name;
  }
  const auto station = UnescapeTopicLevel(stationLevel);
  // The station must hold no ".", because keys split at their first "."; with prefix "qv",
  // "qv/ST01/WL/set" gives "ST01.WL".
  if (!station || station->find('.') != std::string::npos) return std::nullopt;
  return *station + "." + *name;
}

std::string ItemPayload(std::string_view key, std::string_view value, std::int64_t utcMs) {
  std::string payload;
  ItemPayloadInto(payload, key, value, utcMs);
  return payload;
}

void ItemPayloadInto(std::string& payload, std::string_view key, std::string_view value,
                     std::int64_t utcMs) {
  payload.clear();
  payload.reserve(key.size() + value.size() + 64);
  payload += "{\"key\":";
  AppendJsonString(payload, key);
  payload += ",\"value\":";
  AppendJsonString(payload, value);
  payload += ",\"time\":\"";
  AppendIsoUtc(payload, utcMs);
  payload += "\"}";
}

std::optional<std::string> ValueOfWritePayload(std::string_view payload, std::string& why) {
  TJsonValue document;
  TJsonError error;
  if (!ParseJson(payload, document, error)) {
    why = "the payload is not JSON: " + error.Text();
    return std::nullopt;
  }
  // A document that is not an object, or an object without "value", gets the same reason.
  const TJsonValue* value = document.IsObject() ? document.Find("value") : nullptr;
  if (value == nullptr) {
    why = "the payload is not an object with a \"value\"";
    return std::nullopt;
  }
  // A number comes back as the JSON text WriteJson produces for it, not as a parsed value.
  if (value->IsNumber()) {
    return WriteJson(*value);
  }
  if (!value->IsString()) {
    why = "\"value\" is neither a string nor a number";
    return std::nullopt;
  }
  return value->AsString();
}

}  // namespace qv
