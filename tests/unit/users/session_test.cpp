/*
 * Tests the user session against fakes for the registry, the dialogs, the setup server, the clock,
 * the timers and the event pump, all wired into one TUserSession built with kAppId. Time moves
 * only when a test advances the FakeTimerFactory or when the session's modal wait calls the pump's
 * Wait, so timeouts land on exact milliseconds. Accounts are written into the in-memory registry
 * with the same TXEncrypt the session authenticates with. A test reads the result from the view,
 * the recorded dialogs, the status lines and the setup server's announcements.
 */
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/registry.h"
#include "base/timer.h"
#include "fakes/null_setup_server.h"
#include "users/user_session.h"

namespace qv {
namespace {

// kAppId names this session in its announcements; kOtherAppId stands for another program, whose
// user changes the session handles differently from its own, such as stopping its own log-off
// timer.
const std::string kAppId = "{5B1E3C1A-0000-4D5E-9F00-000000000007}";
const std::string kOtherAppId = "{11111111-2222-3333-4444-555555555555}";

// Keeps only the last value the session set; Enabled starts true so a test can see whether the
// session switched the Login action off.
struct FakeView : IUserView {
  void SetUserStatus(const std::string& text) override { Status = text; }
  void SetLoginCaption(const std::string& caption) override { Caption = caption; }
  void SetLoginEnabled(bool enabled) override { Enabled = enabled; }
  std::string Status;
  std::string Caption;
  bool Enabled = true;
};

// Records every message box and answers Ok; the file and folder dialogs always cancel.
struct FakeDialogs : IDialogs {
  TDialogAnswer MessageBox(TDialogKind kind, const std::string& text, TDialogButtons buttons,
                           const std::string& /*caption*/) override {
    Shown.push_back({kind, text, buttons});
    return TDialogAnswer::Ok;
  }
  std::optional<std::string> OpenFile(const TFileDialogOptions&) override { return {}; }
  std::optional<std::string> SaveFile(const TFileDialogOptions&) override { return {}; }
  std::optional<std::string> ChooseFolder(const std::string&, const std::string&) override {
    return {};
  }
  struct TShown {
    TDialogKind Kind;
    std::string Text;
    TDialogButtons Buttons;
  };
  std::vector<TShown> Shown;
};

// Answers the log-in dialog from a queue; an empty queue cancels.
struct FakeLoginDialog : ILoginDialog {
  // Shown counts every prompt, cancelled ones included; a queued nullopt cancels just as an empty
  // queue does.
  std::optional<TLoginCredentials> Ask() override {
    ++Shown;
    if (Answers.empty()) return std::nullopt;
    auto answer = Answers.front();
    Answers.pop_front();
    return answer;
  }
  std::deque<std::optional<TLoginCredentials>> Answers;
  int Shown = 0;
};

// Presses `Press` once the clock reached `PressAtMs` after Show (never when
// None); counts how long it stayed on screen.
struct FakeExitDialog : IExitConfirmDialog {
  // Holds a reference to the fixture's clock, which is declared before it so that it is built
  // first and outlives the dialog.
  explicit FakeExitDialog(const FakeClock& c) : clock(c) {}
  void Show(const std::string& text, bool cancelVisible) override {
    // Throwing here simulates a dialog that cannot be shown at all.
    if (FailToShow) throw std::runtime_error("no display");
    Text = text;
    CancelVisible = cancelVisible;
    ShownAt = clock.MonotonicMs();
    Showing = true;
    ++ShowCount;
  }
  TExitAnswer Answer() const override {
    // Polled, not pushed: with PressAtMs 2500 this returns None until the clock is 2500 ms past
    // Show, then Press from then on.
    return clock.MonotonicMs() - ShownAt >= PressAtMs ? Press : TExitAnswer::None;
  }
  void Close() override {
    Showing = false;
    // ShownFor stays -1 while the dialog has never been closed.
    ShownFor = clock.MonotonicMs() - ShownAt;
  }
  const FakeClock& clock;
  TExitAnswer Press = TExitAnswer::None;
  std::int64_t PressAtMs = 0;
  bool FailToShow = false;
  std::string Text;
  bool CancelVisible = false;
  bool Showing = false;
  int ShowCount = 0;
  std::int64_t ShownAt = 0;
  std::int64_t ShownFor = -1;
};

// The setup server as far as users go; every other call fails.
struct FakeSetup : TNullSetupServer {
  // Fail throws and NoAnswer returns nullopt; otherwise it reports User and Access, which start as
  // "NONE" and empty.
  std::optional<TSetupUser> GetCurrentUser() override {
    if (Fail) throw std::runtime_error("server gone");
    if (NoAnswer) return std::nullopt;
    return TSetupUser{User, Access};
  }
  bool AnnounceUser(const std::string& appId, const std::string& user,
                    const std::string& access) override {
    // The announcement is recorded before the failure checks, so announcements that throw are
    // still counted.
    Announced.push_back(appId + "|" + user + "|" + access);
    if (Fail) throw std::runtime_error("server gone");
    return !NoAnswer;
  }

