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
  const std::string_view text = format.substr(0, 16);
  TFormatArg a[fuzz::kArgCount] = {
      storage.Make(0, data[0], text),   storage.Make(1, data[1], text),
      storage.Make(2, data[2], text),   storage.Make(3, data[3], text),
      storage.Make(4, data[4], text),   storage.Make(5, data[5], text),
      storage.Make(6, data[6], text),   storage.Make(7, data[7], text),
      storage.Make(8, data[8], text),   storage.Make(9, data[9], text),
      storage.Make(10, data[10], text), storage.Make(11, data[11], text)};
  std::string out = "x";
  AppendFormat(out, format,
               {a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11]});
  // Formatting with an argument list keeps the text it appends to.
  if (out.empty() || out[0] != 'x') __builtin_trap();
  return 0;
}
