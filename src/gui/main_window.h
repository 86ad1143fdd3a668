#pragma once
// The decoder's main window: a thin view over the controller.  It shows the
// caption, the next decode time, the status box (newest line first), the
// switches' check marks and pressed buttons, the enabled commands and the
// user; every command runs the controller's action hook, then the
// controller's or the driver's command.
#include <QtCore/QPointer>
#include <QtWidgets/QMainWindow>
#include <map>
#include <string>

#include "core/main_controller.h"
#include "core/status_sink.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace qv {

class TMainWindow : public QMainWindow, public IApplicationView, public IStatusView {
 public:
  TMainWindow();
  ~TMainWindow() override;

  // Connects the commands; the controller must outlive the window's use.
  void SetController(TMainController* controller);
  // Forgets the controller (before it is destroyed): the commands do
  // nothing from then on.
  void DetachController();

  // IApplicationView
  void SetCaption(const std::string& caption) override;
  void SetNextDecodeLabel(const std::string& text) override;
  void SetCurrentFile(const std::string& path) override;
  void SetSwitch(TMainSwitch which, bool on) override;
  void SetCommandEnabled(TMainCommand command, bool enabled) override;
  void SetUserStatus(const std::string& text) override;
  void SetLoginCaption(const std::string& caption) override;
  void SetLoginEnabled(bool enabled) override;
  void SetDebugMenuVisible(bool visible) override;
  void ShowMinimized() override;
  void RestoreNormal() override;
  void Activate() override;
  void CloseWindow() override;

  // IStatusView
  void StatusLineAdded(const std::string& line) override;
  void StatusLinesTrimmed(std::size_t count) override;
  void StatusCleared() override;

  // For the tests: an action by its name ("OptionsDecodeNow1"), the menus
  // and the widgets.
  QAction* Action(const std::string& name) const;
  QMenu* DebugMenu() const { return debugMenu_; }
  QMenu* PopupMenu() const { return popup_; }
  QPlainTextEdit* StatusBox() const { return statusBox_; }
  QLabel* NextDecodeLabel() const { return nextDecode_; }
  QLabel* UserPanel() const { return userPanel_; }
  QLabel* HintPanel() const { return hintPanel_; }
  QPushButton* PauseStatusButton() const { return pauseStatus_; }
  // The "Station Summary" window while it is open.
  QWidget* StationSummaryWindow() const { return stationSummary_; }
  // The status box's text, newest line first.
  QString StatusText() const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QAction* MakeAction(const std::string& name, const QString& caption, const QString& hint,
                      bool checkable = false);
  void Run(const std::function<void()>& command);
  void ShowSwitches();
  void ReloadStatusBox();

  TMainController* controller_ = nullptr;
  std::map<std::string, QAction*> actions_;
  QMenu* debugMenu_ = nullptr;
  QAction* debugMenuAction_ = nullptr;
  QMenu* popup_ = nullptr;
  QPlainTextEdit* statusBox_ = nullptr;
  QLabel* nextDecode_ = nullptr;
  QLineEdit* currentFile_ = nullptr;
  QLabel* userPanel_ = nullptr;
  QLabel* hintPanel_ = nullptr;
  QPushButton* pauseStatus_ = nullptr;
  QRadioButton* detail_[3] = {nullptr, nullptr, nullptr};
  bool closePosted_ = false;
  QPointer<QWidget> stationSummary_;
};

}  // namespace qv
