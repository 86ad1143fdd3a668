/*
 * Tests TStatusSink, which stamps each message with the clock's time, keeps a newest-first box of
 * lines, tells registered IStatusView objects about added, trimmed and cleared lines, and can also
 * append each line with CRLF to a log file the user chooses and to a trace file in its home
 * folder. Each test gets its own temporary home, named after the test, and a fake clock at a fixed
 * time. The sink is built lazily on first use, so a test can script the dialogs before
 * construction and the log command test can rebuild it for each case.
 */
#include "core/status_sink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/atomic_file.h"
#include "base/stamp.h"
#include "core/console_status_view.h"
#include "fakes/scripted_dialogs.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Remembers what a view was told.
class TRecordingView : public IStatusView {
 public:
  // Events are encoded as "+line" for an added line, "-count" for trimmed lines and "clear", so
  // whole sequences compare as strings.
  void StatusLineAdded(const std::string& line) override { Events.push_back("+" + line); }
  void StatusLinesTrimmed(std::size_t count) override {
    Events.push_back("-" + std::to_string(count));
  }
  void StatusCleared() override { Events.push_back("clear"); }
  std::vector<std::string> Events;
};

class StatusSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A home per test name keeps files from leaking between tests; it is emptied both before and
    // after.
    home_ = fs::temp_directory_path() /
            ("qv_status_" +
             std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(home_);
    fs::create_directories(home_);
  }
  void TearDown() override { fs::remove_all(home_); }

  // The expected box line is the fixed clock stamp, four spaces, the text and a closing period.
  static std::string Line(const std::string& text) {
    return "03/07/2006 14:05:00    " + text + ".";
  }
  static std::string Read(const fs::path& p) {
    std::string content;
    ReadWholeFile(p.string(), content);
    return content;
  }

  fs::path home_;
  FakeClock clock_{{2006, 3, 7, 14, 5, 0, 0}};
  TScriptedDialogs dialogs_;
  std::unique_ptr<TStatusSink> sink_;
  TStatusSink& Sink() {
    if (!sink_) sink_ = std::make_unique<TStatusSink>(clock_, dialogs_, home_.string());
    return *sink_;
  }
};

