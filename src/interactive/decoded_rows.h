#pragma once
// The Decoded Data view's model: the values of one trial decode, one row
// per value, with its time and its position in the message.  Row 0 is the
// header row; the window that shows the model only lays it out.
#include <array>
#include <string>
#include <vector>

namespace qv {

class TDecodedRows {
 public:
  static constexpr int kColumns = 5;
  using TRow = std::array<std::string, kColumns>;

  // Sizes of the window and its columns, in pixels.
  static constexpr int kWindowHeight = 462;
  static constexpr int kNumberedWidth = 253;
  static constexpr int kBlockIdWidth = 283;

  TDecodedRows();

  // Opens the view (creating it when none is open): the caption, the first
  // column's header and width and the window width by mode, and an empty
  // grid.  Block-ID mode heads column 0 "Block ID", else "Num".
  void Open(const std::string& caption, bool blockIdMode);
  // The view is closed; the next Open starts a new, empty view.
  void Close();
  bool IsOpen() const { return open_; }

  // Back to the header row alone.
  void Reset();
  // Appends a value's row.
  void Append(TRow row);

  const std::string& Caption() const { return caption_; }
  bool BlockIdMode() const { return blockIdMode_; }
  // The header texts of row 0.
  const TRow& Header() const { return header_; }
  int ColumnWidth(int column) const;
  int WindowWidth() const { return blockIdMode_ ? kBlockIdWidth : kNumberedWidth; }
  // The grid's rows: the header row and one row per value.
  int RowCount() const { return static_cast<int>(rows_.size()) + 1; }
  int FixedRows() const { return rows_.empty() ? 0 : 1; }
  // The value rows, without the header.
  const std::vector<TRow>& Rows() const { return rows_; }

  // A text value makes the window and its columns resizable; a number
  // fixes them again.
  bool Resizable() const { return resizable_; }
  void SetResizable(bool resizable) { resizable_ = resizable; }

 private:
  bool open_ = false;
  std::string caption_ = "Decoded Data";
  bool blockIdMode_ = false;
  bool resizable_ = false;
  TRow header_;
  std::vector<TRow> rows_;
};

}  // namespace qv
