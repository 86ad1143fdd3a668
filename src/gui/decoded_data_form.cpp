/*
 * Shows TDecodedRows as a grid in a non-modal dialog. TDecodedRowsModel reads the rows object
 * directly on every query and holds no copy, so the rows must outlive the form. After the rows
 * change, the caller calls the form's Reload. Reload updates the caption, resets the model so the
 * grid asks again for every cell, and then sets each column's width and the window's size from the
 * rows' layout values and the width the texts need.
 */
#include "gui/decoded_data_form.h"

#include <QtWidgets/QHeaderView>
#include <QtWidgets/QTableView>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "gui/view_helpers.h"

namespace qv {

int TDecodedRowsModel::rowCount(const QModelIndex& parent) const {
  // A flat table: no item has children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.Rows().size());
}

int TDecodedRowsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : TDecodedRows::kColumns;
}

QVariant TDecodedRowsModel::data(const QModelIndex& index, int role) const {
  // Only display text is given. The row check guards against indexes from before the rows shrank
  // and before Reload reset the model.
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) return {};
  return Q(rows_.Rows()[static_cast<std::size_t>(index.row())]
                       [static_cast<std::size_t>(index.column())]);
}

QVariant TDecodedRowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 ||
      section >= TDecodedRows::kColumns) {
    return {};
  }
  return Q(rows_.Header()[static_cast<std::size_t>(section)]);
}

// The rows are already changed in place, so the reset has nothing to do between its two calls. Its
// only effect is to make every attached view reread all cells and headers.
void TDecodedRowsModel::Reload() {
  beginResetModel();
  endResetModel();
}

TDecodedDataForm::TDecodedDataForm(const TDecodedRows& rows, QWidget* parent)
    : QDialog(parent), rows_(rows), model_(new TDecodedRowsModel(rows, this)) {
  setObjectName(QStringLiteral("DecodedDataForm"));
  setModal(false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  grid_ = new QTableView(this);
  grid_->setObjectName(QStringLiteral("DecodedDataStringGrid"));
  grid_->setModel(model_);
  grid_->verticalHeader()->hide();
  grid_->verticalHeader()->setDefaultSectionSize(20);
  // A click selects one whole row, which the palette below then paints like any other row.
  grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // A selected row is painted like any other.
  QPalette palette = grid_->palette();
  palette.setColor(QPalette::Highlight, palette.color(QPalette::Base));
  palette.setColor(QPalette::HighlightedText, palette.color(QPalette::Text));
  grid_->setPalette(palette);
  layout->addWidget(grid_);
  move(0, 0);
  // Called last so the first display already has its caption, column widths and window size.
  Reload();
}

void TDecodedDataForm::Reload() {
  setWindowTitle(Q(rows_.Caption()));
  model_->Reload();
  QHeaderView* header = grid_->horizontalHeader();
  // A column is as wide as the layout says, or as its texts need on this
  // platform's fonts when that is more; the window grows with it.
  int extra = 0;
  for (int column = 0; column < TDecodedRows::kColumns; ++column) {
    const int width = rows_.ColumnWidth(column);
    // A layout width of 0 hides the column.
    grid_->setColumnHidden(column, width == 0);
    if (width == 0) continue;
    // The view measures the contents first; the width is then read back as the column's need.
    grid_->resizeColumnToContents(column);
    const int needed = grid_->columnWidth(column);
    // Example: a layout width of 80 with texts needing 95 gives a column of 95, and adds 15 to the
    // window width.
    if (needed > width) extra += needed - width;
    grid_->setColumnWidth(column, std::max(width, needed));
  }
  // Numbers fix the window and its columns; a text makes both resizable.
  header->setSectionResizeMode(rows_.Resizable() ? QHeaderView::Interactive : QHeaderView::Fixed);
  header->setStretchLastSection(false);
  if (rows_.Resizable()) {
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // A resizable window only gets a starting size. A number-only layout fixes the size outright.
    resize(rows_.WindowWidth() + extra, TDecodedRows::kWindowHeight);
  } else {
    setFixedSize(rows_.WindowWidth() + extra, TDecodedRows::kWindowHeight);
  }
}

}  // namespace qv
