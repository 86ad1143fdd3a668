// Any text loads without crashing, and what the registry writes reads back
// to the same registry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/registry_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qv::TRegistryFile reg("/nonexistent/fuzz.reg");
  reg.LoadFromText(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string text = reg.ToText();
  qv::TRegistryFile again("/nonexistent/fuzz.reg");
  again.LoadFromText(text);
  if (!again.Problems().empty() || again.ToText() != text) std::abort();
  return 0;
}
