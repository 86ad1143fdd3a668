#pragma once
// The main window's user object: who is logged in, what they may do, the
// checks that the window's actions make, log-in, log-off, automatic log-off
// after ten minutes without an action, the user change announced by the setup
// server, and the confirmation that decides whether the program may close.
//
// When no accounts are configured security is off and every check passes.
#include <memory>
#include <string>

#include "base/dialogs.h"
#include "base/event_pump.h"
#include "base/registry.h"
#include "base/status_sink.h"
#include "base/timer.h"
#include "setup/setup_server.h"
#include "users/encrypt.h"
#include "users/user_seams.h"

namespace qv {

inline constexpr int kLoginTimeoutMs = 600000;
inline constexpr int kExitConfirmTimeoutMs = 180000;

inline constexpr char kPrivilegeRefusedText[] =
    "Error 1: User does not have correct priviledges to perform action.";
inline constexpr char kLoginFailedText[] = "Error 2: Invalid user/password settings.";
inline constexpr char kConfirmExitText[] = "Are you sure you want to close this application?";
inline constexpr char kExitRefusedText[] =
    "You don't have the previlige to shut down the application.";
inline constexpr char kLoginCaption[] = "&Login";
inline constexpr char kLogOffCaption[] = "&LogOff";

struct TUserSessionSeams {
  IRegistry& Registry;
  IDialogs& Dialogs;
  ILoginDialog& LoginDialog;
  IExitConfirmDialog& ExitDialog;
  IUserView& View;
  ISetupServer& Setup;
  IStatusSink& Status;
  ITimerFactory& Timers;
  IEventPump& Pump;
};

class TUserSession {
 public:
  // `appId` is this program's identity towards the setup server.
  TUserSession(const TUserSessionSeams& seams, std::string appId);
  TUserSession(const TUserSession&) = delete;
  TUserSession& operator=(const TUserSession&) = delete;

  // Sets up the current user while the main window is created: from the
  // setup server when security is on, otherwise "NONE" with full access.
  void Start();

  // The users key exists and has at least one user.
  bool SecurityEnabled() const;
  const std::string& CurrentUser() const { return state_.CurrentUser; }
  const std::string& CurrentAccess() const { return state_.CurrentAccess; }
  TAccessFlags AccessFlags() const { return state_.AccessFlags; }
  bool LoggedIn() const { return loggedIn_; }
  // Set when the program must close without asking.
  bool ExitConfirmed() const { return exitConfirmed_; }
  void SetExitConfirmed(bool confirmed) { exitConfirmed_ = confirmed; }

  // The checks.  The Require... checks show the privilege warning when they
  // refuse; the Has... checks only test.
  bool RequireOperator();
  // Asks for a log-in first when security is on (a cancelled or failed log-in
  // ends the action silently), or switches security off when no accounts
  // exist.
  bool RequireDecoderRights();
  bool HasDecoderFullRights() const;
  bool HasSetupWriteRights() const;
  bool RequireSetupWriteRights();

  // Shows the log-in dialog unless a user is logged in.
  bool RequireLogin();
  // No accounts: nobody logged in, full access, Login action disabled.
  bool DisableSecurity();
  // The LogOff action and the end of the log-in time.
  void LogOff();
  // The setup server's user-change event.
  void ApplyUserChange(const std::string& senderId, const std::string& user,
                       const std::string& access);
  // The "&Login" / "&LogOff" action.
  void LoginActionExecute();
  // Runs before every action of the main window: restarts the log-off count
  // while a user is logged in.
  void BeforeAction();
  // Asked before the main window closes; true when it may close.
  bool ConfirmExit();

  ITimer& LoginTimer() { return *loginTimer_; }
  TXEncrypt& Encrypt() { return encrypt_; }

 private:
  void RefuseAction();
  void SetCaption();
  void Announce();

  TUserSessionSeams seams_;
  std::string appId_;
  TLoginState state_;
  TXEncrypt encrypt_;
  std::unique_ptr<ITimer> loginTimer_;
  bool loggedIn_ = false;
  bool exitConfirmed_ = false;
  bool exitDialogShowing_ = false;
};

}  // namespace qv
