// A message from the broker: its topic and payload are outside input.  The
// first line of the input is the topic, the rest the payload.  Whatever
// topic maps to a key must come back from that key's topic, and any
// payload is taken or refused with a reason.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "publish/mqtt/mqtt_topics.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t line = input.find('\n');
  const std::string_view topic = input.substr(0, line);
  const std::string_view payload =
      line == std::string_view::npos ? std::string_view() : input.substr(line + 1);
  for (const std::string_view prefix : {std::string_view("q/s"), std::string_view()}) {
    if (const auto key = qv::KeyOfWriteTopic(prefix, topic)) {
      const std::string again = qv::ItemTopic(prefix, *key) + "/set";
      if (qv::KeyOfWriteTopic(prefix, again) != key) std::abort();
    }
  }
  if (const auto level = qv::UnescapeTopicLevel(topic)) {
    if (qv::UnescapeTopicLevel(qv::EscapeTopicLevel(*level)) != level) std::abort();
  }
  std::string why;
  if (!qv::ValueOfWritePayload(payload, why) && why.empty()) std::abort();
  return 0;
}
