// Any text parses or fails cleanly, and whatever parses is written in both
// forms so that it reads back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qv::TJsonValue value;
  qv::TJsonError error;
  if (!qv::ParseJson(std::string_view(reinterpret_cast<const char*>(data), size), value, error)) {
    if (error.Line < 1 || error.Column < 1 || error.Message.empty()) std::abort();
    return 0;
  }
  for (int indent : {-1, 2}) {
    qv::TJsonValue back;
    if (!qv::ParseJson(qv::WriteJson(value, indent), back, error)) std::abort();
    if (!(back == value)) {
      // Only NaN-free values compare equal to themselves; JSON has no NaN.
      std::abort();
    }
  }
  return 0;
}
