#pragma once
// The report workbook as an Office Open XML (.xlsx) file.  Written whole
// with libxlsxwriter to a temporary file that is renamed over the old one;
// read back with libzip and pugixml.  The reader carries over text and
// number cells of the first sheet and accepts the chart sheet that the
// writer adds (its charts are drawn again from the data); a workbook with
// anything else (more sheets, formulas, drawings, merged cells, comments,
// other cell types) is refused, so an append never loses what it cannot
// write back.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tools/workbook.h"

namespace qv {

// The name of the sheet of charts.
inline constexpr const char* kChartSheetName = "Charts";

// What the reader reads at most: the workbook file, and any one part of it
// once unpacked (a part that unpacks to more is refused, so a small file
// that unpacks to gigabytes costs nothing).
inline constexpr std::size_t kMaxWorkbookBytes = 256u << 20;
inline constexpr std::size_t kMaxWorkbookPartBytes = 128u << 20;

class TXlsxWorkbookStore : public IWorkbookStore {
 public:
  bool Exists(const std::string& path) override;
  bool Load(const std::string& path, TSheet& sheet, std::string& error) override;
  bool Save(const std::string& path, const TSheet& sheet, const std::vector<TChartSpec>& charts,
            std::string& error) override;
};

// Reads a workbook from its bytes (the reader behind Load); a part that
// unpacks to more than `partLimit` bytes is refused.
bool ReadXlsxWorkbook(std::string_view bytes, TSheet& sheet, std::string& error,
                      std::size_t partLimit = kMaxWorkbookPartBytes);

}  // namespace qv
