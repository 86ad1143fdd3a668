// The main window over the controller, on the offscreen platform: the
// commands' enabled state, the switches' check marks, the status box, the
// Debug menu, the tool bar's order.
#include "gui/main_window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QtCore/QDir>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolBar>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/event_pump.h"
#include "base/registry.h"
#include "base/stamp.h"
#include "base/timer.h"
#include "fakes/main_controller_fakes.h"
#include "fakes/sample_home.h"
#include "fakes/working_directory.h"
#include "gui/progress_window.h"
#include "platform/directory_listing.h"
#include "platform/qt_event_loop.h"
#include "screenshot.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() /
            ("qv_window_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    MakeSampleHome(home_, QV_SOURCE_DIR);
    std::string error;
    host_.store = TSetupStore::Open((home_ / "setup.json").string(), clock_, error);
    ASSERT_TRUE(host_.store) << error;
  }
  void TearDown() override {
    window_.reset();
    controller_.reset();
    fs::remove_all(home_);
  }
  void Make(std::vector<std::string> args = {}) {
    window_ = std::make_unique<TMainWindow>();
    const TMainControllerSeams seams{clock_,
                                     timers_,
                                     pump_,
                                     dialogs_,
                                     *window_,
                                     registry_,
                                     login_,
                                     exit_,
                                     host_,
                                     processes_,
                                     lister_,
                                     clients_,
                                     home_.string() + "/",
                                     false};
    controller_ = std::make_unique<TMainController>(seams);
    window_->SetController(controller_.get());
    controller_->Create(args);
    window_->show();
    window_->RestoreNormal();
  }
  bool Enabled(const char* action) { return window_->Action(action)->isEnabled(); }
  bool Checked(const char* action) { return window_->Action(action)->isChecked(); }

  fs::path home_;
  FakeClock clock_{{2026, 11, 3, 10, 0, 0, 0}};
  FakeTimerFactory timers_{clock_};
  NullEventPump pump_;
  TRecordingDialogs dialogs_;
  TMemoryRegistry registry_;
  TNoLogin login_;
  TExitDialog exit_;
  TStoreHost host_;
  TFakeProcesses processes_;
  TDirectoryLister lister_;
  TAllClients clients_;
  std::unique_ptr<TMainWindow> window_;
  std::unique_ptr<TMainController> controller_;
};

TEST_F(MainWindowTest, WithoutTheSetupServerItsCommandsAreDisabled) {
  host_.running = false;
  Make();
  EXPECT_TRUE(window_->StatusText().contains(QString::fromLatin1(kNoSetupServerMessage)));
  for (const char* name :
       {"FileOpen1", "FileReset1", "OptionsIgnorePOS1", "OptionsPauseDecoding1",
        "OptionsDecodeAll1", "OptionsEditParams1", "ToolsDecoding1", "ToolsSatIDSummary"}) {
    EXPECT_FALSE(Enabled(name)) << name;
  }
  EXPECT_TRUE(Enabled("OptionsDecodeNow1"));
  EXPECT_TRUE(Enabled("FileExit1"));
}

TEST_F(MainWindowTest, SwitchesShowTheirStateAndTheUserPanelTheUser) {
  Make();
  EXPECT_EQ(window_->windowTitle(), QString::fromLatin1(kApplicationCaption));
  EXPECT_EQ(window_->UserPanel()->text(), QStringLiteral("NONE\\FULL"));
  EXPECT_FALSE(Enabled("FileLoginUser1"));
  EXPECT_TRUE(window_->NextDecodeLabel()->text().startsWith(QStringLiteral("Next Decode Time: ")));
  struct TCase {
    const char* action;
    std::function<bool()> state;
  };
  const TCase cases[] = {
      {"OptionsIgnorePOS1", [&] { return controller_->Driver().IgnorePOS(); }},
      {"OptionsPauseDecoding1", [&] { return controller_->Driver().Paused(); }},
      {"OptionsDecodeAll1", [&] { return controller_->Driver().DecodeAll(); }},
  };
  for (const TCase& c : cases) {
    EXPECT_FALSE(Checked(c.action)) << c.action;
    window_->Action(c.action)->trigger();
    EXPECT_TRUE(Checked(c.action)) << c.action;
    EXPECT_TRUE(c.state()) << c.action;
    window_->Action(c.action)->trigger();
    EXPECT_FALSE(Checked(c.action)) << c.action;
    EXPECT_FALSE(c.state()) << c.action;
  }
}

