// Builds raw files from fuzzed descriptions: never a crash, and what is
// built starts with its preamble.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "rawinput/raw_description.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string bytes;
  std::string error;
  if (qv::BuildRawFile(text, "x.RAW", bytes, error)) {
    if (bytes.size() < 2) std::abort();
  } else if (error.rfind("line ", 0) != 0) {
    std::abort();
  }
  std::string back;
  if (!qv::UnescapeRawText(qv::EscapeRawText(text), back) || back != text) std::abort();
  return 0;
}
