// The decoder program's controller on fakes: the creation with and without
// the setup server, the close request's branches, the idle handler, the
// timers and the schedule's rights in the headless service.  The setup is
// the samples' store and the raw file the samples' file, copied into a
// temporary home.
#include "core/main_controller.h"
#include "core/headless_dialogs.h"
#include "fakes/main_controller_fakes.h"
#include "fakes/sample_home.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/registry.h"
#include "base/timer.h"
#include "items/database.h"
#include "platform/directory_listing.h"
#include "publish/mqtt/mqtt_bridge.h"
#include "setup/setup_store.h"
#include "users/encrypt.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Lets the test run code from inside the long loops' event processing.
struct TTestPump : IEventPump {
  explicit TTestPump(FakeTimerFactory& t) : timers(t) {}
  void ProcessPendingEvents() override {
    if (OnEvents) OnEvents();
  }
  void Wait(int ms) override {
    ProcessPendingEvents();
    timers.Advance(ms);
  }
  FakeTimerFactory& timers;
  std::function<void()> OnEvents;
};

struct TFakeView : IApplicationView {
  std::vector<std::string> captions;
  std::map<TMainCommand, bool> enabled;
  std::map<TMainSwitch, bool> switches;
  std::string userStatus, loginCaption, nextDecode;
  bool loginEnabled = true, debugMenu = false, minimized = false;
  int closeWindows = 0;
  std::function<void()> onCloseWindow;
  void SetCaption(const std::string& c) override { captions.push_back(c); }
  void SetNextDecodeLabel(const std::string& t) override { nextDecode = t; }
  void SetCurrentFile(const std::string& /*path*/) override {}
  void SetSwitch(TMainSwitch w, bool on) override { switches[w] = on; }
  void SetCommandEnabled(TMainCommand c, bool on) override { enabled[c] = on; }
  void SetUserStatus(const std::string& t) override { userStatus = t; }
  void SetLoginCaption(const std::string& c) override { loginCaption = c; }
  void SetLoginEnabled(bool on) override { loginEnabled = on; }
  void SetDebugMenuVisible(bool v) override { debugMenu = v; }
  void ShowMinimized() override { minimized = true; }
  void RestoreNormal() override { minimized = false; }
  void Activate() override {}
  void CloseWindow() override {
    ++closeWindows;
    if (onCloseWindow) onCloseWindow();
  }
};

class MainControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() /
            ("qv_controller_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    MakeSampleHome(home_, QV_SOURCE_DIR);
  }
  // Replaces one text field of the decoder record in the store file.
  void SetDecoderText(const std::string& name, const std::string& old, const std::string& value) {
    ASSERT_TRUE(ReplaceInFile(home_ / "setup.json", "\"" + name + "\": \"" + old + "\"",
                              "\"" + name + "\": \"" + value + "\""));
  }
  void TearDown() override {
    controller_.reset();
    fs::remove_all(home_);
  }
  void Make(bool headless = false, std::vector<std::string> args = {}) {
    if (!host_.store) {
      std::string error;
      host_.store = TSetupStore::Open((home_ / "setup.json").string(), clock_, error);
      ASSERT_TRUE(host_.store) << error;
    }
    const TMainControllerSeams seams{clock_,
                                     timers_,
                                     pump_,
                                     dialogs_,
                                     view_,
                                     registry_,
                                     login_,
                                     exit_,
                                     host_,
                                     processes_,
                                     lister_,
                                     clients_,
                                     home_.string() + "/",
                                     headless};
    controller_ = std::make_unique<TMainController>(seams, hooks_);
    controller_->Create(args);
  }
  bool HasLine(const std::string& text) const {
    for (const std::string& line : controller_->Status().Lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::string Item(const std::string& key) {
    std::string value;
    controller_->Session().Database().GetValue(key, value);
    return value;
  }
  void AddAccount() { registry_.WriteString(std::string(kUsersKey) + "\\OPER", "Password", "x"); }

  fs::path home_;
  FakeClock clock_{{2026, 11, 3, 10, 0, 0, 0}};
  FakeTimerFactory timers_{clock_};
  TTestPump pump_{timers_};
  TRecordingDialogs dialogs_;
  TFakeView view_;
  TMemoryRegistry registry_;
  TNoLogin login_;
  TExitDialog exit_;
  TStoreHost host_;
  TFakeProcesses processes_;
  TDirectoryLister lister_;
  TAllClients clients_;
  TMainHooks hooks_;
  std::unique_ptr<TMainController> controller_;
};

TEST_F(MainControllerTest, CreationWithTheSetupServerLoadsArmsAndCreatesTheItems) {
  SetDecoderText("RunList", "", "first --x,,missing-program");
  Make();
  EXPECT_EQ(view_.captions.front(), kApplicationCaption);
  EXPECT_TRUE(host_.connected);
  EXPECT_TRUE(controller_->Connection().SinkConnected());
  EXPECT_TRUE(controller_->IdleHandlerInstalled());
  EXPECT_TRUE(controller_->SetupCommandsEnabled());
  // Both switches ran once from on: off, shown so.
  EXPECT_FALSE(controller_->Driver().IgnorePOS());
  EXPECT_FALSE(controller_->Driver().Paused());
  EXPECT_FALSE(view_.switches.at(TMainSwitch::IgnorePOS));
  EXPECT_FALSE(view_.switches.at(TMainSwitch::PauseDecoding));
  // The grid is armed for the next hour.
  EXPECT_EQ(view_.nextDecode, "Next Decode Time: 11/03/2026 11:00:00");
  EXPECT_TRUE(controller_->Driver().SyncTimer().Enabled());
  // Start-up items of every station and sensor.
  for (const char* key : {"$TIMETAG", "RIVER1.$SATID", "RIVER1.WL", "CREEK3.Q", "OLD4.WL"}) {
    EXPECT_TRUE(controller_->Session().Database().ItemExists(key)) << key;
  }
  // The run list: every command started, the failing one reported.
  EXPECT_EQ(processes_.started, (std::vector<std::string>{"first --x", "missing-program"}));
  EXPECT_TRUE(HasLine("Error 3: Unable to run missing-program"));
  EXPECT_FALSE(HasLine("Error 3: Unable to run first"));
  // No accounts: NONE with full access, no log-in.
  EXPECT_EQ(view_.userStatus, "NONE\\FULL");
  EXPECT_FALSE(view_.loginEnabled);
  EXPECT_EQ(view_.loginCaption, "&Login");
  EXPECT_TRUE(controller_->HeartBeatTimer().Enabled());
  EXPECT_TRUE(controller_->PulseTimer().Enabled());
  EXPECT_FALSE(view_.debugMenu);
}

TEST_F(MainControllerTest, CreationWithoutTheSetupServerDisablesItsCommands) {
  host_.running = false;
  Make();
  EXPECT_TRUE(HasLine(kNoSetupServerMessage));
  EXPECT_FALSE(controller_->SetupCommandsEnabled());
  for (const TMainCommand c :
       {TMainCommand::Open, TMainCommand::RefreshParams, TMainCommand::IgnorePOS,
        TMainCommand::PauseDecoding, TMainCommand::DecodeAll, TMainCommand::EditSetupParameters,
        TMainCommand::InteractiveDecoding, TMainCommand::StationSummary}) {
    EXPECT_FALSE(view_.enabled.at(c)) << static_cast<int>(c);
  }
  EXPECT_FALSE(controller_->IdleHandlerInstalled());
  EXPECT_FALSE(controller_->Driver().SyncTimer().Enabled());
  EXPECT_FALSE(view_.minimized);  // the error path shows the window
  // Nothing is scheduled, and a close needs no parameters.
  timers_.Advance(2 * 3600 * 1000);
  EXPECT_FALSE(fs::exists(home_ / "raw/20261102.POS"));
  exit_.answer = TExitAnswer::Ok;
  EXPECT_TRUE(controller_->CloseQuery());
  EXPECT_FALSE(fs::exists(home_ / "DECODEDATA.DAT"));
}

TEST_F(MainControllerTest, DebugArgumentShowsTheDebugMenuInAnyLetterCase) {
  const std::pair<const char*, bool> cases[] = {
      {"DEBUG", true}, {"debug", true}, {"DeBuG", true}, {"DEBUGX", false}, {"", false}};
  for (const auto& [arg, shown] : cases) {
    controller_.reset();
    view_ = TFakeView();
    Make(false, {arg});
    EXPECT_EQ(view_.debugMenu, shown) << arg;
  }
}

TEST_F(MainControllerTest, TheScheduleDecodesAndTheCloseSavesTheItems) {
  Make();
  timers_.Advance(3600 * 1000);  // 11:00, the first grid time
  EXPECT_TRUE(fs::exists(home_ / "raw/20261102.POS"));
  const std::string level = Item("RIVER1.WL");
  EXPECT_FALSE(level.empty());
  // The run saved the items before it moved the position on; the close
  // must save them again.
  EXPECT_TRUE(fs::exists(home_ / "DECODEDATA.DAT"));
  fs::remove(home_ / "DECODEDATA.DAT");
  fs::remove(home_ / "DECODEDATA.DAT.STR");
  // Refused: nothing happens.
  exit_.answer = TExitAnswer::Cancel;
  EXPECT_FALSE(controller_->CloseQuery());
  EXPECT_TRUE(controller_->IdleHandlerInstalled());
  EXPECT_FALSE(fs::exists(home_ / "DECODEDATA.DAT"));
  EXPECT_TRUE(host_.connected);
  // Confirmed: saved, released.
  exit_.answer = TExitAnswer::Ok;
  EXPECT_TRUE(controller_->CloseQuery());
  EXPECT_FALSE(controller_->IdleHandlerInstalled());
  EXPECT_FALSE(controller_->Driver().AutoIntervalTimer().Enabled());
  EXPECT_TRUE(controller_->ItemsSaved());
  EXPECT_TRUE(fs::exists(home_ / "DECODEDATA.DAT"));
  EXPECT_FALSE(host_.connected);
  EXPECT_EQ(view_.captions.back(), kShuttingDownCaption);
  controller_->Close();
  EXPECT_FALSE(controller_->PulseTimer().Enabled());
  // The next start reloads what was saved.
  controller_.reset();
  Make();
  EXPECT_EQ(Item("RIVER1.WL"), level);
}

TEST_F(MainControllerTest, CloseDuringAFileIsRefusedThenTheSecondEndsTheProgram) {
  bool asked = false;
  bool firstAnswer = true;
  pump_.OnEvents = [&] {
    if (asked || controller_->Driver().Idle()) return;
    asked = true;
    exit_.answer = TExitAnswer::Ok;
    firstAnswer = controller_->CloseQuery();
  };
  Make();
  controller_->Driver().DecodeNowExecute();
  ASSERT_TRUE(asked);
  EXPECT_FALSE(firstAnswer);
  // The caption is back, the file stopped and kept its position, nothing
  // was saved yet.
  EXPECT_EQ(view_.captions.back(), kApplicationCaption);
  EXPECT_TRUE(controller_->Driver().Closing());
  EXPECT_TRUE(fs::exists(home_ / "raw/20261102.POS"));
  EXPECT_FALSE(HasLine("Completed processing of file"));
  EXPECT_FALSE(fs::exists(home_ / "DECODEDATA.DAT"));
  // The idle handler was removed: nothing closes by itself.
  controller_->OnIdle();
  EXPECT_EQ(view_.closeWindows, 0);
  // No further file is decoded.
  const auto written = fs::last_write_time(home_ / "raw/20261102.POS");
  controller_->Driver().DecodeNowExecute();
  EXPECT_EQ(fs::last_write_time(home_ / "raw/20261102.POS"), written);
  EXPECT_TRUE(controller_->CloseQuery());
  EXPECT_TRUE(fs::exists(home_ / "DECODEDATA.DAT"));
}

TEST_F(MainControllerTest, ConfirmedCloseDuringAFileEndsWhenTheLoopIsIdle) {
  bool requested = false;
  std::vector<bool> answers;
  view_.onCloseWindow = [&] { answers.push_back(controller_->CloseQuery()); };
  pump_.OnEvents = [&] {
    if (requested || controller_->Driver().Idle()) return;
    requested = true;
    controller_->RequestConfirmedClose();  // SIGTERM, the setup server's shutdown
  };
  Make();
  controller_->Driver().DecodeNowExecute();
  ASSERT_EQ(answers, std::vector<bool>{false});
  EXPECT_EQ(exit_.shown, 0);  // confirmed: no question
  controller_->OnIdle();
  EXPECT_EQ(answers, (std::vector<bool>{false, true}));
  EXPECT_TRUE(fs::exists(home_ / "DECODEDATA.DAT"));
  EXPECT_TRUE(fs::exists(home_ / "raw/20261102.POS"));
  // Once is enough.
  controller_->OnIdle();
  EXPECT_EQ(answers.size(), 2U);
}

TEST_F(MainControllerTest, IdleHandlerClosesOnlyWhenInstalledAndClosing) {
  Make();
  controller_->OnIdle();
  EXPECT_EQ(view_.closeWindows, 0);
  // A refresh after a refused close installs it again: it ends the program
  // without a question.
  controller_->Driver().SetClosing();
  controller_->RefreshParamsExecute();
  controller_->OnIdle();
  EXPECT_EQ(view_.closeWindows, 1);
  EXPECT_TRUE(controller_->User().ExitConfirmed());
}

// A broker connection that only records how it was started.
struct TRecordingMqttConnection : IMqttConnection {
  std::vector<TMqttSettings> starts;
  int stops = 0;
  void Start(const TMqttSettings& settings, TMqttPublisher& /*publisher*/) override {
    starts.push_back(settings);
  }
  void Stop() override { ++stops; }
  void Wake() override {}
};

TEST_F(MainControllerTest, RefreshListenersRunAfterEveryRefreshThatLoaded) {
  Make();
  std::vector<std::string> heard;
  controller_->AddRefreshListener([&] { heard.push_back("a"); });
  controller_->AddRefreshListener([&] { heard.push_back("b"); });
  controller_->RefreshParamsExecute();
  EXPECT_EQ(heard, (std::vector<std::string>{"a", "b"}));
  // Another program's change refreshes; this program's own event does not.
  controller_->Connection().HandleEvent({seRefresh, {Variant("{OTHER}")}});
  controller_->Connection().HandleEvent({seRefresh2, {Variant(TDecodeSession::kAppID)}});
  EXPECT_EQ(heard.size(), 4u);
  EXPECT_TRUE(controller_->Connection().SetupEdited());
  EXPECT_EQ(heard.size(), 6u);
}

// The broker publisher fitted as vididada fits it: changed "MQTT,..."
// settings take effect at the next refresh, without a restart.
TEST_F(MainControllerTest, ARefreshAppliesChangedBrokerSettings) {
  std::string error;
  host_.store = TSetupStore::Open((home_ / "setup.json").string(), clock_, error);
  ASSERT_TRUE(host_.store) << error;
  ASSERT_TRUE(host_.store->SetParameter("MQTT,Broker", "127.0.0.1"));
  Make();
  TRecordingMqttConnection connection;
  auto bridge = std::make_unique<TMqttBridge>(controller_->Session().Database(), host_.Server(),
                                              controller_->Status(), connection,
                                              TMqttDefaults{"host", "id"}, nullptr);
  controller_->AddRefreshListener([&bridge] {
    if (bridge) bridge->RefreshParams();
  });
  ASSERT_EQ(connection.starts.size(), 1u);
  EXPECT_EQ(connection.starts[0].Port, 1883);

  struct TStep {
    const char* key;
    const char* value;
    std::size_t starts;  // connections started after the refresh
    bool enabled;
  } steps[] = {
      {"MQTT,Port", "1884", 2, true},        // a new connection
      {"MQTT,QueueLimit", "7", 2, true},     // applied in place
      {"MQTT,Port", "not a port", 3, true},  // the default again, and Error 820
      {"MQTT,Broker", "", 3, false},         // off
      {"MQTT,Broker", "localhost", 4, true},
  };
  for (const TStep& step : steps) {
    ASSERT_TRUE(host_.store->SetParameter(step.key, step.value));
    controller_->RefreshParamsExecute();
    EXPECT_EQ(connection.starts.size(), step.starts) << step.key << "=" << step.value;
    EXPECT_EQ(bridge->Publisher().Counters().Enabled, step.enabled) << step.key;
  }
  EXPECT_EQ(connection.starts[1].Port, 1884);
  EXPECT_EQ(connection.starts[2].Port, 1883);
  EXPECT_EQ(connection.starts[3].Broker, "localhost");
  EXPECT_EQ(bridge->Publisher().State().QueueLimit, 7u);
  EXPECT_TRUE(HasLine("Error 820: MQTT setting \"MQTT,Port\" has the bad value \"not a port\""));
  bridge.reset();
}

TEST_F(MainControllerTest, SetupServerShutdownClosesWithoutAQuestion) {
  std::vector<bool> answers;
  view_.onCloseWindow = [&] { answers.push_back(controller_->CloseQuery()); };
  Make();
  controller_->Connection().HandleEvent({seShutdown, {}});
  EXPECT_EQ(answers, std::vector<bool>{true});
  EXPECT_EQ(exit_.shown, 0);
  EXPECT_TRUE(HasLine(kShutdownReceivedMessage));
}

TEST_F(MainControllerTest, HeartBeatAndPulseCallTheirHooks) {
  std::vector<std::string> beats;
  int pulses = 0;
  bool pulseEnabledInside = true;
  hooks_.HeartBeat = [&](const std::string& appId) { beats.push_back(appId); };
  hooks_.Pulse = [&](double now) {
    ++pulses;
    pulseEnabledInside = controller_->PulseTimer().Enabled();
    EXPECT_NEAR(now, clock_.LocalNowValue(), 1e-9);
  };
  Make();
  timers_.Advance(1000);
  EXPECT_EQ(pulses, 5);
  EXPECT_FALSE(pulseEnabledInside);  // no overlapping ticks
  EXPECT_TRUE(controller_->PulseTimer().Enabled());
  EXPECT_TRUE(beats.empty());
  timers_.Advance(59000);
  EXPECT_EQ(beats, std::vector<std::string>{TDecodeSession::kAppID});
  // A hook that throws stops neither timer.
  hooks_.Pulse = [](double) { throw std::runtime_error("gone"); };
  controller_.reset();
  Make();
  timers_.Advance(400);
  EXPECT_TRUE(controller_->PulseTimer().Enabled());
}

TEST_F(MainControllerTest, ScheduleRunsWithTheServiceRightsOnlyWhenHeadless) {
  // Accounts configured and nobody logged in.
  AddAccount();
  struct TCase {
    bool headless;
    bool decoded;
  };
  for (const TCase c : {TCase{false, false}, TCase{true, true}}) {
    controller_.reset();
    fs::remove(home_ / "raw/20261102.POS");
    dialogs_.texts.clear();
    Make(c.headless);
    timers_.Advance(3600 * 1000);
    EXPECT_EQ(fs::exists(home_ / "raw/20261102.POS"), c.decoded) << c.headless;
    EXPECT_EQ(dialogs_.texts.empty(), c.decoded) << c.headless;
    // A command keeps its privilege test in both.
    dialogs_.texts.clear();
    controller_->Driver().DecodeNowExecute();
    EXPECT_EQ(dialogs_.texts, std::vector<std::string>{kPrivilegeRefusedText}) << c.headless;
  }
}

TEST_F(MainControllerTest, ToolCommandsRunAfterTheirChecksAndTheToolPausesTheSchedule) {
  struct TCase {
    bool accounts;  // accounts configured, nobody logs in
    bool shown;
  };
  for (const TCase c : {TCase{false, true}, TCase{true, false}}) {
    controller_.reset();
    host_.store.reset();
    MakeSampleHome(home_, QV_SOURCE_DIR);
    registry_ = TMemoryRegistry();
    if (c.accounts) AddAccount();
    Make();
    TDecodeDriver& driver = controller_->Driver();
    ASSERT_FALSE(driver.Paused());
    bool shown = false;
    controller_->InteractiveDecodingExecute([&] {
      shown = true;
      EXPECT_TRUE(driver.Paused());
      EXPECT_TRUE(view_.switches[TMainSwitch::PauseDecoding]);
      EXPECT_FALSE(driver.AutoIntervalTimer().Enabled());
      // No tick decodes while the tool is open.
      timers_.Advance(3600 * 1000);
      EXPECT_FALSE(fs::exists(home_ / "raw/20261102.POS"));
    });
    EXPECT_EQ(shown, c.shown) << c.accounts;
    EXPECT_FALSE(driver.Paused()) << c.accounts;
    EXPECT_FALSE(view_.switches[TMainSwitch::PauseDecoding]) << c.accounts;
    // The schedule is armed again.
    EXPECT_EQ(driver.SyncTimer().Enabled(), true) << c.accounts;

    // The parameter dialog: a change saved with OK is loaded again at once.
    shown = false;
    controller_->EditSetupParametersExecute([&] {
      shown = true;
      TDecoderSetup changed = controller_->Session().Setup().Decoder;
      changed.ClientList = "changed";
      EXPECT_TRUE(host_.store->SetDecoderSetup(ToVariant(changed)));
      return true;
    });
    EXPECT_EQ(shown, c.shown) << c.accounts;
    EXPECT_EQ(controller_->Session().Setup().Decoder.ClientList == "changed", c.shown)
        << c.accounts;
  }
  // Cancel loads nothing.
  controller_.reset();
  registry_ = TMemoryRegistry();
  Make();
  controller_->EditSetupParametersExecute([&] {
    TDecoderSetup changed = controller_->Session().Setup().Decoder;
    changed.ClientList = "not loaded";
    EXPECT_TRUE(host_.store->SetDecoderSetup(ToVariant(changed)));
    return false;
  });
  EXPECT_NE(controller_->Session().Setup().Decoder.ClientList, "not loaded");
}

// Every item of a full table was changed, so none can make room: the user
// is asked; Retry asks again, Abort asks the window to close (the exit is
// still confirmed) and asks again, Ignore lets the new item in.
TEST_F(MainControllerTest, AFullItemTableAsksTheMemoryProblemBox) {
  Make();
  TVIDidadaDatabase& db = controller_->Session().Database();
  for (const std::string& key : db.Keys()) db.SetValue(key, "changed");
  const int count = db.Count();
  db.SetEvictLimit(static_cast<std::uint32_t>(count));
  dialogs_.answers = {TDialogAnswer::Retry, TDialogAnswer::Abort, TDialogAnswer::Ignore};
  EXPECT_TRUE(db.SetValue("NEW.ITEM", "1"));
  EXPECT_EQ(dialogs_.captions, std::vector<std::string>(3, "Memory Problem"));
  EXPECT_EQ(dialogs_.texts.front(), "Application running out of database memory.");
  EXPECT_EQ(view_.closeWindows, 1);
  EXPECT_EQ(db.Count(), count + 1);
  const auto kept = db.ItemState("RIVER1.WL");  // (a plain read would ask again)
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->Value, "changed");  // nothing was let go
}

