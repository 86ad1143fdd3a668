#pragma once
// "Edit QV Decode Setup Parameters": the decoder parameter dialog, a thin
// view over TDecoderParms.  Every click is forwarded to the object and the
// controls show what it holds afterwards; the checks, the messages and the
// writes are the object's.
#include <QtWidgets/QDialog>
#include <memory>

#include "base/dialogs.h"
#include "tools/decoder_params.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStatusBar;

namespace qv {

class TMainController;

class TDecoderParmsForm : public QDialog {
 public:
  // `dialogs` answers the messages and choosers (the form's own Qt dialogs
  // when null); `setup` is the setup server the channels and records are
  // read from and written to.
  TDecoderParmsForm(ISetupServer& setup, const IClock& clock, QWidget* parent = nullptr,
                    IDialogs* dialogs = nullptr);
  ~TDecoderParmsForm() override;

  // Shows copies of the records (FormShow).  `records` are the process-wide
  // ones: OK writes them back and, when the setup server took them,
  // replaces them.
  void Load(TDecoderSetup& decoder, TGeneralSetup& general, bool serverConnected, bool fullRights);

  TDecoderParms& Parms() { return *parms_; }
  // The folder the run button's file dialog starts in.
  void SetProgramDir(const std::string& dir) { programDir_ = dir; }

 protected:
  bool event(QEvent* event) override;

 private:
  // The controls into the object, and the object back onto the controls.
  void Collect();
  void Refresh();
  void OkClick();

  std::unique_ptr<IDialogs> ownDialogs_;
  TFileSystemDirectories directories_;
  std::unique_ptr<TDecoderParms> parms_;
  TDecoderSetup* decoder_ = nullptr;
  TGeneralSetup* general_ = nullptr;
  std::string programDir_;

  QLineEdit* autoPath_ = nullptr;
  QLineEdit* autoFile_ = nullptr;
  QLineEdit* baseTime_ = nullptr;
  QLineEdit* interval_ = nullptr;
  QCheckBox* gmtToLocal_ = nullptr;
  QCheckBox* customGMT_ = nullptr;
  QLineEdit* gmtOffset_ = nullptr;
  QLineEdit* tablePath_ = nullptr;
  QLineEdit* runParams_ = nullptr;
  QLineEdit* clients_ = nullptr;
  QListWidget* channels_ = nullptr;
  QLineEdit* channelEdit_ = nullptr;
  QComboBox* topic_ = nullptr;
  QCheckBox* storeQuality_ = nullptr;
  QLineEdit* qualityPath_ = nullptr;
  QLineEdit* qualityFile_ = nullptr;
  QCheckBox* saveItems_ = nullptr;
  QLabel* qualityInfo_ = nullptr;
  QPushButton* ok_ = nullptr;
  QStatusBar* statusBar_ = nullptr;
};

// The "Edit &Setup Parameters" command of the main window: after the
// privilege check the dialog runs modally over the decoder's records; OK
// loads the parameters again and announces the change.
void EditSetupParameters(QWidget* parent, TMainController& controller);

}  // namespace qv