TEST_F(MainWindowTest, RefusedSwitchKeepsItsCheckMark) {
  // An account exists and nobody is logged in: the switch is refused.
  registry_.WriteString(std::string(kUsersKey) + "\\OPER", "Password", "x");
  Make();
  window_->Action("OptionsIgnorePOS1")->trigger();
  EXPECT_FALSE(Checked("OptionsIgnorePOS1"));
  EXPECT_FALSE(controller_->Driver().IgnorePOS());
  EXPECT_EQ(dialogs_.texts, std::vector<std::string>{kPrivilegeRefusedText});
}

TEST_F(MainWindowTest, DebugMenuShowsForTheDebugArgumentInAnyCase) {
  for (const auto& [arg, shown] :
       {std::pair<const char*, bool>{"debug", true}, {"DEBUG", true}, {"nodebug", false}}) {
    window_.reset();
    controller_.reset();
    Make({arg});
    EXPECT_EQ(window_->DebugMenu()->menuAction()->isVisible(), shown) << arg;
  }
}

TEST_F(MainWindowTest, StatusBoxShowsNewestFirstAndADoubleClickClearsIt) {
  Make();
  controller_->Status().AddStatusMessage("first");
  controller_->Status().AddStatusMessage("second");
  const QStringList lines = window_->StatusText().split(QLatin1Char('\n'));
  ASSERT_GE(lines.size(), 2);
  EXPECT_TRUE(lines[0].endsWith(QStringLiteral("second.")));
  EXPECT_TRUE(lines[1].endsWith(QStringLiteral("first.")));
  // The box is bounded like the sink: a trim reloads it.
  for (int i = 0; i < 700; ++i) controller_->Status().AddStatusMessage("line " + std::to_string(i));
  EXPECT_EQ(static_cast<std::size_t>(window_->StatusText().split(QLatin1Char('\n')).size()),
            controller_->Status().Lines().size());
  QTest::mouseDClick(window_->StatusBox()->viewport(), Qt::LeftButton);
  EXPECT_TRUE(window_->StatusText().isEmpty());
  EXPECT_TRUE(controller_->Status().Lines().empty());
}

// The newest line is the first, so the box stays scrolled to its top: after
// each new line, after a trim and after the window changes its size.
TEST_F(MainWindowTest, StatusBoxStaysScrolledToItsTop) {
  Make();
  QScrollBar* bar = window_->StatusBox()->verticalScrollBar();
  const auto atTop = [&](const char* when) {
    QApplication::processEvents();
    EXPECT_GT(bar->maximum(), 0) << when;  // more lines than the box shows
    EXPECT_EQ(bar->value(), 0) << when;
  };
  for (int i = 0; i < 100; ++i) controller_->Status().AddStatusMessage("line " + std::to_string(i));
  atTop("after new lines");
  window_->resize(900, 520);
  (void)window_->grab();  // a picture taken at once shows the top too
  EXPECT_EQ(bar->value(), 0) << "grab after a resize";
  atTop("after a resize");
  bar->setValue(bar->maximum());  // the user scrolled down to read
  controller_->Status().AddStatusMessage("one more");
  atTop("after a line while scrolled down");
  for (int i = 0; i < 600; ++i) controller_->Status().AddStatusMessage("more " + std::to_string(i));
  atTop("after a trim");
  window_->resize(700, 400);
  atTop("after a second resize");
}

