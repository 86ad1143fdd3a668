#pragma once
// "Interactive EUMETSAT Decoding": the interactive decoding tool's window,
// a thin view over TInteractiveDecoding.  Clicks go to the object and the
// controls show what it holds afterwards; the station list, the search,
// the parameters, the decodes and the save are the object's.  A search
// through a large file lets the window's events run: its progress shows
// in the status bar, and Stop or a close end it at once.
#include <QtCore/QAbstractTableModel>
#include <QtWidgets/QDialog>
#include <array>
#include <memory>
#include <string>

#include "base/dialogs.h"
#include "interactive/interactive_tool.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QTableView;

namespace qv {

class TDecodedDataForm;
class TMainController;
class TUserSession;

// The found message, one character per cell.
class TRawGridModel : public QAbstractTableModel {
 public:
  explicit TRawGridModel(const TRawGrid& grid, QObject* parent = nullptr)
      : QAbstractTableModel(parent), grid_(grid) {}
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  void Reload();

 private:
  const TRawGrid& grid_;
};

// The rights of the logged-in user, as the tool asks for them.
class TUserToolRights : public IToolRights {
 public:
  explicit TUserToolRights(TUserSession& user) : user_(user) {}
  bool HasDecoderFullRights() const override;
  bool HasSetupWriteRights() const override;

 private:
  TUserSession& user_;
};

struct TInteractiveFormSeams {
  ISetupServer& Setup;
  const TGeneralSetup& General;
  IStatusSink& Status;
  IEventPump& Events;
  IToolRights& Rights;
  // The receiver's raw file folder, where the Browse dialog starts.
  std::string RawFileDirectory;
  // Messages and choosers; the window's own Qt dialogs when null.
  IDialogs* Dialogs = nullptr;
};

class TInteractiveMDecoderForm : public QDialog {
 public:
  explicit TInteractiveMDecoderForm(const TInteractiveFormSeams& seams, QWidget* parent = nullptr);
  ~TInteractiveMDecoderForm() override;

  // FormShow: `paused` is the main window's pause flag.
  void Start(bool paused);

  TInteractiveDecoding& Tool() { return *tool_; }
  // The Decoded Data view (null until the first decode).
  TDecodedDataForm* DecodedView() const { return decoded_; }

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void done(int result) override;

 private:
  // The controls into the object, and the object back onto the controls.
  void Collect();
  void Refresh();
  void ShowStations(bool satIds);
  void TrimRawFileField();
  void StationClicked();
  void FindClicked();
  void Decode(bool automatic);
  void SaveClicked();
  void GridClicked(const QModelIndex& index);
  bool SearchProgress(std::uint64_t done, std::uint64_t size);

  std::unique_ptr<IDialogs> ownDialogs_;
  std::unique_ptr<TInteractiveDecoding> tool_;
  std::string rawFileDirectory_;
  bool satIdMode_ = false;
  bool stopRequested_ = false;
  qint64 lastEvents_ = 0;

  QWidget* body_ = nullptr;
  QGroupBox* select_ = nullptr;
  QRadioButton* listStations_ = nullptr;
  QRadioButton* listSatIds_ = nullptr;
  QListWidget* stations_ = nullptr;
  QLineEdit* rawFile_ = nullptr;
  QComboBox* messageType_ = nullptr;
  QPushButton* find_ = nullptr;
  QCheckBox* baud300_ = nullptr;
  QLabel* pause_ = nullptr;
  QComboBox* sensors_ = nullptr;
  QPushButton* autoDecode_ = nullptr;
  QPushButton* manualDecode_ = nullptr;
  QPushButton* save_ = nullptr;
  QComboBox* format_ = nullptr;
  QLineEdit* blockId_ = nullptr;
  QCheckBox* ignoreCase_ = nullptr;
  std::array<QLineEdit*, pfCount> fields_{};
  TRawGridModel* gridModel_ = nullptr;
  QTableView* grid_ = nullptr;
  QLabel* absPos_ = nullptr;
  QLabel* linePosCaption_ = nullptr;
  QLabel* linePos_ = nullptr;
  QStatusBar* statusBar_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPushButton* stop_ = nullptr;
  TDecodedDataForm* decoded_ = nullptr;
};

// The "&Interactive Decoding" command of the main window: after the
// privilege checks the tool runs modally while automatic decoding is
// paused.
void InteractiveDecoding(QWidget* parent, TMainController& controller);

}  // namespace qv
