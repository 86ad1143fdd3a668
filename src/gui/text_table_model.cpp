/*
 * Holds the table as Qt strings converted once from std::string rows, so the view's calls to data
 * and headerData only index into stored lists. SetContents resets the whole model, while
 * AppendRows announces an insert range to attached views before it pushes the rows. The column
 * count comes from the header alone, so cells beyond a row's length read as empty.
 */
#include "gui/text_table_model.h"

namespace qv {

QStringList TTextTableModel::Row(const std::vector<std::string>& row) {
  QStringList out;
  out.reserve(static_cast<qsizetype>(row.size()));
  for (const std::string& text : row) out << QString::fromStdString(text);
  return out;
}

void TTextTableModel::SetContents(const std::vector<std::string>& header,
                                  const std::vector<std::vector<std::string>>& rows) {
  beginResetModel();
  header_ = Row(header);
  rows_.clear();
  rows_.reserve(rows.size());
  for (const auto& row : rows) rows_.push_back(Row(row));
  endResetModel();
}

void TTextTableModel::AppendRows(const std::vector<std::vector<std::string>>& rows) {
  if (rows.empty()) return;
  const int first = static_cast<int>(rows_.size());
  // The range is inclusive: with 4 rows shown and 3 appended, views are told of rows 4 to 6.
  beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
  for (const auto& row : rows) rows_.push_back(Row(row));
  endInsertRows();
}

QString TTextTableModel::Text(int row, int column) const {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return {};
  const QStringList& cells = rows_[static_cast<std::size_t>(row)];
  return column >= 0 && column < cells.size() ? cells[column] : QString();
}

int TTextTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TTextTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(header_.size());
}

QVariant TTextTableModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid()) return {};
  return Text(index.row(), index.column());
}

QVariant TTextTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  // Vertical sections are numbered from 1, so section 0 reads 1.
  if (orientation == Qt::Vertical) return section + 1;
  return section >= 0 && section < header_.size() ? header_[section] : QVariant();
}

}  // namespace qv
