// FormatText with a fuzzed format and argument list.  Layout of the data:
// kArgCount bytes choosing the arguments, then the format.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/format.h"
#include "base_fuzz_args.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  SetFormatMisuseHandler(&fuzz::IgnoreMisuse);
  if (size < fuzz::kArgCount) return 0;
  const std::string_view format(reinterpret_cast<const char*>(data) + fuzz::kArgCount,
                                size - fuzz::kArgCount);
  fuzz::TFuzzArgs storage;
  std::string out = "x";
  storage.WithArgs(data, format.substr(0, 16),
                   [&](TFormatArgs args) { AppendFormat(out, format, args); });
  // Formatting with an argument list keeps the text it appends to.
  if (out.empty() || out[0] != 'x') __builtin_trap();
  return 0;
}
