#pragma once
// The found message as the tool's character grid: one character per cell,
// CR shown as "CR" and LF as "LF", a new row after every LF but the last
// character; and the two position labels of a click in the grid.
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class TRawGrid {
 public:
  // Fills the grid with `message`; empty cells pad the shorter rows.
  void Show(std::string_view message);

  int ColumnCount() const { return columns_; }
  int RowCount() const { return static_cast<int>(rows_.size()); }
  // The cell's text ("" outside the grid or past the row's end).
  std::string Cell(int row, int column) const;
  // The number of characters in a row.
  int RowLength(int row) const;

  // "Current Line Pos:" when there are two or more rows and the message
  // type is 3, 4 or 5, else "Decoding Pos:".
  std::string LinePosCaption(int messageType) const;

  struct TClick {
    int Absolute = 0;  // the character's 1-based position in the message
    int Line = 0;      // the position relative to the block ID
  };
  // A click on (row, column); `blockId` is the Block ID field's text.  A
  // column past the end of a row counts as the row's last cell.
  TClick Click(int row, int column, std::string_view blockId) const;

 private:
  std::vector<std::vector<std::string>> rows_;
  int columns_ = 0;
};

}  // namespace qv
