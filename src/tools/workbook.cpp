/*
 * Keeps cells in maps keyed by row, then column, so every walk over the sheet runs in ascending
 * order; SheetRowTexts turns each row into dense texts and SheetAsCsv joins those.
 */
#include "tools/workbook.h"

#include <charconv>
#include <cmath>

namespace qv {

void TSheet::SetText(std::uint32_t row, std::uint32_t column, std::string text) {
  // operator[] creates the row and the cell when missing, so a second write to a cell replaces it.
  TCell& c = rows_[row][column];
  c.Kind = TCell::TKind::Text;
  c.Text = std::move(text);
  c.Number = 0;
}

void TSheet::SetNumber(std::uint32_t row, std::uint32_t column, double value) {
  TCell& c = rows_[row][column];
  c.Kind = TCell::TKind::Number;
  c.Text.clear();
  c.Number = value;
}

void TSheet::SetReal(std::uint32_t row, std::uint32_t column, float value) {
  char text[32];
  // Example: 12.3F gives the text 12.3, which reads back as the double 12.3 instead of
  // 12.300000190734863.
  const auto r = std::to_chars(text, text + sizeof text, value);
  double wide = value;
  std::from_chars(text, r.ptr, wide);
  SetNumber(row, column, wide);
}

const TCell* TSheet::Cell(std::uint32_t row, std::uint32_t column) const {
  const auto r = rows_.find(row);
  if (r == rows_.end()) return nullptr;
  const auto c = r->second.find(column);
  return c == r->second.end() ? nullptr : &c->second;
}

std::uint32_t TSheet::LastUsedRow() const {
  for (auto it = rows_.rbegin(); it != rows_.rend(); ++it) {
    if (!it->second.empty()) return it->first;
  }
  return 1;
}

std::string ShortestText(double value) {
  char text[64];
  const auto r = std::to_chars(text, text + sizeof text, value);
  return std::string(text, r.ptr);
}

std::vector<std::vector<std::string>> SheetRowTexts(const TSheet& sheet) {
  std::vector<std::vector<std::string>> out;
  for (const auto& [row, cells] : sheet.Rows()) {
    if (cells.empty()) continue;
    std::vector<std::string>& texts = out.emplace_back();
    // Example: cells in columns 2 and 5 give five texts, the first, third and fourth empty; gaps
    // between row numbers vanish, so rows 1 and 3 become consecutive entries.
    texts.resize(cells.rbegin()->first);
    for (const auto& [at, cell] : cells) {
      texts[at - 1] = cell.Kind == TCell::TKind::Number ? ShortestText(cell.Number) : cell.Text;
    }
  }
  return out;
}

std::string SheetAsCsv(const TSheet& sheet) {
  std::string out;
  for (const std::vector<std::string>& row : SheetRowTexts(sheet)) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) out += ',';
      const std::string& text = row[i];
      if (text.find_first_of(",\"\r\n") != std::string::npos) {
        out += '"';
        for (const char c : text) {
          // Quotes inside a quoted field are doubled: a"b becomes "a""b".
          if (c == '"') out += '"';
          out += c;
        }
        out += '"';
      } else {
        out += text;
      }
    }
    out += '\n';
  }
  return out;
}

}  // namespace qv