TEST_F(StatusSinkTest, LineIsStampedNewestFirst) {
  Sink().AddStatusMessage("first");
  // 61000 ms moves the stamp from 14:05:00 to 14:06:01; the newer line comes first.
  clock_.Advance(61'000);
  Sink().AddStatusMessage("Error 100: Unable to open file /x");
  EXPECT_THAT(Sink().Lines(),
              ElementsAre("03/07/2006 14:06:01    Error 100: Unable to open file /x.",
                          "03/07/2006 14:05:00    first."));
}

TEST_F(StatusSinkTest, StampUsesTheConfiguredSeparators) {
  // The separators are global and are restored at once; the line already added keeps the stamp it
  // was given.
  SetDateTimeSeparators('.', '-');
  Sink().AddStatusMessage("x");
  SetDateTimeSeparators('/', ':');
  Sink().AddStatusMessage("y");
  EXPECT_THAT(Sink().Lines(), ElementsAre(Line("y"), "03.07.2006 14-05-00    x."));
}

TEST_F(StatusSinkTest, BoxIsTrimmedBeforeTheInsertionThatReachesTheBound) {
  TRecordingView view;
  Sink().AddView(&view);
  // 640 lines fit without trimming, each giving the view one "+" event.
  for (int i = 0; i < 639; ++i) Sink().AddStatusMessage(std::to_string(i));
  Sink().AddStatusMessage("639");
  EXPECT_EQ(Sink().Lines().size(), 640u);
  EXPECT_EQ(view.Events.size(), 640u);

  // The 641st insertion first trims to 511 lines and then adds: 640 - 129 = 511, plus 1 = 512.
  Sink().AddStatusMessage("640");
  ASSERT_EQ(Sink().Lines().size(), 512u);
  EXPECT_EQ(Sink().Lines().front(), Line("640"));
  EXPECT_EQ(Sink().Lines().back(), Line("129"));  // the oldest 129 lines went
  ASSERT_EQ(view.Events.size(), 642u);
  EXPECT_EQ(view.Events[640], "-129");
  EXPECT_EQ(view.Events[641], "+" + Line("640"));

  // The bound must hold across repeated trims, not only the first one.
  for (int i = 0; i < 2000; ++i) {
    Sink().AddStatusMessage("more");
    ASSERT_LE(Sink().Lines().size(), TStatusSink::kMaxLines);
  }
}

TEST_F(StatusSinkTest, PausedMessagesAreLostEverywhere) {
  dialogs_.ChosenFile = (home_ / "status.log").string();
  // Logging is switched on, but the log file is not created until a line is actually written.
  ASSERT_TRUE(Sink().ToggleLogStatus());
  Sink().SetTracing(true);
  Sink().SetPauseStatus(true);
  EXPECT_EQ(Sink().PauseButtonCaption(), "Resume Status");
  // A paused message reaches neither the box, nor the log, nor the trace file.
  Sink().AddStatusMessage("during the pause");
  EXPECT_TRUE(Sink().Lines().empty());
  EXPECT_FALSE(fs::exists(home_ / "status.log"));
  EXPECT_FALSE(fs::exists(home_ / "DecoderStatus.LOG"));

  Sink().SetPauseStatus(false);
  EXPECT_EQ(Sink().PauseButtonCaption(), "Pause Status");
  Sink().AddStatusMessage("after");
  EXPECT_EQ(Read(home_ / "status.log"), Line("after") + "\r\n");
}

// Levels 0 to 2 map to Low, Med and High. Setting 3 and then -1 leaves the level at High, the last
// valid value.
TEST_F(StatusSinkTest, DetailLevels) {
  EXPECT_EQ(Sink().DetailLevel(), dlMed);
  const struct {
    int level;
    const char* name;
    const char* hint;
  } cases[] = {
      {0, "Low", "Error messages only"},
      {1, "Med", "Warnings and error messages only"},
      {2, "High", "Status, warning and error messages only"},
  };
  for (const auto& c : cases) {
    Sink().SetDetailLevel(c.level);
    EXPECT_EQ(Sink().DetailLevel(), c.level);
    EXPECT_EQ(DetailLevelName(c.level), c.name);
    EXPECT_EQ(DetailLevelHint(c.level), c.hint);
  }
  Sink().SetDetailLevel(3);
  Sink().SetDetailLevel(-1);
  EXPECT_EQ(Sink().DetailLevel(), dlHigh);
}

TEST_F(StatusSinkTest, TracingAppendsToTheTraceFileAndSwitchesTheDebugLog) {
  std::vector<std::pair<bool, std::string>> switched;
  // The switch is called with true and the DecoderDDEMNGR.LOG path in the home folder when tracing
  // starts, and with false when it stops.
  Sink().SetDebugLogSwitch(
      [&](bool on, const std::string& file) { switched.emplace_back(on, file); });
  Sink().AddStatusMessage("before");
  Sink().SetTracing(true);
  EXPECT_TRUE(Sink().Tracing());
  EXPECT_EQ(Sink().TraceFileName(), (home_ / "DecoderStatus.LOG").string());
  Sink().AddStatusMessage("one");
  Sink().AddStatusMessage("two");
  Sink().SetTracing(false);
  Sink().AddStatusMessage("after");

  EXPECT_EQ(Read(home_ / "DecoderStatus.LOG"), Line("one") + "\r\n" + Line("two") + "\r\n");
  EXPECT_EQ(Sink().TraceFileName(), (home_ / "DecoderStatus.LOG").string());
  ASSERT_EQ(switched.size(), 2u);
  EXPECT_EQ(switched[0], std::make_pair(true, (home_ / "DecoderDDEMNGR.LOG").string()));
  EXPECT_FALSE(switched[1].first);

  // A second run appends to what the file holds.
  Sink().SetTracing(true);
  // Turning tracing on again appends to the trace file instead of truncating it.
  Sink().AddStatusMessage("three");
  EXPECT_EQ(Read(home_ / "DecoderStatus.LOG"),
            Line("one") + "\r\n" + Line("two") + "\r\n" + Line("three") + "\r\n");
}

// The Log Status Messages command: what the user chooses and answers,
// whether logging is on afterwards and what the chosen file then holds.
TEST_F(StatusSinkTest, LogStatusMessagesCommand) {
  // Folder places a non-empty directory at the chosen path, which cannot be deleted to overwrite
  // it, so logging stays off even after Yes.
  enum class TFile { Missing, Existing, Folder };
  const struct {
    const char* name;
    bool cancel;
    TFile file;
    TDialogAnswer answer;
    bool asked;
    bool loggingOn;
  } cases[] = {
      {"cancelled", true, TFile::Missing, TDialogAnswer::Yes, false, false},
      {"new file", false, TFile::Missing, TDialogAnswer::Yes, false, true},
      {"overwrite yes", false, TFile::Existing, TDialogAnswer::Yes, true, true},
      {"overwrite no", false, TFile::Existing, TDialogAnswer::No, true, false},
      {"cannot delete", false, TFile::Folder, TDialogAnswer::Yes, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh sink and fresh dialogs for each case, so FileOptions and Asked hold only this case's
    // calls.
    sink_.reset();
    dialogs_ = TScriptedDialogs();
    fs::path chosen = home_ / "status.log";
    fs::remove_all(chosen);
    if (c.file == TFile::Existing) std::ofstream(chosen) << "old content\r\n";
    if (c.file == TFile::Folder) fs::create_directories(chosen / "inside");
    if (!c.cancel) dialogs_.ChosenFile = chosen.string();
    dialogs_.Answer = c.answer;

    // Only an existing path makes the sink ask to overwrite; a cancelled file choice asks nothing
    // and leaves logging off.
    EXPECT_EQ(Sink().ToggleLogStatus(), c.loggingOn);
    EXPECT_EQ(Sink().LogStatus(), c.loggingOn);
    ASSERT_EQ(dialogs_.FileOptions.size(), 1u);
    EXPECT_EQ(dialogs_.FileOptions[0].Title, "Log Status Messages");
    EXPECT_EQ(dialogs_.FileOptions[0].Filter, "Log Files|*.log|All Files|*.*");
    EXPECT_EQ(dialogs_.FileOptions[0].DefaultExt, "log");
    EXPECT_EQ(dialogs_.FileOptions[0].InitialDir, home_.string());
    ASSERT_EQ(dialogs_.Asked.size(), c.asked ? 1u : 0u);
    if (c.asked) {
      EXPECT_EQ(dialogs_.Asked[0].Text,
                chosen.string() + " exists.  Do you wish to overwrite file?");
      EXPECT_EQ(dialogs_.Asked[0].Buttons, TDialogButtons::YesNo);
    }

    Sink().AddStatusMessage("logged");
    if (c.loggingOn) {
      EXPECT_EQ(Sink().StatusLogFileName(), chosen.string());
      EXPECT_EQ(Read(chosen), Line("logged") + "\r\n");  // an overwritten log starts empty
      // Switching logging off opens no file dialog; FileOptions stays at one entry.
      EXPECT_FALSE(Sink().ToggleLogStatus());            // the next toggle switches it off
      EXPECT_EQ(dialogs_.FileOptions.size(), 1u);
      Sink().AddStatusMessage("not logged");
      EXPECT_EQ(Read(chosen), Line("logged") + "\r\n");
    } else if (c.file == TFile::Existing) {
      EXPECT_EQ(Read(chosen), "old content\r\n");
    }
  }
}

TEST_F(StatusSinkTest, WriteFailureIsShownInTheBoxOnlyAndLoggingStaysOn) {
  fs::path log = home_ / "gone" / "status.log";
  dialogs_.ChosenFile = log.string();
  ASSERT_TRUE(Sink().ToggleLogStatus());
  fs::path trace = home_ / "DecoderStatus.LOG";
  // A directory at the trace file path makes trace writes fail as well.
  fs::create_directories(trace);  // the trace file cannot be written either
  Sink().SetTracing(true);

  // Each failed file write adds one error line to the box after the message, log first and then
  // trace, but nothing to the files, and logging stays on.
  Sink().AddStatusMessage("one");
  Sink().AddStatusMessage("two");
  EXPECT_TRUE(Sink().LogStatus());
  EXPECT_THAT(
      Sink().Lines(),
      ElementsAre(Line("ERROR: Unable to write status message to " + log.string()),
                  Line("ERROR: Unable to write status message to " + trace.string()), Line("two"),
                  Line("ERROR: Unable to write status message to " + log.string()),
                  Line("ERROR: Unable to write status message to " + trace.string()), Line("one")));

  // Once the folder exists the log is written again, without the errors.
  fs::create_directories(log.parent_path());
  // The log has been on all along, so the first write after its folder appears succeeds and no
  // error is added.
  Sink().AddStatusMessage("three");
  EXPECT_EQ(Read(log), Line("three") + "\r\n");
}

TEST_F(StatusSinkTest, ClearEmptiesTheBoxAndTellsTheViews) {
  TRecordingView view;
  Sink().AddStatusMessage("one");
  Sink().AddView(&view);
  // The view was added after "one", so its only event is "clear".
  Sink().ClearStatus();
  EXPECT_TRUE(Sink().Lines().empty());
  // A removed view hears nothing more, not even the later "two".
  Sink().RemoveView(&view);
  Sink().AddStatusMessage("two");
  EXPECT_THAT(view.Events, ElementsAre("clear"));
}

TEST_F(StatusSinkTest, ConsoleViewWritesEachNewLine) {
  std::ostringstream out;
  TConsoleStatusView console(out);
  Sink().AddView(&console);
  // The console view writes each line as it is added, ending it with "\n", so output runs oldest
  // to newest.
  Sink().AddStatusMessage("one");
  Sink().AddStatusMessage("two");
  EXPECT_EQ(out.str(), Line("one") + "\n" + Line("two") + "\n");
}

}  // namespace
}  // namespace qv
