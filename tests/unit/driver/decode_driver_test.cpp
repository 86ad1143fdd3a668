// The decode driver on the fake clock and timers: the grid, the runs, the
// decode list, the client check, pause and close, time changes and the
// commands, with the real file loop over raw files in a temporary
// directory.
#include "core/decode_driver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "base/registry.h"
#include "core/decode_session.h"
#include "fakes/null_setup_server.h"
#include "fakes/scripted_dialogs.h"
#include "platform/directory_listing.h"
#include "rawinput/raw_description.h"
#include "setup/setup_store.h"
#include "users/encrypt.h"
#include "users/user_session.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Setup with a single enabled station, RIVER1, whose SatID matches the one Message writes. It has
// one WL sensor and an hourly DecodeInterval in seconds. Each message in a raw file then shows up
// as one "Message from Station: RIVER1" status line, which the tests count.
constexpr const char* kSetup = R"({
  "General": {"StationList": "RIVER1", "DecodeAll": false},
  "Decoder": {"DecodeInterval": 3600},
  "DataServer": {},
  "Mux": {},
  "Stations": {"RIVER1": {"SatID": "1A2B3C4D", "Enable": "YES", "SiteType": "NONE",
                          "SensorList": "WL"}},
  "Sensors": {"RIVER1": {"WL": {"ENABLED": true, "RIGHT_DIGIT": 2}}},
  "Schemes": {"GOESTIMED": {"RIVER1": {"WL": {"ENABLED": true, "FORMAT": "ASCII", "BLOCK_ID": ":",
                                             "BYTE_POS": 1, "BYTE_SIZE": 0, "AMOUNT": 1}}}}
})";

// Builds one text line for BuildRawFile. The minute sets both the frame time and the data value,
// so message i of a file (0 to 59) differs from the others in that file.
std::string Message(int minute) {
  char text[200];
  std::snprintf(text, sizeof text,
                "SatID=1A2B3C4D FrameTime=2006-03-07T06:%02d:00 ChannelFreq=402101500 "
                "data=:1.%02d\n",
                minute, minute);
  return text;
}

// Every message as given, with the wall-clock time it arrived at.
class TTimedSink : public IStatusSink {
 public:
  // Stamps each message with the fake clock's wall time as it arrives. Times stays parallel to
  // Messages, index for index, so RunTimes can pair a message with its time.
  explicit TTimedSink(const IClock& clock) : clock_(clock) {}
  void AddStatusMessage(const std::string& text) override {
    Messages.push_back(text);
    Times.push_back(NowStamp(clock_));
  }
  int DetailLevel() const override { return Level; }
  bool Tracing() const override { return false; }
  std::vector<std::string> Messages;
  std::vector<TStamp> Times;
  // Starts at dlMed; AFileAtItsEndWritesNoPosition changes it to see which messages each level
  // lets through.
  int Level = dlMed;

 private:
  const IClock& clock_;
};

// Runs a test's hooks where the driver lets events run and where it waits.
class THookPump : public IEventPump {
 public:
  // Hooks let a test act in the middle of a run: pause, close, schedule more files or move the
  // clock. The counters are bumped before the hook runs, so a hook that reads Waits sees the
  // current wait included.
  void ProcessPendingEvents() override {
    ++Events;
    if (OnEvents) OnEvents();
  }
  void Wait(int ms) override {
    ++Waits;
    // Nothing sleeps: the requested milliseconds are only summed.
    WaitedMs += ms;
    if (OnWait) OnWait();
  }
  std::function<void()> OnEvents;
  std::function<void()> OnWait;
  int Events = 0;
  int Waits = 0;
  int WaitedMs = 0;
};

// Keeps only the last value sent for each item. CurrentFile starts at a marker so a test can tell
// whether the driver wrote the field at all.
class TRecordingView : public IMainView {
 public:
  void SetCaption(const std::string& caption) override { Caption = caption; }
  void SetNextDecodeLabel(const std::string& text) override { Label = text; }
  void SetCurrentFile(const std::string& path) override { CurrentFile = path; }
  void SetSwitch(TMainSwitch which, bool on) override { Switches[which] = on; }
  void SetCommandEnabled(TMainCommand command, bool enabled) override {
    Enabled[command] = enabled;
  }
  std::string Caption;
  std::string Label;
  std::string CurrentFile = "(untouched)";
  std::map<TMainSwitch, bool> Switches;
  std::map<TMainCommand, bool> Enabled;
};

class TFakeClients : public IClientPrograms {
 public:
  // A client counts as running only while its name is in Running. Tests insert and erase names to
  // move the client check between pass and fail.
  bool IsRunning(const std::string& name) override { return Running.count(name) != 0; }
  std::set<std::string> Running;
};

// Passes or refuses, showing the warning as the user object does.
class TFakePrivileges : public IActionPrivileges {
 public:
  // Each refusal shows exactly one Warning box, so tests count refusals through dialogs_.Asked.
  explicit TFakePrivileges(IDialogs& dialogs) : dialogs_(dialogs) {}
  bool RequireOperator() override { return Check(Operator); }
  bool RequireDecoderRights() override { return Check(DecoderRights); }
  bool Operator = true;
  bool DecoderRights = true;

 private:
  bool Check(bool pass) {
    if (!pass) {
      dialogs_.MessageBox(TDialogKind::Warning, kPrivilegeRefusedText, TDialogButtons::Ok, "");
    }
    return pass;
  }
  IDialogs& dialogs_;
};

class DecodeDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory name holds the process id and the test name so parallel runs don't collide. It
    // is wiped first to drop anything an aborted run left behind.
    home_ = fs::temp_directory_path() /
            ("qv_driver_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_ / "raw");
    std::string error;
    store_ = TSetupStore::FromText(kSetup, "", Home(), NowStamp(clock_), error);
    ASSERT_TRUE(store_) << error;
    // The session is started before the driver is built, because the driver takes its setup and
    // flags from it.
    session_ = std::make_unique<TDecodeSession>(*store_, sink_, clock_, pump_, Home());
    ASSERT_TRUE(session_->Start(error)) << error;
    // Points the auto-decode list at the raw directory so DecodeNow picks up whatever MakeRaw
    // wrote there.
    Decoder().AutoDecodePath = RawDir();
    MakeDriver();
  }
  void TearDown() override {
    // The driver goes first, because its seams refer to the session's setup and flags.
    driver_.reset();
    session_.reset();
    fs::remove_all(home_);
  }

  void MakeDriver() {
    // Rebuilding lets a test swap privileges_ and have the new driver use it. The seams refer to
    // fixture members, which outlive the driver.
    driver_.reset();
    const TDecodeDriverSeams seams{
        session_->Setup(), session_->Flags(), sink_,   pump_,    clock_, timers_, view_,
        dialogs_,          *privileges_,      lister_, clients_, Home()};
    driver_ = std::make_unique<TDecodeDriver>(seams, [this](const TFileDesc& file) {
      // reading_ is nonzero only inside ProcessFile, so a hook that starts a second read during
      // the first one fails here.
      EXPECT_EQ(reading_, 0) << "two files read at once";
      ++reading_;
      Read.push_back(fs::path(file.FileName).filename().string());
      // The read goes to the session's real file loop, and its result is handed back to the driver
      // unchanged.
      const bool done = session_->Loop().ProcessFile(file);
      --reading_;
      return done;
    });
  }

  TDecoderSetup& Decoder() { return session_->Setup().Decoder; }
  // Home ends in a slash so the other paths can be built by plain concatenation.
  std::string Home() const { return home_.string() + "/"; }
  std::string RawDir() const { return Home() + "raw/"; }
  std::string Raw(const std::string& name) const { return RawDir() + name; }

  // Writes a raw file of `count` messages; returns its size.
  std::int64_t MakeRaw(const std::string& name, int count = 1) {
    // Message i uses minute i. The returned size is the byte count written; after a finished file,
    // the .POS text is compared with it through PositionText.
    std::string description;
    for (int i = 0; i < count; ++i) description += Message(i);
    std::string bytes;
    std::string error;
    EXPECT_TRUE(BuildRawFile(description, Raw(name), bytes, error)) << error;
    EXPECT_TRUE(WriteFileAtomically(Raw(name), bytes));
    return static_cast<std::int64_t>(bytes.size());
  }
  std::string Pos(const std::string& name) const {
    // Reads the .POS file next to the raw file with the same stem, e.g. A.RAW gives raw/A.POS.
    // "(none)" means the file could not be read.
    std::string text;
    return ReadWholeFile(RawDir() + fs::path(name).stem().string() + ".POS", text) ? text
                                                                                   : "(none)";
  }
  int Count(const std::string& text) const {
    return static_cast<int>(std::count(sink_.Messages.begin(), sink_.Messages.end(), text));
  }
  int CountPrefix(const std::string& prefix) const {
    // rfind at position 0 can only match at the start, so this counts messages that start with the
    // prefix.
    return static_cast<int>(
        std::count_if(sink_.Messages.begin(), sink_.Messages.end(),
                      [&](const std::string& m) { return m.rfind(prefix, 0) == 0; }));
  }
  // One finished-decoding message per run, whether or not any file was read.
  int Runs() const { return Count(kFinishedDecodingText); }
  // The wall-clock times at which runs finished.
  std::vector<std::string> RunTimes() const {
    std::vector<std::string> times;
    for (std::size_t i = 0; i < sink_.Messages.size(); ++i) {
      if (sink_.Messages[i] == kFinishedDecodingText) times.push_back(StampText(sink_.Times[i]));
    }
    return times;
  }
  // Timer and clock advances are given in milliseconds.
  static constexpr std::int64_t kMinute = 60000;
  static constexpr std::int64_t kHour = 60 * kMinute;

  fs::path home_;
  // 10:20 is 40 minutes before the next hourly grid time, 11:00, which most schedule tests build
  // on.
  FakeClock clock_{TLocalDateTime{2006, 3, 7, 10, 20, 0, 0}};
  // Declared after clock_, with sink_ after both, so each is built after the clock it refers to.
  FakeTimerFactory timers_{clock_};
  TTimedSink sink_{clock_};
  THookPump pump_;
  TRecordingView view_;
  TScriptedDialogs dialogs_;
  // Held through the interface so a test can swap in TUserPrivileges. Tests that cast back to
  // TFakePrivileges keep the default.
  std::unique_ptr<IActionPrivileges> privileges_ = std::make_unique<TFakePrivileges>(dialogs_);
  TDirectoryLister lister_;
  TFakeClients clients_;
  std::unique_ptr<TSetupStore> store_;
  std::unique_ptr<TDecodeSession> session_;
  std::unique_ptr<TDecodeDriver> driver_;
  std::vector<std::string> Read;  // base names of the files handed to the file loop
  int reading_ = 0;
};

