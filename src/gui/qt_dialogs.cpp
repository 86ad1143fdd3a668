/*
 * Implements the program's dialog interfaces with Qt widgets: message boxes built from the core's
 * kind and button enums, file and folder choosers fed by a pipe-separated filter converted through
 * QtFileFilter, a modal log-in dialog, and a modeless exit confirmation. The modal dialogs block
 * in exec and return an empty optional when cancelled. The exit dialog returns from Show at once;
 * its button clicks record the answer that the caller polls through Answer, and Close or a second
 * Show removes the box.
 */
#include "gui/qt_dialogs.h"

#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

namespace qv {

// The filter alternates description and pattern list, so parts are taken in pairs and a trailing
// description without patterns is dropped. Example: "Raw Files (*.raw, *.txt)|*.raw;*.txt|All
// Files|*.*" gives "Raw Files (*.raw, *.txt) (*.raw *.txt);;All Files (*)". An empty filter yields
// one empty part, no pair, and an empty Qt filter.
QString QtFileFilter(const std::string& filter) {
  const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
  QStringList out;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    // "*.*" as a wildcard only matches names containing a dot, so it becomes "*" to also list
    // files without an extension.
    if (patterns == QStringLiteral("*.*")) patterns = QStringLiteral("*");
    out << parts[i] + QStringLiteral(" (") + patterns + QLatin1Char(')');
  }
  return out.join(QStringLiteral(";;"));
}

TDialogAnswer TQtDialogs::MessageBox(TDialogKind kind, const std::string& text,
                                     TDialogButtons buttons, const std::string& caption) {
  using B = QMessageBox::StandardButton;
  // Starts at Ok so an unmatched enum value still shows one button.
  QMessageBox::StandardButtons shown = B::Ok;
  switch (buttons) {
    case TDialogButtons::Ok:
      shown = B::Ok;
      break;
    case TDialogButtons::OkCancel:
      shown = B::Ok | B::Cancel;
      break;
    case TDialogButtons::YesNo:
      shown = B::Yes | B::No;
      break;
    case TDialogButtons::YesNoCancel:
      shown = B::Yes | B::No | B::Cancel;
      break;
    case TDialogButtons::AbortRetryIgnore:
      shown = B::Abort | B::Retry | B::Ignore;
      break;
  }
  // Any kind other than Information, Warning or Error gets the question icon.
  const QMessageBox::Icon icon = kind == TDialogKind::Information ? QMessageBox::Information
                                 : kind == TDialogKind::Warning   ? QMessageBox::Warning
                                 : kind == TDialogKind::Error     ? QMessageBox::Critical
                                                                  : QMessageBox::Question;
  QMessageBox box(icon, QString::fromStdString(caption), QString::fromStdString(text), shown,
                  parent_);
  // exec returns the clicked standard button; any result not listed here, Cancel included, is
  // reported as Cancel.
  switch (box.exec()) {
    case B::Ok:
      return TDialogAnswer::Ok;
    case B::Yes:
      return TDialogAnswer::Yes;
    case B::No:
      return TDialogAnswer::No;
    case B::Abort:
      return TDialogAnswer::Abort;
    case B::Retry:
      return TDialogAnswer::Retry;
    case B::Ignore:
      return TDialogAnswer::Ignore;
    default:
      return TDialogAnswer::Cancel;
  }
}

std::optional<std::string> TQtDialogs::OpenFile(const TFileDialogOptions& options) {
  // The name is appended to the directory as is, so InitialDir needs a trailing separator for the
  // name to land inside it.
  const QString dir = QString::fromStdString(options.InitialDir + options.FileName);
  const QString path = QFileDialog::getOpenFileName(parent_, QString::fromStdString(options.Title),
                                                    dir, QtFileFilter(options.Filter));
  // An empty path means the chooser was cancelled.
  if (path.isEmpty()) return std::nullopt;
  return path.toStdString();
}

// A dialog object rather than the static helper, so the default suffix, the preselected name and
// the overwrite option can be set.
std::optional<std::string> TQtDialogs::SaveFile(const TFileDialogOptions& options) {
  QFileDialog dialog(parent_, QString::fromStdString(options.Title),
                     QString::fromStdString(options.InitialDir), QtFileFilter(options.Filter));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(QString::fromStdString(options.DefaultExt));
  dialog.selectFile(QString::fromStdString(options.FileName));
  // The caller asks about overwriting itself.
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  // A rejected dialog or an empty selection gives no file; otherwise only the first selected file
  // is returned.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().front().toStdString();
}

std::optional<std::string> TQtDialogs::ChooseFolder(const std::string& title,
                                                    const std::string& initialDir) {
  const QString path = QFileDialog::getExistingDirectory(parent_, QString::fromStdString(title),
                                                         QString::fromStdString(initialDir));
  if (path.isEmpty()) return std::nullopt;
  return path.toStdString();
}

// The dialog has no parent; the layout, edits and buttons are its children and go with it when Ask
// returns. The texts are returned as typed, possibly empty.
std::optional<TLoginCredentials> TQtLoginDialog::Ask() {
  QDialog dialog;
  dialog.setWindowTitle(QStringLiteral("Database Login"));
  auto* form = new QFormLayout(&dialog);
  auto* user = new QLineEdit(&dialog);
  auto* password = new QLineEdit(&dialog);
  password->setEchoMode(QLineEdit::Password);
  form->addRow(QStringLiteral("User Name:"), user);
  form->addRow(QStringLiteral("Password:"), password);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  form->addRow(buttons);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return TLoginCredentials{user->text().toStdString(), password->text().toStdString()};
}

// Closes a box still on screen, since its click handlers write into this object.
TQtExitDialog::~TQtExitDialog() {
  Close();
}

// A previous box is closed first so only one shows, and the answer returns to None so polling sees
// None until a button is clicked. The box has no parent and deletes itself on close, which the
// guarded pointer box_ notices by turning null.
void TQtExitDialog::Show(const std::string& text, bool cancelVisible) {
  Close();
  answer_ = TExitAnswer::None;
  box_ = new QMessageBox(QMessageBox::Question, QStringLiteral("Exit..."),
                         QString::fromStdString(text), QMessageBox::NoButton);
  box_->setAttribute(Qt::WA_DeleteOnClose);
  // The close button is taken off (CustomizeWindowHint lets that hint take effect) and the box
  // stays on top, so it is answered by its buttons.
  box_->setWindowFlags((box_->windowFlags() | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint) &
                       ~Qt::WindowCloseButtonHint);
  QPushButton* ok = box_->addButton(QStringLiteral("&OK"), QMessageBox::AcceptRole);
  // The answer is written only by these click handlers; a box removed any other way leaves it
  // None.
  QObject::connect(ok, &QPushButton::clicked, [this] { answer_ = TExitAnswer::Ok; });
  if (cancelVisible) {
    QPushButton* cancel = box_->addButton(QStringLiteral("&Cancel"), QMessageBox::RejectRole);
    QObject::connect(cancel, &QPushButton::clicked, [this] { answer_ = TExitAnswer::Cancel; });
  }
  // Modeless, so Show returns immediately and the caller polls Answer.
  box_->setModal(false);
  box_->show();
}

// Works when nothing was shown: box_ is then null and clear leaves it so.
void TQtExitDialog::Close() {
  if (box_) box_->close();
  box_.clear();
}

}  // namespace qv
