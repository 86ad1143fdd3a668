#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rawinput/position_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::int64_t offset = -1;
  if (!qv::ParsePositionText(text, offset)) {
    if (offset != 0) std::abort();
    return 0;
  }
  if (text.size() != qv::kPositionFileSize) std::abort();
  // What was read writes back to ten bytes that read as the same offset.
  const std::string again = qv::PositionText(offset);
  std::int64_t reread = -1;
  if (again.size() != qv::kPositionFileSize || !qv::ParsePositionText(again, reread) ||
      reread != offset) {
    std::abort();
  }
  return 0;
}
