#pragma once
// The dialogs of the desktop program: message boxes and file choosers, the
// log-in dialog ("Database Login") and the exit confirmation ("Exit..."),
// which shows without blocking while its caller polls the answer.
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <optional>
#include <string>

#include "base/dialogs.h"
#include "users/user_seams.h"

class QMessageBox;
class QWidget;

namespace qv {

// "Raw Files (*.raw, *.txt)|*.raw;*.txt|All Files|*.*" as a Qt filter.
QString QtFileFilter(const std::string& filter);

class TQtDialogs : public IDialogs {
 public:
  explicit TQtDialogs(QWidget* parent = nullptr) : parent_(parent) {}
  void SetParent(QWidget* parent) { parent_ = parent; }
  TDialogAnswer MessageBox(TDialogKind kind, const std::string& text, TDialogButtons buttons,
                           const std::string& caption) override;
  std::optional<std::string> OpenFile(const TFileDialogOptions& options) override;
  std::optional<std::string> SaveFile(const TFileDialogOptions& options) override;
  std::optional<std::string> ChooseFolder(const std::string& title,
                                          const std::string& initialDir) override;

 private:
  QWidget* parent_;
};

class TQtLoginDialog : public ILoginDialog {
 public:
  std::optional<TLoginCredentials> Ask() override;
};

class TQtExitDialog : public IExitConfirmDialog {
 public:
  ~TQtExitDialog() override;
  void Show(const std::string& text, bool cancelVisible) override;
  TExitAnswer Answer() const override { return answer_; }
  void Close() override;

 private:
  QPointer<QMessageBox> box_;
  TExitAnswer answer_ = TExitAnswer::None;
};

}  // namespace qv
