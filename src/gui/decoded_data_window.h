#pragma once
// "Decoded Data": the interactive tool's companion window, a grid of the
// values of one trial decode (value number or block ID, value, time,
// position in the message).  A thin view over the tool's TDecodedRows: the
// tool changes the rows and calls Refresh; the window only lays them out.
// Selection is not highlighted: a clicked row looks like any other.
#include <QtWidgets/QWidget>
#include <functional>

#include "interactive/decoded_rows.h"

class QTableView;

namespace qv {

class TTextTableModel;

class TDecodedDataForm : public QWidget {
 public:
  explicit TDecodedDataForm(const TDecodedRows& rows, QWidget* parent = nullptr);

  // Shows what the rows hold now: the caption, the first column's header
  // and width, the window width and the value rows (rows appended since
  // the last refresh are added, anything else redraws the grid).
  void Refresh();
  // Called when the operator closes the window (the tool forgets it).
  void SetOnClosed(std::function<void()> onClosed) { onClosed_ = std::move(onClosed); }

  QTableView* Grid() const { return grid_; }
  const TTextTableModel& Model() const { return *model_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void ApplySizes();

  const TDecodedRows& rows_;
  QTableView* grid_ = nullptr;
  TTextTableModel* model_ = nullptr;
  TDecodedRows::TRow shownHeader_;
  std::size_t shownRows_ = 0;
  bool shownBlockIdMode_ = false;
  std::function<void()> onClosed_;
};

}  // namespace qv
