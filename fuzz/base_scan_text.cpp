// ScanTextAt with a fuzzed input, format, start position and argument list.
// Layout of the data: one byte of format length, one byte of start
// position, kArgCount bytes choosing the arguments, the format, the input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/format.h"
#include "base_fuzz_args.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  SetFormatMisuseHandler(&fuzz::IgnoreMisuse);
  constexpr std::size_t kHeader = 2 + fuzz::kArgCount;
  if (size < kHeader) return 0;
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::size_t formatLength = std::min<std::size_t>(data[0], size - kHeader);
  const std::string_view format = all.substr(kHeader, formatLength);
  const std::string_view input = all.substr(kHeader + formatLength);
  int position = data[1] % 8 == 7 ? -3 : data[1] % 8;

  fuzz::TFuzzArgs storage;
  TFormatArg a[fuzz::kArgCount] = {
      storage.Make(0, data[2], input),   storage.Make(1, data[3], input),
      storage.Make(2, data[4], input),   storage.Make(3, data[5], input),
      storage.Make(4, data[6], input),   storage.Make(5, data[7], input),
      storage.Make(6, data[8], input),   storage.Make(7, data[9], input),
      storage.Make(8, data[10], input),  storage.Make(9, data[11], input),
      storage.Make(10, data[12], input), storage.Make(11, data[13], input)};
  ScanTextAt(input, position, format,
             {a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11]});
  // The position never leaves the input (one past its end at most).
  if (position < 1 || position > static_cast<int>(input.size()) + 1) __builtin_trap();
  return 0;
}
