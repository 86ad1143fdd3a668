/*
 * A top-level window showing TDecodedRows through a TTextTableModel that holds its own copies of
 * the cells. Refresh compares the rows with the header and row count it showed last (shownHeader_,
 * shownRows_). It appends only the new rows when the rows merely grew, and replaces the whole
 * content otherwise. ApplySizes then sets the column widths and the window width. Selection is
 * kept invisible through both a delegate and the palette. Closing the window calls the callback
 * given to SetOnClosed.
 */
#include "gui/decoded_data_window.h"

#include <QtGui/QCloseEvent>
#include <QtGui/QPalette>
#include <QtGui/QScreen>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QTableView>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <string>
#include <vector>

#include "gui/text_table_model.h"

namespace qv {
namespace {

// Paints a selected or focused cell as an ordinary one.
class TPlainCellDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  // Clearing the selected and focus states makes the base delegate draw neither a highlight nor a
  // focus frame.
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    option->state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
  }
};

// Copies one row's cells into the string vector that TTextTableModel takes.
std::vector<std::string> Cells(const TDecodedRows::TRow& row) {
  return {row.begin(), row.end()};
}

}  // namespace

TDecodedDataForm::TDecodedDataForm(const TDecodedRows& rows, QWidget* parent)
    : QWidget(parent, Qt::Window), rows_(rows) {
  setObjectName(QStringLiteral("DecodedDataForm"));
  model_ = new TTextTableModel(this);
  grid_ = new QTableView(this);
  grid_->setObjectName(QStringLiteral("DecodedDataStringGrid"));
  grid_->setModel(model_);
  grid_->setItemDelegate(new TPlainCellDelegate(grid_));
  // The view paints a selected row's background itself: the highlight
  // colours are the ordinary ones.
  QPalette palette = grid_->palette();
  // Both the active and the inactive colour groups are set, so a row still looks unselected after
  // the window loses focus.
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::Highlight, palette.color(group, QPalette::Base));
    palette.setColor(group, QPalette::HighlightedText, palette.color(group, QPalette::Text));
  }
  grid_->setPalette(palette);
  grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  grid_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  grid_->verticalHeader()->hide();  // no fixed columns
  grid_->verticalHeader()->setDefaultSectionSize(20);
  grid_->horizontalHeader()->setStretchLastSection(false);
  // Lets a column with layout width 0 really be zero pixels wide.
  grid_->horizontalHeader()->setMinimumSectionSize(0);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(grid_);
  // Only a starting size; ApplySizes widens the window when its columns need more.
  resize(TDecodedRows::kNumberedWidth, TDecodedRows::kWindowHeight);
  Refresh();
}

void TDecodedDataForm::Refresh() {
  setWindowTitle(QString::fromStdString(rows_.Caption()));
  const auto& rows = rows_.Rows();
  // Appending is valid only when the header is unchanged, the rows have not shrunk, and the model
  // still holds exactly the rows shown last. Example: 5 rows shown and 8 now means rows 5 to 7 are
  // appended. Rows already shown are counted, not compared.
  if (rows_.Header() == shownHeader_ && rows.size() >= shownRows_ &&
      shownRows_ == static_cast<std::size_t>(model_->rowCount())) {
    std::vector<std::vector<std::string>> added;
    for (std::size_t i = shownRows_; i < rows.size(); ++i) added.push_back(Cells(rows[i]));
    model_->AppendRows(added);
  } else {
    std::vector<std::vector<std::string>> all;
    all.reserve(rows.size());
    for (const auto& row : rows) all.push_back(Cells(row));
    model_->SetContents(Cells(rows_.Header()), all);
    shownHeader_ = rows_.Header();
  }
  // Set after both branches, so the next Refresh counts from what the model now holds.
  shownRows_ = rows.size();
  ApplySizes();
}

void TDecodedDataForm::ApplySizes() {
  QHeaderView* header = grid_->horizontalHeader();
  const QHeaderView::ResizeMode mode =
      rows_.Resizable() ? QHeaderView::Interactive : QHeaderView::Fixed;
  // The columns have their set widths, or more where this platform's font
  // needs more room for a time stamp or a header; the window grows with
  // them.
  int needed = 2 * grid_->frameWidth() + grid_->verticalScrollBar()->sizeHint().width();
  for (int column = 0; column < TDecodedRows::kColumns; ++column) {
    header->setSectionResizeMode(column, mode);
    int width = rows_.ColumnWidth(column);
    if (width > 0) {
      // Called through the base class, where sizeHintForColumn is public; QTableView declares it
      // protected.
      const QAbstractItemView* view = grid_;
      width = std::max({width, view->sizeHintForColumn(column), header->sectionSizeHint(column)});
    }
    grid_->setColumnWidth(column, width);
    needed += width;
  }
  // The extra number of block-ID mode stays hidden.
  grid_->setColumnHidden(TDecodedRows::kColumns - 1, true);
  const int windowWidth = std::max(rows_.WindowWidth(), needed);
  // The window is resized only when the block-ID mode changed, before it is first shown, or when
  // it is narrower than the columns need. Otherwise a width the operator chose is kept. The height
  // is never changed here.
  if (rows_.BlockIdMode() != shownBlockIdMode_ || !isVisible() || width() < windowWidth) {
    resize(windowWidth, height());
    shownBlockIdMode_ = rows_.BlockIdMode();
  }
  if (rows_.Resizable()) {
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  } else {
    // A fixed layout fixes the width only; the height stays free from 100 pixels up.
    setFixedWidth(windowWidth);
    setMinimumHeight(100);
    setMaximumHeight(QWIDGETSIZE_MAX);
  }
}

void TDecodedDataForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Shows coming from the window system, such as restoring from minimised, keep the window where
  // it is. Only a show the program asks for moves it.
  if (event->spontaneous()) return;
  // The window sits in the top-left corner of the desktop.
  if (const QScreen* screen = this->screen()) move(screen->availableGeometry().topLeft());
}

void TDecodedDataForm::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  // Called after the base handling, so the callback runs once the close event has been processed.
  if (onClosed_) onClosed_();
}

}  // namespace qv