TEST_F(MainWindowTest, ToolBarAndPopupMenuKeepTheirOrder) {
  Make();
  QStringList bar;
  for (QAction* a : window_->findChild<QToolBar*>(QStringLiteral("ToolBar"))->actions()) {
    bar << (a->isSeparator() ? QStringLiteral("-") : a->objectName());
  }
  EXPECT_EQ(bar.join(QLatin1Char(' ')).toStdString(),
            "FileReset1 FileOpen1 - OptionsDecodeNow1 - OptionsIgnorePOS1 OptionsPauseDecoding1 "
            "OptionsDecodeAll1 OptionsEditParams1 - OptionsClearStatus1 OptionsLogStatus1 - "
            "ToolsDecoding1 ToolsSatIDSummary - HelpDecoderHelp1");
  QStringList popup;
  for (QAction* a : window_->PopupMenu()->actions()) popup << a->text();
  EXPECT_EQ(popup.join(QLatin1Char(',')).toStdString(),
            "&Open,Decode &Now,&Ignore POS,Edit &Setup Parameters,&Interactive Decoding,"
            "Clear Status &Messages,Clear &Data Storage Messages,Log Status Messages,"
            "&Refresh Params");
  EXPECT_EQ(window_->Action("OptionsDecodeNow1")->toolTip(),
            QStringLiteral("Start decoding raw files"));
}