// The save at close shows its steps in the progress window's caption and
// puts the caption back.
TEST_F(MainControllerTest, TheSaveAtCloseShowsItsProgress) {
  struct TRecordingProgress : IProgressWindow {
    std::string caption = "Window";
    std::vector<std::string> shown;
    std::string Caption() const override { return caption; }
    void SetCaption(const std::string& c) override {
      caption = c;
      shown.push_back(c);
    }
  } progress;
  Make();
  controller_->SetProgressWindow(&progress);
  exit_.answer = TExitAnswer::Ok;
  ASSERT_TRUE(controller_->CloseQuery());
  ASSERT_GE(progress.shown.size(), 2U);
  EXPECT_EQ(progress.shown.front(), "Window - 0%");
  EXPECT_EQ(progress.shown.back(), "Window");
  for (std::size_t i = 0; i + 1 < progress.shown.size(); ++i) {
    EXPECT_EQ(progress.shown[i], "Window - " + std::to_string(i) + "%");
  }
}

TEST(HeadlessProgress, LogsTheFirstStepThenAtMostOneASecond) {
  std::vector<std::string> log;
  std::int64_t now = 0;
  THeadlessProgress progress([&log](const std::string& line) { log.push_back(line); },
                             "Saving the items", [&now] { return now; });
  EXPECT_EQ(progress.Caption(), "Saving the items");
  // (milliseconds since the save began, caption)
  const std::pair<std::int64_t, const char*> steps[] = {
      {0, "Saving the items - 0%"},     {10, "Saving the items - 1%"},
      {999, "Saving the items - 50%"},  {1000, "Saving the items - 51%"},
      {1500, "Saving the items - 75%"}, {2000, "Saving the items - 99%"},
      {2001, "Saving the items"}};
  for (const auto& [at, caption] : steps) {
    now = at;
    progress.SetCaption(caption);
  }
  EXPECT_EQ(log, (std::vector<std::string>{"Saving the items - 0%", "Saving the items - 51%",
                                           "Saving the items - 99%"}));
  // The next save logs its first step at once.
  now = 2100;
  progress.SetCaption("Saving the items - 0%");
  EXPECT_EQ(log.size(), 4U);
  EXPECT_EQ(log.back(), "Saving the items - 0%");
}

