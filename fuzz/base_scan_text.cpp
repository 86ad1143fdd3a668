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
  storage.WithArgs(data + 2, input,
                   [&](TFormatArgs args) { ScanTextAt(input, position, format, args); });
  // The position never leaves the input (one past its end at most).
  if (position < 1 || position > static_cast<int>(input.size()) + 1) __builtin_trap();
  return 0;
}
