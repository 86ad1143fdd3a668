/*
 * Turns a message into rows with one cell per character and maps a clicked cell back to message
 * positions; Show rebuilds rows_ and columns_, which every other method reads.
 */
#include "interactive/raw_grid.h"

#include <algorithm>

namespace qv {

void TRawGrid::Show(std::string_view message) {
  // Starts with one row, so even an empty message leaves RowCount at 1.
  rows_.assign(1, {});
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    rows_.back().push_back(c == '\r' ? "CR" : c == '\n' ? "LF" : std::string(1, c));
    // A trailing LF ends the last row without opening an empty one.
    if (c == '\n' && i + 1 < message.size()) rows_.emplace_back();
  }
  columns_ = 0;
  for (const auto& row : rows_) columns_ = std::max(columns_, static_cast<int>(row.size()));
}

std::string TRawGrid::Cell(int row, int column) const {
  if (row < 0 || row >= RowCount() || column < 0) return {};
  const auto& r = rows_[static_cast<std::size_t>(row)];
  return column < static_cast<int>(r.size()) ? r[static_cast<std::size_t>(column)] : std::string();
}

int TRawGrid::RowLength(int row) const {
  return row < 0 || row >= RowCount()
             ? 0
             : static_cast<int>(rows_[static_cast<std::size_t>(row)].size());
}

std::string TRawGrid::LinePosCaption(int messageType) const {
  return RowCount() >= 2 && messageType >= 3 && messageType <= 5 ? "Current Line Pos:"
                                                                 : "Decoding Pos:";
}

TRawGrid::TClick TRawGrid::Click(int row, int column, std::string_view blockId) const {
  const int l = static_cast<int>(blockId.size());
  const int e = blockId.empty() ? 1 : 0;
  TClick click;
  if (row <= 0) {
    click.Absolute = column + 1;
    click.Line = column - l + 1 + e;
    return click;
  }
  row = std::min(row, RowCount() - 1);
  int before = 0;
  // Absolute adds every cell of the earlier rows to the clamped column; with rows of 4 and 3
  // cells, row 1 column 7 gives 4 + 2 + 1 = 7, while Line uses the column as clicked.
  for (int r = 0; r < row; ++r) before += RowLength(r);
  const int last = std::max(RowLength(row) - 1, 0);
  const int c = std::clamp(column, 0, last);
  click.Absolute = before + c + 1;
  click.Line = column - l + 1;
  return click;
}

}  // namespace qv