TEST(HeadlessDialogs, QuestionsTakeTheirSafeDefaultAndAreLogged) {
  const std::pair<TDialogButtons, TDialogAnswer> cases[] = {
      {TDialogButtons::Ok, TDialogAnswer::Ok},
      {TDialogButtons::OkCancel, TDialogAnswer::Cancel},
      {TDialogButtons::YesNo, TDialogAnswer::No},
      {TDialogButtons::YesNoCancel, TDialogAnswer::Cancel},
      // Abort and Retry would ask again and again.
      {TDialogButtons::AbortRetryIgnore, TDialogAnswer::Ignore}};
  for (const auto& [buttons, answer] : cases) {
    std::vector<std::string> log;
    THeadlessDialogs dialogs([&log](const std::string& line) { log.push_back(line); });
    EXPECT_EQ(dialogs.MessageBox(TDialogKind::Confirmation, "Overwrite?", buttons, "Status Log"),
              answer);
    ASSERT_EQ(log.size(), 1U);
    EXPECT_NE(log[0].find("Status Log: Overwrite?"), std::string::npos) << log[0];
  }
  std::vector<std::string> log;
  const THeadlessLog record = [&log](const std::string& line) { log.push_back(line); };
  THeadlessDialogs dialogs(record);
  EXPECT_FALSE(dialogs.OpenFile({"Open Raw File", "", "", "", ""}));
  THeadlessLoginDialog login(record);
  EXPECT_FALSE(login.Ask());
  THeadlessExitDialog exitDialog(record);
  exitDialog.Show(kConfirmExitText, true);
  EXPECT_EQ(exitDialog.Answer(), TExitAnswer::Cancel);
  EXPECT_EQ(log.size(), 3U);
}

}  // namespace
}  // namespace qv