  std::string User = "NONE";
  std::string Access;
  bool Fail = false;      // calls throw
  bool NoAnswer = false;  // calls fail
  std::vector<std::string> Announced;
};

struct FakeStatus : IStatusSink {
  void AddStatusMessage(const std::string& text) override { Lines.push_back(text); }
  int DetailLevel() const override { return 1; }
  bool Tracing() const override { return false; }
  std::vector<std::string> Lines;
};

// Lets the fake time run while a modal wait lets events run.
struct FakePump : IEventPump {
  explicit FakePump(FakeTimerFactory& t) : timers(t) {}
  // Runs the test's hook, so a test can call back into the session while it waits in a modal loop.
  void ProcessPendingEvents() override {
    if (OnEvents) OnEvents();
  }
  // Waiting advances the fake timers, which fires any timer that falls due.
  void Wait(int ms) override { timers.Advance(ms); }
  FakeTimerFactory& timers;
  std::function<void()> OnEvents;
};

// Member order matters: clock comes before timers and exitDialog, which keep references to it, and
// session is built last from references to all the fakes.
class SessionTest : public ::testing::Test {
 protected:
  // Stores the password and the access code under kUsersKey plus a backslash and the name, both in
  // the cipher's stored form.
  void AddUser(const std::string& name, const std::string& password, const std::string& code) {
    TLoginState scratch;
    TXEncrypt cipher(registry, scratch);
    const std::string key = std::string(kUsersKey) + "\\" + name;
    registry.WriteString(key, kPasswordValue, *cipher.MakeStoredValue(password, "fill"));
    registry.WriteString(key, kAccessValue, Access(code));
  }
  // Gives the stored form of an access code as the session expects it from both the registry and
  // the setup server, so tests can compare CurrentAccess with it.
  std::string Access(const std::string& code) {
    TLoginState scratch;
    return *TXEncrypt(registry, scratch).MakeStoredValue(code, "9876");
  }
  void Type(const std::string& user, const std::string& password) {
    // Queues the answer for the next log-in prompt.
    login.Answers.push_back(TLoginCredentials{user, password});
  }
  // A user logged in through the log-in dialog.
  void LogIn(const std::string& user, const std::string& password) {
    Type(user, password);
    // ASSERT inside a void helper only returns from the helper; gtest still marks the test failed.
    ASSERT_TRUE(session.RequireLogin());
  }
  std::vector<std::string> DialogTexts() const {
    std::vector<std::string> texts;
    for (const auto& d : dialogs.Shown) texts.push_back(d.Text);
    return texts;
  }

