#pragma once
// What the log-in logic needs from the windows.
// The desktop program implements these with its dialogs and status bar, the
// headless service with its own answers, the tests with fakes.
#include <optional>
#include <string>

namespace qv {

// The parts of the main window that show the log-in state.
class IUserView {
 public:
  virtual ~IUserView() = default;
  // The first panel of the status bar ("NONE\FULL").
  virtual void SetUserStatus(const std::string& text) = 0;
  // The Login action: its caption ("&Login" or "&LogOff") and whether it
  // can be chosen.
  virtual void SetLoginCaption(const std::string& caption) = 0;
  virtual void SetLoginEnabled(bool enabled) = 0;
};

// What the operator typed into the log-in dialog.
struct TLoginCredentials {
  std::string User;
  std::string Password;
};

// The log-in dialog ("Database Login"): shown modally with both fields empty,
// created for one log-in and destroyed afterwards.
class ILoginDialog {
 public:
  virtual ~ILoginDialog() = default;
  // The typed name and password on OK; nothing on Cancel.
  virtual std::optional<TLoginCredentials> Ask() = 0;
};

enum class TExitAnswer { None, Ok, Cancel };

// The exit confirmation ("Exit..."): a stay-on-top dialog without title-bar
// buttons.  It is shown without blocking; the caller polls Answer() while it
// lets events run, and closes it once it has its answer or gave up waiting.
class IExitConfirmDialog {
 public:
  virtual ~IExitConfirmDialog() = default;
  // Shows `text` with "&OK", and "&Cancel" when `cancelVisible` (otherwise OK
  // is centred).
  virtual void Show(const std::string& text, bool cancelVisible) = 0;
  // The button pressed since Show, or None.
  virtual TExitAnswer Answer() const = 0;
  virtual void Close() = 0;
};

}  // namespace qv
