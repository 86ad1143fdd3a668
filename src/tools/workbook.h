#pragma once
// The report workbook as the tools see it: one data sheet of text and
// number cells, and the charts drawn from it, read from and written to a
// file through the IWorkbookStore seam (an Office Open XML workbook on
// this platform).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qv {

// The limits of a worksheet.
inline constexpr std::uint32_t kMaxSheetRows = 1048576;
inline constexpr std::uint32_t kMaxSheetColumns = 16384;

struct TCell {
  enum class TKind : std::uint8_t { Text, Number };
  TKind Kind = TKind::Text;
  std::string Text;
  double Number = 0;
  friend bool operator==(const TCell&, const TCell&) = default;
};

// A sparse sheet; rows and columns count from 1.
class TSheet {
 public:
  using TRow = std::map<std::uint32_t, TCell>;

  std::string Name = "Sheet1";

  void SetText(std::uint32_t row, std::uint32_t column, std::string text);
  void SetNumber(std::uint32_t row, std::uint32_t column, double value);
  // A single real, kept as the double of its shortest decimal form (12.3,
  // not 12.30000019).
  void SetReal(std::uint32_t row, std::uint32_t column, float value);
  const TCell* Cell(std::uint32_t row, std::uint32_t column) const;
  // The last row that holds a cell; 1 for an empty sheet (the last cell of
  // an empty sheet is its first).
  std::uint32_t LastUsedRow() const;
  const std::map<std::uint32_t, TRow>& Rows() const { return rows_; }
  friend bool operator==(const TSheet&, const TSheet&) = default;

 private:
  std::map<std::uint32_t, TRow> rows_;
};

// A bar chart of some columns of the data sheet over a block of rows.
struct TChartSpec {
  struct TSeries {
    std::string Name;
    std::uint32_t Column = 0;
  };
  std::string Title;
  std::uint32_t FirstRow = 0;
  std::uint32_t LastRow = 0;
  std::uint32_t CategoryColumn = 1;
  std::vector<TSeries> Series;
};

class IWorkbookStore {
 public:
  virtual ~IWorkbookStore() = default;
  virtual bool Exists(const std::string& path) = 0;
  // Reads the data sheet of a workbook.  False, with the reason in
  // `error`, when it cannot be read or holds what cannot be carried over
  // (then the file is left as it is).
  virtual bool Load(const std::string& path, TSheet& sheet, std::string& error) = 0;
  // Replaces the file with the sheet and a chart sheet of `charts` (none
  // when empty), atomically.
  virtual bool Save(const std::string& path, const TSheet& sheet,
                    const std::vector<TChartSpec>& charts, std::string& error) = 0;
};

// The sheet's rows that hold cells, each as the texts of its columns from 1
// to its last cell (numbers in their shortest form, empty cells empty).
std::vector<std::vector<std::string>> SheetRowTexts(const TSheet& sheet);

// The sheet's rows that hold cells, as CSV text (fields with a comma, a
// quote or a line end quoted), each row from column 1 to its last cell.
std::string SheetAsCsv(const TSheet& sheet);

// The shortest decimal text of a number that reads back as the same value.
std::string ShortestText(double value);

}  // namespace qv