  TMemoryRegistry registry;
  FakeDialogs dialogs;
  FakeLoginDialog login;
  FakeClock clock;
  FakeTimerFactory timers{clock};
  FakeExitDialog exitDialog{clock};
  FakeView view;
  FakeSetup setup;
  FakeStatus status;
  FakePump pump{timers};
  TUserSession session{{registry, dialogs, login, exitDialog, view, setup, status, timers, pump},
                       kAppId};
};

TEST_F(SessionTest, WithoutAccountsSecurityIsOffAndEveryCheckPasses) {
  // Both a missing users key and an empty one must mean security is off; the second pass starts
  // the same session again.
  for (const bool emptyUsersKey : {false, true}) {
    if (emptyUsersKey) registry.CreateKey(kUsersKey);
    session.Start();
    EXPECT_FALSE(session.SecurityEnabled());
    EXPECT_EQ(session.CurrentUser(), "NONE");
    EXPECT_EQ(session.AccessFlags(), afFull);
    EXPECT_EQ(view.Status, "NONE\\FULL");
    EXPECT_EQ(view.Caption, "&Login");
    EXPECT_FALSE(view.Enabled);
    EXPECT_FALSE(session.LoggedIn());
    EXPECT_TRUE(session.RequireOperator());
    EXPECT_TRUE(session.RequireDecoderRights());
    EXPECT_TRUE(session.HasDecoderFullRights());
    EXPECT_TRUE(session.RequireSetupWriteRights());
    // With no accounts the Login action must prompt for nothing, as the counts after the loop
    // check.
    session.LoginActionExecute();  // disabled in effect: nothing to log in to
  }
  EXPECT_EQ(login.Shown, 0);
  EXPECT_TRUE(dialogs.Shown.empty());
  EXPECT_TRUE(setup.Announced.empty());
}

TEST_F(SessionTest, StartTakesTheCurrentUserFromTheSetupServer) {
  AddUser("Alice", "Wonder", "3000000100");
  setup.User = "Alice";
  setup.Access = Access("3000000100");
  // The setup server's current user is taken over without a prompt; code "3000000100" must give
  // the flags 0x8000.
  session.Start();
  EXPECT_TRUE(session.SecurityEnabled());
  EXPECT_EQ(session.CurrentUser(), "Alice");
  EXPECT_EQ(session.CurrentAccess(), setup.Access);
  EXPECT_EQ(session.AccessFlags(), 0x8000u);
  EXPECT_TRUE(session.LoggedIn());
  EXPECT_EQ(view.Status, "Alice\\CUSTOM");
  EXPECT_EQ(view.Caption, "&LogOff");
  // The log-off timer stays off until the first BeforeAction.
  EXPECT_FALSE(session.LoginTimer().Enabled());  // off until the first action
  EXPECT_TRUE(session.RequireDecoderRights());
  EXPECT_EQ(login.Shown, 0);
}

TEST_F(SessionTest, StartWithNobodyOrNoServerAnswerMeansNoAccess) {
  AddUser("Alice", "Wonder", "1");
  // Pass 0 has the server report "NONE", pass 1 gives no answer and pass 2 throws; each pass adds
  // one privilege-refused warning, three in all.
  for (const int failure : {0, 1, 2}) {
    setup.NoAnswer = failure == 1;
    setup.Fail = failure == 2;
    session.Start();
    EXPECT_EQ(session.CurrentUser(), "NONE");
    EXPECT_EQ(session.AccessFlags(), afNone);
    EXPECT_EQ(view.Status, "NONE\\NONE");
    EXPECT_EQ(view.Caption, "&Login");
    EXPECT_TRUE(view.Enabled);
    EXPECT_FALSE(session.RequireOperator());
  }
  EXPECT_EQ(DialogTexts(), std::vector<std::string>(3, kPrivilegeRefusedText));
  EXPECT_EQ(dialogs.Shown[0].Kind, TDialogKind::Warning);
  EXPECT_EQ(dialogs.Shown[0].Buttons, TDialogButtons::Ok);
}

TEST_F(SessionTest, ChecksFollowTheAccessCode) {
  struct Case {
    const char* code;
    const char* level;
    bool operatorOk, decoderOk, decoderFull, setupWrite;
  };
  // Code "3" gives the level NONE and yet passes the operator check, while "0" passes nothing.
  const Case cases[] = {
      {"1", "FULL", true, true, true, true},
      {"2", "READ-ONLY", true, false, false, false},
      {"3000000100", "CUSTOM", true, true, true, false},
      {"3010000100", "CUSTOM", true, true, true, true},
      {"3000000200", "CUSTOM", true, true, false, false},
      {"3020000000", "CUSTOM", true, false, false, false},
      {"3", "NONE", true, false, false, false},
      {"0", "NONE", false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // Deleting the users key drops the previous case's account, and the change from the other
    // program logs the previous user off so that LogIn prompts again.
    registry.DeleteKey(kUsersKey);
    AddUser("u", "p", c.code);
    session.ApplyUserChange(kOtherAppId, "NONE", "");
    LogIn("u", "p");
    EXPECT_EQ(view.Status, std::string("u\\") + c.level);
    dialogs.Shown.clear();
    EXPECT_EQ(session.RequireOperator(), c.operatorOk);
    EXPECT_EQ(session.RequireDecoderRights(), c.decoderOk);
    EXPECT_EQ(session.HasDecoderFullRights(), c.decoderFull);
    EXPECT_EQ(session.HasSetupWriteRights(), c.setupWrite);
    EXPECT_EQ(session.RequireSetupWriteRights(), c.setupWrite);
    // Only the three Require calls may show a refusal; HasDecoderFullRights and
    // HasSetupWriteRights must stay silent.
    const std::size_t refusals =
        (c.operatorOk ? 0 : 1) + (c.decoderOk ? 0 : 1) + (c.setupWrite ? 0 : 1);
    EXPECT_EQ(DialogTexts(), std::vector<std::string>(refusals, kPrivilegeRefusedText));
  }
}

TEST_F(SessionTest, DecoderRightsPromptForALoginThatSucceeds) {
  AddUser("Alice", "Wonder", "1");
  session.Start();
  Type("Alice", "Wonder");
  // Without a user, the decoder check prompts; success starts the log-off timer and announces
  // appId, user and stored access joined by "|".
  EXPECT_TRUE(session.RequireDecoderRights());
  EXPECT_EQ(login.Shown, 1);
  EXPECT_EQ(session.CurrentUser(), "Alice");
  EXPECT_TRUE(session.LoggedIn());
  EXPECT_TRUE(session.LoginTimer().Enabled());
  EXPECT_EQ(view.Caption, "&LogOff");
  EXPECT_EQ(view.Status, "Alice\\FULL");
  EXPECT_EQ(setup.Announced, std::vector<std::string>{kAppId + "|Alice|" + Access("1")});
  // Logged in: no second prompt.
  EXPECT_TRUE(session.RequireDecoderRights());
  EXPECT_EQ(login.Shown, 1);
}

TEST_F(SessionTest, FailedLoginShowsError2AndKeepsTheFlags) {
  AddUser("Alice", "Wonder", "1");
  setup.Fail = true;  // announcements fail too: ignored
  session.Start();
  // The name "alice" fails because names are case sensitive; the error dialog follows, and the
  // throwing announcement is ignored.
  Type("alice", "Wonder");
  EXPECT_FALSE(session.RequireDecoderRights());
  EXPECT_EQ(DialogTexts(), std::vector<std::string>{kLoginFailedText});
  EXPECT_EQ(dialogs.Shown[0].Kind, TDialogKind::Error);
  EXPECT_EQ(session.CurrentUser(), "NONE");
  EXPECT_EQ(session.AccessFlags(), afNone);
  EXPECT_FALSE(session.LoggedIn());
  // Retried through the Login action with the right password.
  Type("Alice", "Wonder");
  session.LoginActionExecute();
  EXPECT_EQ(session.CurrentUser(), "Alice");
  EXPECT_EQ(login.Shown, 2);
  // Only the successful retry is announced; the failed attempt announces nothing.
  EXPECT_EQ(setup.Announced.size(), 1u);
}

TEST_F(SessionTest, CancelLeavesNobodyWithNoAccessAndTheActionShowsTheDialogAgain) {
  AddUser("Alice", "Wonder", "1");
  // The server reports nobody with the empty access set, so the flags are 0 before any prompt.
  setup.Access = Access("3");  // an empty set: the operator check passes
  session.Start();
  ASSERT_EQ(session.AccessFlags(), 0u);
  // The empty queue cancels the prompt; cancelling shows no dialog and leaves the flags at afNone.
  EXPECT_FALSE(session.RequireDecoderRights());  // cancelled: silently
  EXPECT_TRUE(dialogs.Shown.empty());
  EXPECT_EQ(session.CurrentUser(), "NONE");
  EXPECT_EQ(session.AccessFlags(), afNone);
  EXPECT_EQ(view.Caption, "&Login");
  EXPECT_FALSE(session.LoginTimer().Enabled());
  session.LoginActionExecute();
  // The Login action prompts again, two prompts in all, and a cancel is never announced.
  EXPECT_EQ(login.Shown, 2);
  EXPECT_TRUE(setup.Announced.empty());
}

TEST_F(SessionTest, LogOffActionClearsTheUserEverywhere) {
  AddUser("Alice", "Wonder", "1");
  session.Start();
  LogIn("Alice", "Wonder");
  // With a user logged in, the same action logs off: a status line, Current_User written back as
  // "NONE" and an announcement with empty access.
  session.LoginActionExecute();
  EXPECT_EQ(status.Lines, std::vector<std::string>{"Alice logged off"});
  EXPECT_EQ(session.CurrentUser(), "NONE");
  EXPECT_EQ(session.CurrentAccess(), "");
  EXPECT_EQ(session.AccessFlags(), afNone);
  EXPECT_FALSE(session.LoggedIn());
  EXPECT_EQ(view.Status, "NONE\\NONE");
  EXPECT_EQ(view.Caption, "&Login");
  EXPECT_EQ(registry.ReadString(kQuovelleKey, "Current_User"), std::string("NONE"));
  EXPECT_EQ(setup.Announced.back(), kAppId + "|NONE|");
}

TEST_F(SessionTest, TenMinutesWithoutAnActionLogTheUserOff) {
  AddUser("Alice", "Wonder", "1");
  session.Start();
  LogIn("Alice", "Wonder");
  // The timeout counts from the last BeforeAction: one millisecond short keeps the user, exactly
  // kLoginTimeoutMs logs off.
  session.BeforeAction();
  timers.Advance(kLoginTimeoutMs - 1);
  EXPECT_TRUE(session.LoggedIn());
  timers.Advance(1);
  EXPECT_FALSE(session.LoggedIn());
  EXPECT_EQ(status.Lines, std::vector<std::string>{"Alice logged off"});
  EXPECT_EQ(view.Status, "NONE\\NONE");
  EXPECT_FALSE(session.LoginTimer().Enabled());
  // The timer is off after the log-off, so much later time adds no second status line.
  timers.Advance(3 * kLoginTimeoutMs);
  EXPECT_EQ(status.Lines.size(), 1u);
}

TEST_F(SessionTest, AnActionRestartsTheLogOffCount) {
  AddUser("Alice", "Wonder", "1");
  session.Start();
  LogIn("Alice", "Wonder");
  // Five restarts add up to far more than one timeout, yet the user stays; the count always starts
  // over at the last action.
  for (int i = 0; i < 5; ++i) {
    timers.Advance(kLoginTimeoutMs - 1000);
    session.BeforeAction();
  }
  EXPECT_TRUE(session.LoggedIn());
  timers.Advance(kLoginTimeoutMs - 1);
  EXPECT_TRUE(session.LoggedIn());
  timers.Advance(1);
  EXPECT_FALSE(session.LoggedIn());
  // BeforeAction with nobody logged in must not start the timer.
  session.BeforeAction();  // nobody logged in: the timer stays off
  EXPECT_FALSE(session.LoginTimer().Enabled());
}

TEST_F(SessionTest, UserChangeFromTheSetupServer) {
  AddUser("Alice", "Wonder", "1");
  AddUser("Bob", "Builder", "2");
  session.Start();
  LogIn("Alice", "Wonder");
  ASSERT_TRUE(session.LoginTimer().Enabled());

  // Our own announcement coming back: our log-off count keeps running.
  session.ApplyUserChange(kAppId, "Alice", Access("1"));
  EXPECT_TRUE(session.LoginTimer().Enabled());

  // Another program logged Bob in: it keeps the count, we stop ours.
  session.ApplyUserChange(kOtherAppId, "Bob", Access("2"));
  EXPECT_EQ(session.CurrentUser(), "Bob");
  EXPECT_EQ(session.CurrentAccess(), Access("2"));
  EXPECT_EQ(session.AccessFlags(), afReadOnly);
  EXPECT_TRUE(session.LoggedIn());
  EXPECT_FALSE(session.LoginTimer().Enabled());
  EXPECT_EQ(view.Status, "Bob\\READ-ONLY");
  EXPECT_EQ(view.Caption, "&LogOff");
  session.BeforeAction();  // our next action starts our own count
  EXPECT_TRUE(session.LoginTimer().Enabled());

  // A user this computer does not know, then a log-off elsewhere.
  session.ApplyUserChange(kOtherAppId, "Carol", Access("1"));
  EXPECT_EQ(view.Status, "NONE\\NONE");
  EXPECT_TRUE(session.HasDecoderFullRights());
  session.ApplyUserChange(kOtherAppId, "NONE", "");
  EXPECT_FALSE(session.LoggedIn());
  EXPECT_EQ(session.AccessFlags(), afNone);
  EXPECT_EQ(view.Caption, "&Login");
  EXPECT_EQ(view.Status, "NONE\\NONE");
  // An empty name is nobody, not a user who skips the log-in prompt.
  session.ApplyUserChange(kOtherAppId, "", Access("1"));
  EXPECT_EQ(session.CurrentUser(), "NONE");
  EXPECT_FALSE(session.LoggedIn());
}

// expected is what ConfirmExit returns, cancelVisible whether the dialog offers Cancel, and
// shownFor how long it stayed open.
struct ExitCase {
  const char* name;
  TAccessFlags flags;
  TExitAnswer press;
  std::int64_t pressAtMs;
  bool expected;
  bool cancelVisible;
  std::int64_t shownFor;
};

class ConfirmExitTest : public SessionTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ConfirmExitTest, AnswersAndTimeOut) {
  const ExitCase& c = GetParam();
  AddUser("u", "p", "1");
  session.Start();
  // afFull maps to code "1", any other non-zero flags to "2", and zero to "3".
  session.ApplyUserChange(kAppId, "u", Access(c.flags == afFull ? "1" : c.flags ? "2" : "3"));
  ASSERT_EQ(session.AccessFlags(), c.flags);
  exitDialog.Press = c.press;
  exitDialog.PressAtMs = c.pressAtMs;
  EXPECT_EQ(session.ConfirmExit(), c.expected);
  EXPECT_EQ(exitDialog.Text, c.cancelVisible ? kConfirmExitText : kExitRefusedText);
  EXPECT_EQ(exitDialog.CancelVisible, c.cancelVisible);
  EXPECT_FALSE(exitDialog.Showing);
  EXPECT_EQ(exitDialog.ShownFor, c.shownFor);
  // The confirmation's own timer must be gone afterwards, leaving just the log-in timer.
  EXPECT_EQ(timers.TimerCount(), 1);  // only the log-in timer is left
}

// The dialog times out after 180000 ms and an answer at 179999 ms still counts; read-only users
// see the refusal text without Cancel, and even their Ok returns false. The lambda names each case
// after its name field.
INSTANTIATE_TEST_SUITE_P(
    Branches, ConfirmExitTest,
    ::testing::Values(
        ExitCase{"FullOk", afFull, TExitAnswer::Ok, 2500, true, true, 2500},
        ExitCase{"FullCancel", afFull, TExitAnswer::Cancel, 10, false, true, 10},
        ExitCase{"EmptySetOk", 0, TExitAnswer::Ok, 0, true, true, 0},
        ExitCase{"FullTimesOut", afFull, TExitAnswer::None, 0, false, true, 180000},
        ExitCase{"OkJustBeforeTimeOut", afFull, TExitAnswer::Ok, 179999, true, true, 179999},
        ExitCase{"ReadOnlyOk", afReadOnly, TExitAnswer::Ok, 40, false, false, 40},
        ExitCase{"ReadOnlyTimesOut", afReadOnly, TExitAnswer::None, 0, false, false, 180000}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(SessionTest, ConfirmExitSkipsTheDialogWhenConfirmedAndRefusesASecondRequest) {
  session.Start();
  // A confirmed exit returns true without showing the dialog.
  session.SetExitConfirmed(true);
  EXPECT_TRUE(session.ConfirmExit());
  EXPECT_EQ(exitDialog.ShowCount, 0);

  session.SetExitConfirmed(false);
  exitDialog.Press = TExitAnswer::Ok;
  exitDialog.PressAtMs = 100;
  std::vector<bool> nested;
  // A nested ConfirmExit while the dialog is showing must return false without opening a second
  // one.
  pump.OnEvents = [&] {
    if (exitDialog.Showing && nested.empty()) nested.push_back(session.ConfirmExit());
  };
  EXPECT_TRUE(session.ConfirmExit());
  EXPECT_EQ(nested, std::vector<bool>{false});
  EXPECT_EQ(exitDialog.ShowCount, 1);
  // The next request shows the dialog again.
  pump.OnEvents = nullptr;
  // Showing state and confirmation are reset after the first dialog closes, so the next request
  // shows it again.
  EXPECT_TRUE(session.ConfirmExit());
  EXPECT_EQ(exitDialog.ShowCount, 2);
}

TEST_F(SessionTest, ShutdownCommandDuringTheConfirmationClosesTheProgram) {
  session.Start();
  setup.Access = Access("2");
  // Bob is read-only, so the dialog shown is the refusal without Cancel.
  session.ApplyUserChange(kOtherAppId, "Bob", Access("2"));  // may not close by hand
  std::vector<bool> shutdownClose;
  pump.OnEvents = [&] {
    // At 5000 ms a shutdown marks the exit confirmed; its own nested request is refused, but the
    // outer wait sees the confirmation and returns true.
    if (clock.MonotonicMs() - exitDialog.ShownAt == 5000 && shutdownClose.empty()) {
      session.SetExitConfirmed(true);
      shutdownClose.push_back(session.ConfirmExit());  // refused: one at a time
    }
  };
  EXPECT_TRUE(session.ConfirmExit());
  EXPECT_EQ(shutdownClose, std::vector<bool>{false});
  EXPECT_EQ(exitDialog.ShownFor, 5000);
  EXPECT_FALSE(exitDialog.Showing);
}

TEST_F(SessionTest, ConfirmExitThatCannotShowItsDialogLetsTheProgramClose) {
  session.Start();
  exitDialog.FailToShow = true;
  // A dialog that throws on Show must let the program close.
  EXPECT_TRUE(session.ConfirmExit());
  exitDialog.FailToShow = false;
  exitDialog.Press = TExitAnswer::Cancel;
  // The failed Show must not leave the session believing a dialog is still open.
  EXPECT_FALSE(session.ConfirmExit());  // not stuck in "already showing"
}

}  // namespace
}  // namespace qv
