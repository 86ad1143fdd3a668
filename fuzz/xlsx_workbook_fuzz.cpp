#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tools/xlsx/xlsx_workbook.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qv::TSheet sheet;
  std::string error;
  // A small part limit keeps zip bombs cheap.
  qv::ReadXlsxWorkbook(std::string_view(reinterpret_cast<const char*>(data), size), sheet, error,
                       1 << 20);
  return 0;
}