// --- The grid ---

TEST_F(DecodeDriverTest, GridTimesLabelsAndSyncWaits) {
  // Each case sets the clock, interval and base, starts the schedule, then checks the label and
  // the sync wait.
  struct TCase {
    TLocalDateTime now;
    std::int32_t interval;
    TStamp base;
    const char* label;    // after "Next Decode Time: "
    std::int64_t syncMs;  // -1: SyncTimer disabled
  };
  // Midnight of the test day, used as a base.
  const TStamp day = EncodeStamp(2006, 3, 7, 0, 0, 0);
  // Worked values. Base 0, hourly, at 10:20 gives 11:00 and a 40-minute wait; at exactly 11:00 the
  // next is 12:00. With 900 s steps from 00:05, 10:20 is itself on the grid, so 10:35. A base of
  // 00:30 tomorrow still gives today's 10:30. Forty days from midnight lands on 04/16, and the
  // wait of 40 days less 10h20m is 3,418,800,000 ms, more than a 32-bit millisecond count holds.
  const TCase cases[] = {
      {{2006, 3, 7, 10, 20, 0, 0}, 3600, 0, "03/07/2006 11:00:00", 40 * kMinute},
      {{2006, 3, 7, 11, 0, 0, 0}, 3600, 0, "03/07/2006 12:00:00", kHour},  // strictly after
      {{2006, 3, 7, 10, 20, 0, 0}, 900, 300, "03/07/2006 10:35:00", 15 * kMinute},
      {{2006, 3, 7, 10, 20, 0, 0}, 0, 0, "03/07/2006 10:20:00", 0},  // never fires
      // A base time ahead of now: still the first grid time after now.
      {{2006, 3, 7, 10, 20, 0, 0}, 3600, day + 86400 + 1800, "03/07/2006 10:30:00", 10 * kMinute},
      // An interval beyond 24.8 days: the wait does not overflow.
      {{2006, 3, 7, 10, 20, 0, 0},
       40 * 86400,
       day,
       "04/16/2006 00:00:00",
       (std::int64_t{40} * 86400 - (10 * 3600 + 20 * 60)) * 1000},
      // No grid time left in the stamp range: nothing is armed.
      {{2053, 1, 19, 3, 0, 0, 0}, 86400, 0, "00/00/0000 00:00:00", -1},
  };
  for (const TCase& c : cases) {
    clock_.SetLocalNow(c.now);
    Decoder().DecodeInterval = c.interval;
    Decoder().BaseTime = c.base;
    // Disabling first means an enabled SyncTimer afterwards comes from this StartSchedule, not
    // from the previous case.
    driver_->SyncTimer().SetEnabled(false);
    driver_->StartSchedule();
    EXPECT_EQ(view_.Label, std::string("Next Decode Time: ") + c.label) << c.label;
    if (c.syncMs < 0) {
      EXPECT_FALSE(driver_->SyncTimer().Enabled()) << c.label;
      EXPECT_EQ(driver_->NextDecodeTime(), 0);
    } else {
      EXPECT_TRUE(driver_->SyncTimer().Enabled()) << c.label;
      EXPECT_EQ(driver_->SyncTimer().Interval(), c.syncMs) << c.label;
    }
    // StartSchedule arms only the sync wait; the interval timer is started by the first grid run.
    EXPECT_FALSE(driver_->AutoIntervalTimer().Enabled());
  }
}

// The hook adds five minutes only during the first run, so that run finishes at 11:05. The next
// runs still land at 12:00, 13:00 and 14:00, so the interval timer counts from the 11:00 tick, not
// from the end of the run. Those three runs find A.RAW at its end.
TEST_F(DecodeDriverTest, FirstRunOnTheGridThenHourlyCountedFromTheTick) {
  MakeRaw("A.RAW");
  driver_->StartSchedule();
  EXPECT_EQ(driver_->SyncTimer().Interval(), 40 * kMinute);
  // The first run takes five minutes of wall and monotonic time.
  pump_.OnEvents = [this] {
    if (Runs() == 0 && clock_.LocalNow().Minute == 0) clock_.Advance(5 * kMinute);
  };
  // One millisecond short shows the sync timer fires exactly at its interval, not earlier.
  timers_.Advance(40 * kMinute - 1);
  EXPECT_EQ(Runs(), 0);
  timers_.Advance(1);
  EXPECT_EQ(Runs(), 1);
  EXPECT_FALSE(driver_->SyncTimer().Enabled());
  EXPECT_TRUE(driver_->AutoIntervalTimer().Enabled());
  EXPECT_EQ(view_.Label, "Next Decode Time: 03/07/2006 12:00:00");
  EXPECT_EQ(Read, (std::vector<std::string>{"A.RAW"}));
  timers_.Advance(3 * kHour);
  EXPECT_EQ(RunTimes(), (std::vector<std::string>{"03/07/2006 11:05:00", "03/07/2006 12:00:00",
                                                  "03/07/2006 13:00:00", "03/07/2006 14:00:00"}));
  EXPECT_EQ(CountPrefix("No more data to process in file "), 3);
}

