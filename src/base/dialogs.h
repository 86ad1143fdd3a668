#pragma once
// The dialogs seam: message boxes and file/folder choosers.  The desktop
// program shows real dialogs; the headless service and the tests answer
// through other implementations.
#include <optional>
#include <string>

namespace qv {

enum class TDialogKind { Information, Warning, Error, Confirmation };
enum class TDialogButtons { Ok, OkCancel, YesNo, YesNoCancel, AbortRetryIgnore };
enum class TDialogAnswer { Ok, Cancel, Yes, No, Abort, Retry, Ignore };

struct TFileDialogOptions {
  std::string Title;
  std::string Filter;  // "Log Files|*.log|All Files|*.*"
  std::string DefaultExt;
  std::string InitialDir;
  std::string FileName;
};

class IDialogs {
 public:
  virtual ~IDialogs() = default;
  virtual TDialogAnswer MessageBox(TDialogKind kind, const std::string& text,
                                   TDialogButtons buttons, const std::string& caption) = 0;
  // The chosen path, or nothing when the user cancelled.
  virtual std::optional<std::string> OpenFile(const TFileDialogOptions& options) = 0;
  virtual std::optional<std::string> SaveFile(const TFileDialogOptions& options) = 0;
  virtual std::optional<std::string> ChooseFolder(const std::string& title,
                                                  const std::string& initialDir) = 0;
};

// Dialogs nobody sees, for command-line tools and benchmarks: a message box
// answers Ok when that is its only button, else Cancel; choosers choose
// nothing.
class NullDialogs : public IDialogs {
 public:
  TDialogAnswer MessageBox(TDialogKind /*kind*/, const std::string& /*text*/,
                           TDialogButtons buttons, const std::string& /*caption*/) override {
    return buttons == TDialogButtons::Ok ? TDialogAnswer::Ok : TDialogAnswer::Cancel;
  }
  std::optional<std::string> OpenFile(const TFileDialogOptions& /*options*/) override {
    return std::nullopt;
  }
  std::optional<std::string> SaveFile(const TFileDialogOptions& /*options*/) override {
    return std::nullopt;
  }
  std::optional<std::string> ChooseFolder(const std::string& /*title*/,
                                          const std::string& /*initialDir*/) override {
    return std::nullopt;
  }
};

}  // namespace qv
