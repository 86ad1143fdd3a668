/*
 * Converts the publisher's state, a TMqttState with its TMqttCounters, into a JSON object, back
 * from one, and into lines of text for people. MqttStateJson writes thirteen members.
 * MqttStateFromJson reads the same names through the small Get helpers, each of which fails on a
 * missing member or one of another JSON kind. MqttStateText prints the same fields as "Name:
 * value" lines. The writer and the reader must keep the same member names; "Configured" carries
 * Counters.Enabled.
 */
#include "publish/mqtt/mqtt_state.h"

#include <cstdint>

namespace qv {

namespace {

bool GetText(const TJsonValue& json, const char* name, std::string& out) {
  const TJsonValue* v = json.Find(name);
  if (v == nullptr || !v->IsString()) return false;
  out = v->AsString();
  return true;
}

bool GetFlag(const TJsonValue& json, const char* name, bool& out) {
  const TJsonValue* v = json.Find(name);
  if (v == nullptr || !v->IsBool()) return false;
  out = v->AsBool();
  return true;
}

template <typename T>
bool GetCount(const TJsonValue& json, const char* name, T& out) {
  const TJsonValue* v = json.Find(name);
  std::int64_t n = 0;
  // Negative integers and values GetInt64 does not read are refused, so a count of -1 fails the
  // whole parse.
  if (v == nullptr || !v->GetInt64(n) || n < 0) return false;
  // T is deduced from the field passed as out, so each member is cast to its own field's type.
  out = static_cast<T>(n);
  return true;
}

// The counters are unsigned 64-bit, but the JSON value is built from a signed 64-bit integer.
TJsonValue Count(std::uint64_t n) {
  return TJsonValue(static_cast<std::int64_t>(n));
}

}  // namespace

TJsonValue MqttStateJson(const TMqttState& state) {
  const TMqttCounters& c = state.Counters;
  TJsonValue json = TJsonValue::Object();
  json.Set("Configured", c.Enabled);
  json.Set("Connected", c.Connected);
  json.Set("Broker", state.Broker);
  json.Set("TopicPrefix", state.TopicPrefix);
  json.Set("QoS", state.QoS);
  json.Set("Retain", state.Retain);
  json.Set("AllowWrites", state.AllowWrites);
  json.Set("Queued", Count(c.Queued));
  json.Set("InFlight", Count(c.InFlight));
  json.Set("QueueLimit", Count(state.QueueLimit));
  json.Set("Sent", Count(c.Sent));
  json.Set("Dropped", Count(c.Dropped));
  json.Set("LastError", state.LastError);
  return json;
}

bool MqttStateFromJson(const TJsonValue& json, TMqttState& state) {
  if (!json.IsObject()) return false;
  // Parses into a fresh local object, so a failed parse leaves the caller's state exactly as it
  // was.
  TMqttState s;
  TMqttCounters& c = s.Counters;
  // The && chain stops at the first missing or ill-typed member, in the same order as
  // MqttStateJson writes them.
  const bool ok = GetFlag(json, "Configured", c.Enabled) &&
                  GetFlag(json, "Connected", c.Connected) && GetText(json, "Broker", s.Broker) &&
                  GetText(json, "TopicPrefix", s.TopicPrefix) && GetCount(json, "QoS", s.QoS) &&
                  GetFlag(json, "Retain", s.Retain) &&
                  GetFlag(json, "AllowWrites", s.AllowWrites) &&
                  GetCount(json, "Queued", c.Queued) && GetCount(json, "InFlight", c.InFlight) &&
                  GetCount(json, "QueueLimit", s.QueueLimit) && GetCount(json, "Sent", c.Sent) &&
                  GetCount(json, "Dropped", c.Dropped) && GetText(json, "LastError", s.LastError);
  if (ok) state = std::move(s);
  return ok;
}

std::string MqttStateText(const TMqttState& state) {
  const TMqttCounters& c = state.Counters;
  const auto yesNo = [](bool b) { return std::string(b ? "yes" : "no"); };
  std::string text;
  // Appends "name: value" and a newline; line("Sent", "12") adds "Sent: 12\n".
  const auto line = [&text](const char* name, const std::string& value) {
    text += name;
    text += ": ";
    text += value;
    text += '\n';
  };
  line("Publishing", c.Enabled ? "on" : "off (no MQTT,Broker set)");
  // The broker details appear only when publishing is on; the queue counters and the last error
  // are always printed.
  if (c.Enabled) {
    line("Broker", state.Broker);
    line("Connected", yesNo(c.Connected));
    line("Topic prefix", state.TopicPrefix.empty() ? "(none)" : state.TopicPrefix);
    line("QoS", std::to_string(state.QoS));
    line("Retain", yesNo(state.Retain));
    line("Writes from the broker", yesNo(state.AllowWrites));
  }
  // A queue of 3 with a limit of 1000 prints "Queued: 3 of at most 1000".
  line("Queued", std::to_string(c.Queued) + " of at most " + std::to_string(state.QueueLimit));
  line("In flight", std::to_string(c.InFlight));
  line("Sent", std::to_string(c.Sent));
  line("Dropped", std::to_string(c.Dropped));
  line("Last error", state.LastError.empty() ? "(none)" : state.LastError);
  return text;
}

}  // namespace qv