TEST_F(DecodeDriverTest, IntervalZeroNeverRunsByItselfButDecodeNowDoes) {
  // With both the interval and the interval timer at zero, the label shows the current time and
  // nothing fires in two days. DecodeNow still runs, and afterwards the label shows the time 48
  // hours on.
  Decoder().DecodeInterval = 0;
  driver_->SetAutoIntervalMs(0);
  driver_->StartSchedule();
  EXPECT_EQ(view_.Label, "Next Decode Time: 03/07/2006 10:20:00");
  timers_.Advance(48 * kHour);
  EXPECT_EQ(Runs(), 0);
  MakeRaw("A.RAW");
  driver_->DecodeNowExecute();
  EXPECT_EQ(Runs(), 1);
  EXPECT_EQ(view_.Label, "Next Decode Time: 03/09/2006 10:20:00");
  EXPECT_EQ(Read, (std::vector<std::string>{"A.RAW"}));
}

TEST_F(DecodeDriverTest, ATimeChangeReArmsTheGridOnce) {
  // At 10:30 the clock is set back to 09:30. One time-change message appears, and the grid re-arms
  // to 10:00 of the new time.
  driver_->StartSchedule();
  timers_.Advance(10 * kMinute);  // 10:30
  // Set back an hour: the next run is at 10:00 of the new time.
  clock_.SetLocalNow({2006, 3, 7, 9, 30, 0, 0});
  driver_->SystemTimeChanged();
  EXPECT_EQ(Count(kTimeChangeText), 1);
  EXPECT_EQ(view_.Label, "Next Decode Time: 03/07/2006 10:00:00");
  // Thirty minutes after 09:30, the run comes at 10:00.
  timers_.Advance(30 * kMinute);
  EXPECT_EQ(RunTimes(), (std::vector<std::string>{"03/07/2006 10:00:00"}));
  // Forward five hours while AutoIntervalTimer runs: it stops, and the grid
  // starts over at the next full hour, one run per hour.
  timers_.Advance(15 * kMinute);
  // At 10:15 the clock jumps to 15:15: the running interval timer stops and the grid re-arms. Over
  // the next three hours the runs are at 16:00, 17:00 and 18:00, with no extra ones.
  clock_.SetLocalNow({2006, 3, 7, 15, 15, 0, 0});
  driver_->SystemTimeChanged();
  EXPECT_FALSE(driver_->AutoIntervalTimer().Enabled());
  timers_.Advance(3 * kHour);
  EXPECT_EQ(RunTimes(), (std::vector<std::string>{"03/07/2006 10:00:00", "03/07/2006 16:00:00",
                                                  "03/07/2006 17:00:00", "03/07/2006 18:00:00"}));
}

// Without SystemTimeChanged the timers follow elapsed time only. A jump a day ahead still leaves
// the first run 40 minutes after the start, and a jump a week back still gives the next run one
// hour later.
TEST_F(DecodeDriverTest, AWallClockStepAloneNeitherHurriesNorHoldsTheTimers) {
  driver_->StartSchedule();                        // 40 minutes to go
  clock_.SetLocalNow({2006, 3, 8, 10, 59, 0, 0});  // a day on, no notification
  timers_.Advance(39 * kMinute);
  EXPECT_EQ(Runs(), 0);
  timers_.Advance(1 * kMinute);
  EXPECT_EQ(Runs(), 1);
  clock_.SetLocalNow({2006, 3, 1, 0, 0, 0, 0});  // a week back
  timers_.Advance(kHour);
  EXPECT_EQ(Runs(), 2);
}

TEST_F(DecodeDriverTest, HugeDecodeIntervalRunsOnlyAfterTheWholeInterval) {
  // Base 10:21 with a thirty-day interval puts the grid time at 10:21 today, one minute away. The
  // next run follows exactly 2,592,000,000 ms later, on 04/06, which is past what a 32-bit
  // millisecond count holds.
  constexpr std::int32_t kThirtyDays = 30 * 86400;
  Decoder().DecodeInterval = kThirtyDays;
  Decoder().BaseTime = EncodeStamp(2006, 3, 7, 10, 21, 0);
  // Here ParametersLoaded arms the grid, as StartSchedule does in the other tests.
  driver_->ParametersLoaded();
  timers_.Advance(kMinute);
  EXPECT_EQ(Runs(), 1);
  timers_.Advance(std::int64_t{kThirtyDays} * 1000 - 1);
  EXPECT_EQ(Runs(), 1);
  timers_.Advance(1);
  EXPECT_EQ(RunTimes().back(), "04/06/2006 10:21:00");
}

// --- Runs ---

TEST_F(DecodeDriverTest, DecodeNowWhilePausedOrActiveOnlyMovesTheLabel) {
  // Paused at 10:20, then moved an hour on: DecodeNow reads nothing and only moves the label to
  // the grid time after 11:20. Once unpaused, a DecodeNow issued from inside the active run at
  // 12:20 only moves the label to 13:00, and the outer run reads A.RAW once.
  MakeRaw("A.RAW");
  driver_->PauseDecodingExecute();
  clock_.Advance(kHour);
  driver_->DecodeNow();
  EXPECT_EQ(view_.Label, "Next Decode Time: 03/07/2006 12:00:00");
  EXPECT_EQ(Runs(), 0);
  EXPECT_TRUE(Read.empty());

  driver_->PauseDecodingExecute();
  bool nested = false;
  pump_.OnEvents = [&] {
    // nested stops the inner DecodeNow's own events from running this hook body again.
    if (nested || !driver_->DecodeRunActive()) return;
    nested = true;
    clock_.Advance(kHour);
    driver_->DecodeNow();
    EXPECT_EQ(view_.Label, "Next Decode Time: 03/07/2006 13:00:00");
  };
  driver_->DecodeNow();
  EXPECT_TRUE(nested);
  EXPECT_EQ(Runs(), 1);
  EXPECT_EQ(Read, (std::vector<std::string>{"A.RAW"}));
}

