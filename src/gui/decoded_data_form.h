#pragma once
// "Decoded Data": the interactive tool's companion window, a grid of the
// values of one trial decode over the tool's TDecodedRows.  It has no
// logic of its own beyond layout.
#include <QtCore/QAbstractTableModel>
#include <QtWidgets/QDialog>

#include "interactive/decoded_rows.h"

class QTableView;

namespace qv {

// The rows as a table: the header row is the table's header.
class TDecodedRowsModel : public QAbstractTableModel {
 public:
  explicit TDecodedRowsModel(const TDecodedRows& rows, QObject* parent = nullptr)
      : QAbstractTableModel(parent), rows_(rows) {}
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  // The rows changed.
  void Reload();

 private:
  const TDecodedRows& rows_;
};

class TDecodedDataForm : public QDialog {
 public:
  explicit TDecodedDataForm(const TDecodedRows& rows, QWidget* parent = nullptr);
  // Shows the rows as they stand: caption, first column, sizes, values.
  void Reload();
  QTableView* Grid() const { return grid_; }
  const TDecodedRowsModel& Model() const { return *model_; }

 private:
  const TDecodedRows& rows_;
  TDecodedRowsModel* model_;
  QTableView* grid_;
};

}  // namespace qv
