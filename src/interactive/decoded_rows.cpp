/*
 * Holds the Decoded Data view's state between Open and Close: the caption, the mode that heads and
 * widens column 0, and the value rows, kept apart from the header. Close puts every field back to
 * its constructed value, while Reset clears only the rows.
 */
#include "interactive/decoded_rows.h"

#include <utility>

namespace qv {

TDecodedRows::TDecodedRows() : header_{"Num", "Value", "Time", "Pos", ""} {}

void TDecodedRows::Open(const std::string& caption, bool blockIdMode) {
  open_ = true;
  caption_ = caption;
  blockIdMode_ = blockIdMode;
  header_[0] = blockIdMode ? "Block ID" : "Num";
  Reset();
}

void TDecodedRows::Close() {
  open_ = false;
  caption_ = "Decoded Data";
  blockIdMode_ = false;
  resizable_ = false;
  header_[0] = "Num";
  rows_.clear();
}

void TDecodedRows::Reset() {
  rows_.clear();
}

void TDecodedRows::Append(TRow row) {
  rows_.push_back(std::move(row));
}

int TDecodedRows::ColumnWidth(int column) const {
  switch (column) {
    case 0:
      return blockIdMode_ ? 60 : 30;
    case 1:
      return 45;
    case 2:
      return 120;
    case 3:
      return 25;
    default:
      return 0;
  }
}

}  // namespace qv