TEST_F(DecodeDriverTest, WithoutOperatorPrivilegeEveryTickWarnsAndDecodesNothing) {
  // Security on and nobody logged in: the access flags hold afNone.
  TMemoryRegistry registry;
  // An OPERATOR key under the users key. The login dialog is cancelled and the server reports user
  // NONE, so no one is logged in.
  registry.CreateKey(std::string(kUsersKey) + "\\OPERATOR");
  struct TNoUserView : IUserView {
    void SetUserStatus(const std::string&) override {}
    void SetLoginCaption(const std::string&) override {}
    void SetLoginEnabled(bool) override {}
  } userView;
  struct TCancelLogin : ILoginDialog {
    std::optional<TLoginCredentials> Ask() override { return std::nullopt; }
  } login;
  struct TNoExit : IExitConfirmDialog {
    void Show(const std::string&, bool) override {}
    TExitAnswer Answer() const override { return TExitAnswer::Ok; }
    void Close() override {}
  } exitDialog;
  struct TNobody : TNullSetupServer {
    std::optional<TSetupUser> GetCurrentUser() override { return TSetupUser{"NONE", ""}; }
  } server;
  TUserSession user(
      {registry, dialogs_, login, exitDialog, userView, server, sink_, timers_, pump_},
      TDecodeSession::kAppID);
  user.Start();
  // The driver is rebuilt so it uses the user session's privileges instead of the fake.
  privileges_ = std::make_unique<TUserPrivileges>(user);
  MakeDriver();
  MakeRaw("A.RAW");

  driver_->ParametersLoaded();
  // Ticks come at 11:00, 12:00 and 13:00: three refusals with one warning each. Nothing is read,
  // no .POS is written, and the interval timer stays armed for the next tick.
  timers_.Advance(40 * kMinute + 2 * kHour);
  ASSERT_EQ(dialogs_.Asked.size(), 3u);
  for (const auto& asked : dialogs_.Asked) {
    EXPECT_EQ(asked.Text, "Error 1: User does not have correct priviledges to perform action.");
    EXPECT_EQ(asked.Buttons, TDialogButtons::Ok);
  }
  EXPECT_EQ(Runs(), 0);
  EXPECT_TRUE(Read.empty());
  EXPECT_EQ(Pos("A.RAW"), "(none)");
  EXPECT_TRUE(driver_->AutoIntervalTimer().Enabled());
}

TEST_F(DecodeDriverTest, AFileMatchedByTwoFieldsIsReadTwice) {
  // A.RAW is matched by the directory field and again by *.raw, so matching ignores case and the
  // file is listed twice. The first read takes both messages and writes the end position; the
  // second starts there and finds no more data.
  const std::int64_t size = MakeRaw("A.RAW", 2);
  Decoder().AutoDecodePath = RawDir() + "," + RawDir() + "*.raw";
  driver_->DecodeNow();
  EXPECT_EQ(Read, (std::vector<std::string>{"A.RAW", "A.RAW"}));
  EXPECT_EQ(CountPrefix("Message from Station: RIVER1"), 2);
  EXPECT_EQ(Count("No more data to process in file " + Raw("A.RAW")), 1);
  EXPECT_EQ(Pos("A.RAW"), PositionText(size));

  // Ignore POS set when it was scheduled: read from its start both times.
  driver_->IgnorePOSExecute();
  // With IgnorePOS each of the two reads takes both messages again, so 2 + 4 = 6, and no
  // end-of-data message is added.
  driver_->DecodeNow();
  EXPECT_EQ(CountPrefix("Message from Station: RIVER1"), 6);
  EXPECT_EQ(Count("No more data to process in file " + Raw("A.RAW")), 1);
}

TEST_F(DecodeDriverTest, FilesWaitInTheListWhileAClientIsMissing) {
  // LOGGER is not running, so the list is built but nothing is read, and the run still finishes.
  Decoder().ClientList = "RECEIVER,LOGGER";
  clients_.Running = {"RECEIVER"};
  MakeRaw("A.RAW");
  MakeRaw("B.RAW");
  driver_->DecodeNow();  // the first failed check after start-up is silent
  EXPECT_EQ(driver_->ScheduledFiles(), (std::vector<std::string>{Raw("A.RAW"), Raw("B.RAW")}));
  EXPECT_TRUE(Read.empty());
  EXPECT_FALSE(driver_->ClientsOK());
  EXPECT_EQ(CountPrefix("Error 506"), 0);
  EXPECT_EQ(Runs(), 1);

  clients_.Running.insert("LOGGER");
  // Both files are still listed, so scheduling them again only reports duplicates. Then the check
  // passes, both files are read and the list empties.
  driver_->DecodeNow();
  EXPECT_EQ(Count(Raw("A.RAW") + " is already scheduled to be decoded"), 1);
  EXPECT_EQ(Count(Raw("B.RAW") + " is already scheduled to be decoded"), 1);
  EXPECT_EQ(Read, (std::vector<std::string>{"A.RAW", "B.RAW"}));
  EXPECT_TRUE(driver_->ClientsOK());
  EXPECT_TRUE(driver_->ScheduledFiles().empty());

  // The client goes: one message for the transition, none for the next run.
  clients_.Running.erase("LOGGER");
  // Two runs without LOGGER give one Error 506, because it is reported only on the change from
  // passing to failing. The first run lists A and B again along with C; the second only finds them
  // already listed.
  MakeRaw("C.RAW");
  driver_->DecodeNow();
  driver_->DecodeNow();
  EXPECT_EQ(Count("Error 506:  LOGGER client is not running.  Decoding of files stopped"), 1);
  EXPECT_EQ(driver_->ScheduledFiles().size(), 3u);  // A and B again, and C
  EXPECT_EQ(Read.size(), 2u);
}