TEST_F(MainWindowTest, DecodeNowFillsTheBoxAndTheWindowCanBeShown) {
  // The samples' paths as the samples write them, relative to the home and
  // left so: the status lines (and the picture) name "raw/20261102.RAW".
  const TWorkingDirectory inHome(home_);
  ASSERT_TRUE(ReplaceInFile(home_ / "setup.json", (home_ / "raw/*.RAW").string(), "raw/*.RAW"));
  std::ifstream in(home_ / "setup.json", std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::string error;
  host_.store = TSetupStore::FromText(text, "setup.json", "", NowStamp(clock_), error);
  ASSERT_TRUE(host_.store) << error;
  Make();
  window_->Action("OptionsDecodeNow1")->trigger();
  EXPECT_TRUE(window_->StatusText().startsWith(QStringLiteral("11/03/2026 10:00:00    Finished")));
  EXPECT_TRUE(window_->StatusText().contains(QStringLiteral("file raw/20261102.RAW")));
  // A picture of the window after the run, for the docs.
  const char* shot = std::getenv("QV_SCREENSHOT");
  if (shot != nullptr) {
    window_->resize(900, 520);
    QApplication::processEvents();
    EXPECT_TRUE(window_->grab().save(FromStartDirectory(shot)));
  }
  exit_.answer = TExitAnswer::Ok;
  EXPECT_TRUE(window_->close());
}

TEST_F(MainWindowTest, StationSummaryOpensOnceAndClosesWithTheWindow) {
  Make();
  EXPECT_EQ(window_->StationSummaryWindow(), nullptr);
  window_->Action("ToolsSatIDSummary")->trigger();
  QWidget* summary = window_->StationSummaryWindow();
  ASSERT_NE(summary, nullptr);
  EXPECT_TRUE(summary->isVisible());
  EXPECT_EQ(summary->windowTitle(), QStringLiteral("Station Summary"));
  // Its station list is the setup's.
  auto* radio = summary->findChild<QAbstractButton*>(QStringLiteral("StationRadioButton"));
  ASSERT_NE(radio, nullptr);
  radio->click();
  auto* combo = summary->findChild<QComboBox*>(QStringLiteral("StationComboBox"));
  ASSERT_NE(combo, nullptr);
  EXPECT_GT(combo->count(), 0);
  // A second command shows the same window.
  window_->Action("ToolsSatIDSummary")->trigger();
  EXPECT_EQ(window_->StationSummaryWindow(), summary);
  // Closed, it is gone; the next command makes a new one.
  summary->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(window_->StationSummaryWindow(), nullptr);
  window_->Action("ToolsSatIDSummary")->trigger();
  ASSERT_NE(window_->StationSummaryWindow(), nullptr);
  // The main window's close closes it.
  exit_.answer = TExitAnswer::Ok;
  EXPECT_TRUE(window_->close());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(window_->StationSummaryWindow(), nullptr);
}

// The save at close shows its steps in the window's caption and in the
// progress window's bar; afterwards the caption is back and the bar gone.
TEST_F(MainWindowTest, TheSaveAtCloseShowsItsProgress) {
  Make();
  TQtProgressWindow progress(window_.get());
  controller_->SetProgressWindow(&progress);
  QStringList titles;
  std::vector<int> bars;
  QObject::connect(window_.get(), &QWidget::windowTitleChanged, [&](const QString& title) {
    titles << title;
    if (progress.Window() != nullptr && progress.Window()->isVisible()) {
      bars.push_back(progress.Bar()->value());
    }
  });
  exit_.answer = TExitAnswer::Ok;
  ASSERT_TRUE(controller_->CloseQuery());
  const QString shutting = QString::fromLatin1(kShuttingDownCaption);
  ASSERT_GE(titles.size(), 3);
  EXPECT_EQ(titles[0], shutting);
  EXPECT_EQ(titles[1], shutting + QStringLiteral(" - 0%"));
  EXPECT_EQ(titles.back(), shutting);
  EXPECT_FALSE(bars.empty());
  EXPECT_FALSE(progress.Window()->isVisible());
}

TEST(QtProgressWindow, ThePercentComesFromTheCaptionsEnd) {
  const std::pair<const char*, int> cases[] = {{"QV EUMETSAT Decode - 42%", 42},
                                               {"A - B - 7%", 7},
                                               {"QV EUMETSAT Decode", -1},
                                               {"X - %", -1},
                                               {"X - 4a%", -1},
                                               {"X -12%", -1},
                                               {"", -1}};
  for (const auto& [caption, percent] : cases)
    EXPECT_EQ(ProgressPercent(caption), percent) << caption;
  QWidget owner;
  owner.setWindowTitle(QStringLiteral("Owner"));
  TQtProgressWindow progress(&owner);
  EXPECT_EQ(progress.Caption(), "Owner");
  progress.SetCaption("Owner - 150%");  // a short table counts past 100
  EXPECT_EQ(progress.Bar()->value(), 100);
  EXPECT_EQ(owner.windowTitle(), QStringLiteral("Owner - 150%"));
}

// A modal dialog runs its own event loop in the middle of a handler: it
// counts as nesting, as the pump's calls do, so the idle handler (which runs
// only at depth 0) waits until the dialog is closed; timers keep ticking
// inside it.
TEST(EventPumpDepth, AModalDialogCountsAsNesting) {
  TQtEventPump pump;
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(5);
  std::vector<int> depths;
  int ticksInBox = 0;
  QTimer::singleShot(0, [&] {
    depths.push_back(pump.Depth());  // the main loop itself
    QMessageBox box(QMessageBox::Information, QStringLiteral("Box"), QStringLiteral("text"));
    QTimer::singleShot(60, &box, [&] {
      depths.push_back(pump.Depth());  // inside the dialog
      pump.SetBeforeEvents([&] { depths.push_back(pump.Depth()); });
      pump.ProcessPendingEvents();  // a long loop started from the dialog
      pump.SetBeforeEvents({});
      box.done(0);
    });
    const int before = ticks;
    box.exec();
    ticksInBox = ticks - before;
    depths.push_back(pump.Depth());  // back in the main loop
    QCoreApplication::exit(0);
  });
  QTimer guard;  // never hangs
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
  guard.start(10000);
  QCoreApplication::exec();  // the program's main loop
  EXPECT_EQ(depths, (std::vector<int>{0, 1, 2, 0}));
  EXPECT_GT(ticksInBox, 0);
}

}  // namespace
}  // namespace qv
