/*
 * Keeps the main window's log-in state (user name, access code and flags in state_) and pushes
 * each change to the view, the status sink and the setup server through the seams. Start sets the
 * first state, the Require/Has checks gate the window's actions, and RequireLogin, LogOff and
 * ApplyUserChange move between a named user and kNoUser. loginTimer_ is enabled only by a
 * successful log-in or BeforeAction's restart, and its tick calls LogOff. ConfirmExit runs its own
 * polling loop until the exit dialog answers, its own timer expires or a shutdown arrives.
 */
#include "users/user_session.h"

#include <exception>
#include <utility>

namespace qv {
namespace {

constexpr char kApplicationTitle[] = "QV EUMETSAT Decode";

}  // namespace

// state_ is declared before encrypt_, so it is already constructed when passed to encrypt_'s
// constructor; reordering the members would hand over an unconstructed object.
TUserSession::TUserSession(const TUserSessionSeams& seams, std::string appId)
    : seams_(seams),
      appId_(std::move(appId)),
      encrypt_(seams.Registry, state_),
      loginTimer_(seams.Timers.CreateTimer()) {
  loginTimer_->SetInterval(kLoginTimeoutMs);
  loginTimer_->SetEnabled(false);
  // The lambda captures this; the timer is owned by loginTimer_, so it cannot tick after the
  // session is gone.
  loginTimer_->SetOnTick([this] { LogOff(); });
}

void TUserSession::Start() {
  if (SecurityEnabled()) {
    std::optional<TSetupUser> current;
    try {
      current = seams_.Setup.GetCurrentUser();
    } catch (const std::exception&) {
      // A failing server is treated like an empty answer, so Start never throws from here.
      current.reset();
    }
    // No answer: nobody is logged in.
    if (!current) current = TSetupUser{kNoUser, ""};
    // An empty name from the server also means nobody is logged in.
    state_.CurrentUser = current->Name.empty() ? std::string(kNoUser) : current->Name;
    state_.CurrentAccess = current->Access;
    state_.AccessFlags = AccessFromCode(encrypt_.SplitSecret(current->Access));
    seams_.View.SetLoginEnabled(true);
    encrypt_.ShowUserStatus(state_.CurrentUser, seams_.View);
  } else {
    state_.CurrentUser = kNoUser;
    state_.AccessFlags = afFull;
    seams_.View.SetLoginEnabled(false);
    seams_.View.SetUserStatus(std::string(kNoUser) + "\\FULL");
  }
  // Logged-in is judged by the name alone, so a user restored from the server gets the LogOff
  // caption.
  loggedIn_ = state_.CurrentUser != kNoUser;
  SetCaption();
  loginTimer_->SetEnabled(false);
}

bool TUserSession::SecurityEnabled() const {
  try {
    return seams_.Registry.KeyExists(kUsersKey) && !seams_.Registry.SubKeyNames(kUsersKey).empty();
  } catch (const std::exception&) {
    // A registry error counts as no accounts, which makes every check pass.
    return false;
  }
}

bool TUserSession::RequireOperator() {
  // Passes whenever the afNone bit is clear, including with full access.
  if ((state_.AccessFlags & afNone) == 0) return true;
  RefuseAction();
  return false;
}

bool TUserSession::RequireDecoderRights() {
  if (SecurityEnabled()) {
    if (!RequireLogin()) return false;
  } else {
    DisableSecurity();
  }
  if (DecoderRights(state_.AccessFlags)) return true;
  RefuseAction();
  return false;
}

bool TUserSession::HasDecoderFullRights() const {
  return DecoderFullRights(state_.AccessFlags);
}

bool TUserSession::HasSetupWriteRights() const {
  return (state_.AccessFlags & (afFull | SlotFullFlag(kSetupWriteSlot))) != 0;
}

bool TUserSession::RequireSetupWriteRights() {
  if (HasSetupWriteRights()) return true;
  RefuseAction();
  return false;
}

bool TUserSession::RequireLogin() {
  if (state_.CurrentUser != kNoUser) return true;
  state_.CurrentUser.clear();
  const std::optional<TLoginCredentials> typed = seams_.LoginDialog.Ask();
  // Cancel leaves nobody logged in with no rights and shows no warning; RequireDecoderRights then
  // ends quietly.
  if (!typed) {
    state_.CurrentUser = kNoUser;
    state_.AccessFlags = afNone;
    loggedIn_ = false;
    loginTimer_->SetEnabled(false);
    SetCaption();
    return false;
  }
  state_.CurrentUser = typed->User;
  if (!encrypt_.Authenticate(typed->User, typed->Password)) {
    seams_.Dialogs.MessageBox(TDialogKind::Error, kLoginFailedText, TDialogButtons::Ok,
                              kApplicationTitle);
    // Only the name is reset on a failed log-in; loggedIn_ and the timer stay as they were.
    state_.CurrentUser = kNoUser;
    return false;
  }
  loggedIn_ = true;
  SetCaption();
  seams_.View.SetLoginEnabled(true);
  loginTimer_->SetEnabled(true);
  encrypt_.ShowUserStatus(state_.CurrentUser, seams_.View);
  Announce();
  return true;
}

bool TUserSession::DisableSecurity() {
  state_.CurrentUser = kNoUser;
  state_.AccessFlags = afFull;
  loggedIn_ = false;
  loginTimer_->SetEnabled(false);
  seams_.View.SetLoginEnabled(false);
  encrypt_.ShowUserStatus(kNoUser, seams_.View);
  return true;
}

void TUserSession::LogOff() {
  seams_.View.SetLoginCaption(kLoginCaption);
  // The message is built before the name is cleared, so it names the user who leaves.
  seams_.Status.AddStatusMessage(state_.CurrentUser + " logged off");
  state_.CurrentUser = kNoUser;
  state_.CurrentAccess.clear();
  state_.AccessFlags = afNone;
  loggedIn_ = false;
  loginTimer_->SetEnabled(false);
  seams_.View.SetUserStatus(std::string(kNoUser) + "\\" + kNoUser);
  encrypt_.WriteCurrentUser(kNoUser);
  encrypt_.ShowUserStatus(kNoUser, seams_.View);
  Announce();
}

void TUserSession::ApplyUserChange(const std::string& senderId, const std::string& user,
                                   const std::string& access) {
  // An empty name cannot be an account; it means that nobody is logged in.
  state_.CurrentUser = user.empty() ? std::string(kNoUser) : user;
  state_.CurrentAccess = access;
  state_.AccessFlags = AccessFromCode(encrypt_.SplitSecret(access));
  encrypt_.ShowUserStatus(state_.CurrentUser, seams_.View);
  loggedIn_ = state_.CurrentUser != kNoUser;
  SetCaption();
  // The program that made the change keeps its own log-off count.
  if (senderId != appId_) loginTimer_->SetEnabled(false);
}

void TUserSession::LoginActionExecute() {
  if (loggedIn_) {
    LogOff();
  } else if (SecurityEnabled()) {
    RequireLogin();
  }
}

void TUserSession::BeforeAction() {
  if (loggedIn_) {
    loginTimer_->Restart();
  } else {
    loginTimer_->SetEnabled(false);
  }
}

bool TUserSession::ConfirmExit() {
  // A close request while the dialog is up is refused, so the dialog is never shown twice.
  if (exitDialogShowing_) return false;
  if (exitConfirmed_) return true;
  exitDialogShowing_ = true;
  try {
    // Zero flags or any set with afFull may close; any other user sees the refusal with OK only,
    // and even OK then returns false.
    const bool mayClose = state_.AccessFlags == 0 || (state_.AccessFlags & afFull) != 0;
    bool timedOut = false;
    const std::unique_ptr<ITimer> timeout = seams_.Timers.CreateTimer();
    timeout->SetInterval(kExitConfirmTimeoutMs);
    // timedOut and timeout are captured by reference; both live until ConfirmExit returns, after
    // the timer is disabled.
    timeout->SetOnTick([&] {
      timedOut = true;
      timeout->SetEnabled(false);
    });
    seams_.ExitDialog.Show(mayClose ? kConfirmExitText : kExitRefusedText, mayClose);
    timeout->SetEnabled(true);
    TExitAnswer answer = TExitAnswer::None;
    while (true) {
      seams_.Pump.ProcessPendingEvents();
      answer = seams_.ExitDialog.Answer();
      // Stops on any answer or on the time-out; a time-out leaves answer None, which returns false
      // unless a shutdown was set.
      if (answer != TExitAnswer::None || timedOut) break;
      // A shutdown command that arrives meanwhile must not be lost behind
      // this dialog: its own close request is refused while the dialog shows.
      if (exitConfirmed_) break;
      // Sleeps a millisecond between polls so the loop does not spin while events are pumped.
      seams_.Pump.Wait(1);
    }
    timeout->SetEnabled(false);
    seams_.ExitDialog.Close();
    exitDialogShowing_ = false;
    return exitConfirmed_ || (mayClose && answer == TExitAnswer::Ok);
  } catch (const std::exception&) {
    // A confirmation that cannot be shown must not keep the program open.
    exitDialogShowing_ = false;
    // Any exception from the dialog, timer or pump lets the window close.
    return true;
  }
}

void TUserSession::RefuseAction() {
  seams_.Dialogs.MessageBox(TDialogKind::Warning, kPrivilegeRefusedText, TDialogButtons::Ok,
                            kApplicationTitle);
}

void TUserSession::SetCaption() {
  seams_.View.SetLoginCaption(loggedIn_ ? kLogOffCaption : kLoginCaption);
}

void TUserSession::Announce() {
  try {
    // Sends this program's id so that ApplyUserChange can recognise its own announcement when it
    // comes back.
    seams_.Setup.AnnounceUser(appId_, state_.CurrentUser, state_.CurrentAccess);
  } catch (const std::exception&) {
    // The setup server's answer does not matter here.
  }
}

}  // namespace qv