TEST_F(DecodeDriverTest, PauseMidFileKeepsThePositionAndTheNextRunResumes) {
  MakeRaw("A.RAW", 3);
  MakeRaw("B.RAW", 1);
  Decoder().AutoDecodePath = Raw("A.RAW") + "," + Raw("B.RAW");
  // Pause once the first record of A is read; end the pause on the third
  // wait.
  int records = 0;
  // Events are counted only while a file is being read and before the pause's first wait. The
  // second such call comes after A's first record, and the pause starts there; the third wait ends
  // it.
  pump_.OnEvents = [&] {
    if (driver_->Idle() || pump_.Waits > 0) return;
    if (++records == 2) driver_->PauseDecodingExecute();  // events after the first record
  };
  pump_.OnWait = [&] {
    if (pump_.Waits == 3) driver_->PauseDecodingExecute();
  };
  driver_->DecodeNow();
  // After the pause, A is left unfinished with its position saved and the run goes on to B.
  // Nothing stays in the list.
  EXPECT_EQ(CountPrefix("Message from Station: "), 2);  // A's first, then B's
  EXPECT_EQ(Read, (std::vector<std::string>{"A.RAW", "B.RAW"}));
  EXPECT_EQ(pump_.Waits, 3);
  EXPECT_NE(Pos("A.RAW"), "(none)");
  EXPECT_EQ(Count("Completed processing of file " + Raw("A.RAW")), 0);
  EXPECT_TRUE(driver_->ScheduledFiles().empty());

  pump_.OnEvents = nullptr;
  // The next run starts A at its saved position and reads its other two messages, completing it.
  driver_->DecodeNow();
  EXPECT_EQ(CountPrefix("Message from Station: "), 4);  // A's other two
  EXPECT_EQ(Count("Completed processing of file " + Raw("A.RAW")), 1);
}

TEST_F(DecodeDriverTest, ADirectoryPathSchedulesItsRawFilesInNameOrder) {
  // Only A.RAW, b.raw and the symlink F.RAW are taken. Other extensions, the hidden file, the .bak
  // name, the directory D.RAW and the fifo E.RAW are left out. The order is by name, ignoring
  // case.
  for (const char* name : {"b.raw", "A.RAW", "c.DAT", ".hidden.RAW", "C.RAW.bak"}) MakeRaw(name);
  fs::create_directories(home_ / "raw" / "D.RAW");
  ::mkfifo(Raw("E.RAW").c_str(), 0600);
  fs::create_symlink(Raw("A.RAW"), Raw("F.RAW"));
  // A missing client keeps the scheduled files in the list to look at.
  Decoder().ClientList = "MISSING";
  for (const std::string& path : {RawDir(), RawDir() + "*"}) {
    driver_->ScheduleMask(path);
    driver_->ProcessDecodeList();
    EXPECT_EQ(driver_->ScheduledFiles(),
              (std::vector<std::string>{Raw("A.RAW"), Raw("b.raw"), Raw("F.RAW")}))
        << path;
  }
  EXPECT_EQ(Count(Raw("b.raw") + " is already scheduled to be decoded"), 1);
  EXPECT_TRUE(Read.empty());
}

TEST_F(DecodeDriverTest, AFileAtItsEndWritesNoPosition) {
  // The first run reads to the end and writes A.POS holding the file size.
  const std::int64_t size = MakeRaw("A.RAW", 2);
  driver_->DecodeNow();
  const fs::path pos = home_ / "raw" / "A.POS";
  // Back-dating the .POS lets the final check see whether later runs rewrote it.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(pos, old);
  for (int level : {dlLow, dlMed, dlHigh}) {
    sink_.Level = level;
    driver_->DecodeNow();
    // The count is cumulative: no message at dlLow, then one more at dlMed and another at dlHigh,
    // so the running total is compared with the level value itself.
    EXPECT_EQ(Count("No more data to process in file " + Raw("A.RAW")), level == dlLow ? 0 : level);
  }
  EXPECT_EQ(fs::last_write_time(pos), old);
  EXPECT_EQ(Pos("A.RAW"), PositionText(size));
}

