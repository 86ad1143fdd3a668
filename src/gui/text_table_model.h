#pragma once
// A read-only grid of texts for a QTableView: the header texts of the
// columns and rows of texts (a row shorter than the header leaves its last
// cells empty).
#include <QtCore/QAbstractTableModel>
#include <QtCore/QStringList>
#include <string>
#include <vector>

namespace qv {

class TTextTableModel : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;

  // Replaces the header texts (and so the column count) and the rows.
  void SetContents(const std::vector<std::string>& header,
                   const std::vector<std::vector<std::string>>& rows);
  // Appends rows after the ones shown.
  void AppendRows(const std::vector<std::vector<std::string>>& rows);
  // One cell's text, for the tests.
  QString Text(int row, int column) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  static QStringList Row(const std::vector<std::string>& row);

  QStringList header_;
  std::vector<QStringList> rows_;
};

}  // namespace qv
