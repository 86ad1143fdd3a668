// The decoder's MqttStatus answer as qvctl reads it: any JSON text is
// taken as a state or refused; a state taken comes back the same from its
// own JSON, and its text for people can always be made.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.h"
#include "publish/mqtt/mqtt_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  qv::TJsonValue json;
  qv::TJsonError error;
  if (!qv::ParseJson(input, json, error)) return 0;
  qv::TMqttState state;
  if (!qv::MqttStateFromJson(json, state)) return 0;
  qv::TMqttState again;
  if (!qv::MqttStateFromJson(qv::MqttStateJson(state), again)) std::abort();
  if (qv::MqttStateJson(again) != qv::MqttStateJson(state)) std::abort();
  if (qv::MqttStateText(state).empty()) std::abort();
  return 0;
}