TEST_F(DecodeDriverTest, FilesScheduledDuringARunAreOnlyAppended) {
  // While A's first record is being read, B is added by name and C through the open dialog. a.raw
  // names the listed A.RAW in another case, so it is refused as a duplicate. B and C are read
  // after A, in that order.
  MakeRaw("A.RAW", 2);
  MakeRaw("B.RAW");
  MakeRaw("C.RAW");
  Decoder().AutoDecodePath = Raw("A.RAW");
  dialogs_.ChosenFile = Raw("C.RAW");
  bool once = false;
  pump_.OnEvents = [&] {
    if (once || driver_->Idle()) return;
    once = true;
    driver_->DecodeFile(Raw("B.RAW"));  // an automation client
    driver_->OpenExecute();             // the operator
    driver_->DecodeFile(Raw("a.raw"));  // already listed, in another case
  };
  driver_->DecodeNow();
  EXPECT_EQ(Read, (std::vector<std::string>{"A.RAW", "B.RAW", "C.RAW"}));
  EXPECT_EQ(Count(Raw("a.raw") + " is already scheduled to be decoded"), 1);
  // After the run the current-file field is cleared.
  EXPECT_EQ(view_.CurrentFile, "");
  ASSERT_EQ(dialogs_.FileOptions.size(), 1u);
  EXPECT_EQ(dialogs_.FileOptions[0].Title, "Open Raw File");
  EXPECT_EQ(dialogs_.FileOptions[0].Filter, "Raw Files (*.raw, *.txt)|*.raw;*.txt|All Files|*.*");
  EXPECT_EQ(dialogs_.FileOptions[0].InitialDir, RawDir());
}

TEST_F(DecodeDriverTest, ACloseDuringAFileStopsItAtTheNextRecordAndReadsNoMore) {
  // The hook sets closing right after A's first message. A stops before its next record with its
  // position saved, B is never read, and the driver ends idle with the client check failing. Later
  // DecodeNow and DecodeFile calls read nothing.
  MakeRaw("A.RAW", 3);
  MakeRaw("B.RAW");
  pump_.OnEvents = [&] {
    if (!driver_->Idle() && CountPrefix("Message from Station: ") == 1) driver_->SetClosing();
  };
  driver_->DecodeNow();
  EXPECT_EQ(CountPrefix("Message from Station: "), 1);
  EXPECT_EQ(Read, (std::vector<std::string>{"A.RAW"}));
  EXPECT_NE(Pos("A.RAW"), "(none)");
  EXPECT_TRUE(driver_->Idle());
  EXPECT_FALSE(driver_->ClientsOK());
  driver_->DecodeNow();
  driver_->DecodeFile(Raw("B.RAW"));
  EXPECT_EQ(Read.size(), 1u);
}

TEST_F(DecodeDriverTest, ACloseWhilePausedLeavesTheListAndTheFileField) {
  MakeRaw("A.RAW");
  MakeRaw("B.RAW");
  view_.CurrentFile = "kept";
  // A is listed without being read. While paused the loop only waits, and closing on the second
  // wait ends it with A still listed.
  driver_->ScheduleFile(Raw("A.RAW"), false);
  driver_->PauseDecodingExecute();
  pump_.OnWait = [&] {
    if (pump_.Waits == 2) driver_->SetClosing();
  };
  // Closing is noticed at the next loop test: the client check answers no.
  driver_->ProcessDecodeList();
  EXPECT_EQ(pump_.Waits, 2);
  EXPECT_TRUE(Read.empty());
  EXPECT_EQ(driver_->ScheduledFiles().size(), 1u);
}

// An empty list, a missing directory, a pattern with no match, and empty fields with a missing
// file. Each run finds nothing to read but still finishes and is counted.
TEST_F(DecodeDriverTest, BadConfigurationNeverStopsARun) {
  MakeRaw("B.RAW");
  MakeRaw("C.RAW");
  const std::vector<std::string> lists = {
      "",
      Home() + "nowhere/",
      RawDir() + "*.NONE",
      ",," + RawDir() + "NOFILE",
  };
  for (const std::string& list : lists) {
    Decoder().AutoDecodePath = list;
    driver_->DecodeNow();
    EXPECT_TRUE(Read.empty()) << list;
  }
  EXPECT_EQ(Runs(), static_cast<int>(lists.size()));
  EXPECT_FALSE(driver_->DecodeRunActive());

  // A file that goes between the listing and its reading: Error 100, the
  // run goes on.
  Decoder().AutoDecodePath = RawDir();
  // Once both B and C are listed, B is deleted before it is read.
  pump_.OnEvents = [&] {
    if (driver_->ScheduledFiles().size() == 2) fs::remove(Raw("B.RAW"));
  };
  driver_->DecodeNow();
  EXPECT_EQ(Count("Error 100: Unable to open file " + Raw("B.RAW")), 1);
  EXPECT_EQ(Count("Completed processing of file " + Raw("C.RAW")), 1);
  EXPECT_TRUE(driver_->ScheduledFiles().empty());
}

TEST_F(DecodeDriverTest, AnUnreadableFileIsReportedAndTheRunGoesOn) {
  // File permissions do not stop root, so the test is skipped there.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  MakeRaw("B.RAW");
  MakeRaw("C.RAW");
  // B stays listed but cannot be opened, giving Error 100, and C is still completed.
  fs::permissions(Raw("B.RAW"), fs::perms::none);
  driver_->DecodeNow();
  EXPECT_EQ(Count("Error 100: Unable to open file " + Raw("B.RAW")), 1);
  EXPECT_EQ(Count("Completed processing of file " + Raw("C.RAW")), 1);
}

// --- Commands ---

TEST_F(DecodeDriverTest, SwitchCommandsToggleAndShowUnlessRefused) {
  // Each switch command is run three times: on, off, then refused with operator rights off. The
  // refusal leaves the state and check mark off and shows one warning, so three commands give
  // three warnings.
  struct TCase {
    void (TDecodeDriver::*execute)();
    bool (TDecodeDriver::*state)() const;
    TMainSwitch shown;
  };
  const TCase cases[] = {
      {&TDecodeDriver::IgnorePOSExecute, &TDecodeDriver::IgnorePOS, TMainSwitch::IgnorePOS},
      {&TDecodeDriver::PauseDecodingExecute, &TDecodeDriver::Paused, TMainSwitch::PauseDecoding},
      {&TDecodeDriver::DecodeAllExecute, &TDecodeDriver::DecodeAll, TMainSwitch::DecodeAll},
  };
  // The cast is valid only while privileges_ is the fixture's default fake.
  auto& privileges = static_cast<TFakePrivileges&>(*privileges_);
  for (const TCase& c : cases) {
    TDecodeDriver& d = *driver_;
    (d.*c.execute)();
    EXPECT_TRUE((d.*c.state)());
    EXPECT_TRUE(view_.Switches.at(c.shown));
    (d.*c.execute)();
    EXPECT_FALSE((d.*c.state)());
    EXPECT_FALSE(view_.Switches.at(c.shown));
    privileges.Operator = false;
    (d.*c.execute)();
    EXPECT_FALSE((d.*c.state)());
    EXPECT_FALSE(view_.Switches.at(c.shown));
    privileges.Operator = true;
  }
  EXPECT_EQ(dialogs_.Asked.size(), 3u);

  // The automation client's switches: no test, no check mark.
  privileges.Operator = false;
  view_.Switches.clear();
  // The automation setters skip the privilege check and leave the view alone. SetDecodeAll writes
  // straight to the setup's General.DecodeAll.
  driver_->SetIgnorePos(true);
  driver_->SetDecodeAll(true);
  EXPECT_TRUE(driver_->IgnorePOS());
  EXPECT_TRUE(session_->Setup().General.DecodeAll);
  EXPECT_TRUE(view_.Switches.empty());
  EXPECT_EQ(dialogs_.Asked.size(), 3u);
}

TEST_F(DecodeDriverTest, OpenNeedsDecoderRightsAndStartsInTheRawDirectory) {
  MakeRaw("A.RAW");
  auto& privileges = static_cast<TFakePrivileges&>(*privileges_);
  dialogs_.ChosenFile = Raw("A.RAW");
  privileges.DecoderRights = false;
  driver_->OpenExecute();
  EXPECT_TRUE(dialogs_.FileOptions.empty());
  privileges.DecoderRights = true;
  Decoder().AutoDecodePath = "";
  dialogs_.ChosenFile.reset();
  driver_->OpenExecute();  // cancelled
  Decoder().AutoDecodePath = RawDir() + "*.RAW," + Home() + "other/";
  dialogs_.ChosenFile = Raw("A.RAW");
  driver_->OpenExecute();
  ASSERT_EQ(dialogs_.FileOptions.size(), 2u);
  EXPECT_EQ(dialogs_.FileOptions[0].InitialDir, Home());
  EXPECT_EQ(dialogs_.FileOptions[1].InitialDir, RawDir());
  EXPECT_EQ(Read, (std::vector<std::string>{"A.RAW"}));
}

TEST_F(DecodeDriverTest, InteractiveToolPausesDecodingUntilItCloses) {
  // The 11:00 run reads A.RAW and arms the interval timer. Opening the tool pauses decoding and
  // stops that timer, so no run comes by 14:00. Closing it at 14:20 unpauses and re-arms the grid
  // 40 minutes ahead; the 15:00 run reads A.RAW again and the new B.RAW.
  MakeRaw("A.RAW");
  driver_->StartSchedule();
  timers_.Advance(40 * kMinute);  // the 11:00 run starts AutoIntervalTimer
  ASSERT_EQ(Runs(), 1);
  MakeRaw("B.RAW");
  driver_->InteractiveToolOpened();
  EXPECT_TRUE(driver_->Paused());
  EXPECT_TRUE(view_.Switches.at(TMainSwitch::PauseDecoding));
  EXPECT_FALSE(driver_->AutoIntervalTimer().Enabled());
  timers_.Advance(3 * kHour);  // 14:00
  EXPECT_EQ(Runs(), 1);
  clock_.Advance(20 * kMinute);
  driver_->InteractiveToolClosed();
  EXPECT_FALSE(driver_->Paused());
  EXPECT_FALSE(view_.Switches.at(TMainSwitch::PauseDecoding));
  EXPECT_EQ(driver_->SyncTimer().Interval(), 40 * kMinute);
  timers_.Advance(40 * kMinute);
  EXPECT_EQ(RunTimes().back(), "03/07/2006 15:00:00");
  EXPECT_EQ(Read, (std::vector<std::string>{"A.RAW", "A.RAW", "B.RAW"}));
}

TEST_F(DecodeDriverTest, ParametersLoadedShowsDecodeAllAndArmsTheGrid) {
  // A DecodeInterval of 600 s gives an interval timer of 600,000 ms and, from base 0, a next grid
  // time of 10:30. The user is never asked anything.
  session_->Setup().General.DecodeAll = true;
  Decoder().DecodeInterval = 600;
  driver_->ParametersLoaded();
  EXPECT_TRUE(view_.Switches.at(TMainSwitch::DecodeAll));
  EXPECT_EQ(driver_->AutoIntervalTimer().Interval(), 600000);
  EXPECT_EQ(view_.Label, "Next Decode Time: 03/07/2006 10:30:00");
  EXPECT_TRUE(dialogs_.Asked.empty());
}

}  // namespace
}  // namespace qv
