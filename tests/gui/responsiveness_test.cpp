// The window stays responsive during a long decode run: with the window up
// on the offscreen platform, a run over a raw file of 50,000 messages lets a
// 200 ms timer tick on time (the longest gap is printed), takes a click on
// Pause Decoding (the file stops at its next record) and, started again,
// ends cleanly on a close request (the file keeps its position, the items
// are saved, the program's loop ends with 0).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/registry.h"
#include "base/timer.h"
#include "bench/bench_raw_file.h"
#include "fakes/main_controller_fakes.h"
#include "fakes/sample_home.h"
#include "gui/main_window.h"
#include "platform/directory_listing.h"
#include "platform/qt_event_loop.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

constexpr int kMessages = 50000;
constexpr int kProbeMs = 200;
// Generous: a loaded machine must not fail the test.
constexpr qint64 kMaxGapMs = 1000;

TEST(GuiResponsiveness, ALongRunKeepsTheWindowResponsiveAndAClosesEndsIt) {
  const fs::path home = fs::temp_directory_path() / ("qv_responsive_" + std::to_string(::getpid()));
  MakeSampleHome(home, QV_SOURCE_DIR);
  ASSERT_FALSE(bench::MakeSampleRawFile(home / "raw", kMessages).empty());

  FakeClock clock({2026, 11, 3, 10, 0, 0, 0});
  FakeTimerFactory timers(clock);  // the schedule stays still
  TQtEventPump pump;
  TRecordingDialogs dialogs;
  TMemoryRegistry registry;
  TNoLogin login;
  TExitDialog exitDialog;
  exitDialog.answer = TExitAnswer::Ok;
  TStoreHost host;
  std::string error;
  host.store = TSetupStore::Open((home / "setup.json").string(), clock, error);
  ASSERT_TRUE(host.store) << error;
  TFakeProcesses processes;
  TDirectoryLister lister;
  TAllClients clients;
  auto window = std::make_unique<TMainWindow>();
  const TMainControllerSeams seams{clock,
                                   timers,
                                   pump,
                                   dialogs,
                                   *window,
                                   registry,
                                   login,
                                   exitDialog,
                                   host,
                                   processes,
                                   lister,
                                   clients,
                                   home.string() + "/",
                                   false};
  TMainController controller(seams);
  window->SetController(&controller);
  controller.Create({});
  window->show();
  window->RestoreNormal();

  // The program's idle handler: only from the main loop itself.
  QTimer idle;
  QObject::connect(&idle, &QTimer::timeout, [&] {
    if (pump.Depth() == 0) controller.OnIdle();
  });
  idle.start(100);

  QElapsedTimer sinceRun;
  qint64 lastTick = -1;
  qint64 maxGap = 0;
  int ticks = 0;
  bool readingAtPause = false;
  bool stoppedByPause = false;
  bool closeRequested = false;
  bool runningAtClose = false;
  bool firstCloseAccepted = true;
  qint64 closeAt = -1;
  qint64 stoppedAt = -1;
  QAction* pause = window->Action("OptionsPauseDecoding1");
  QAction* decodeNow = window->Action("OptionsDecodeNow1");
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const qint64 now = sinceRun.elapsed();
    if (lastTick >= 0) maxGap = std::max(maxGap, now - lastTick);
    lastTick = now;
    ++ticks;
    if (ticks == 3) {  // a click on Pause Decoding: the file stops at its next record
      readingAtPause = !controller.Driver().Idle();
      pause->trigger();
    } else if (ticks == 4) {  // the click is undone and the run started again
      stoppedByPause = controller.Driver().Idle() && fs::exists(home / "raw/BENCH.POS");
      pause->trigger();
      QTimer::singleShot(0, decodeNow, &QAction::trigger);
    } else if (ticks == 8) {
      closeRequested = true;
      runningAtClose = !controller.Driver().Idle();
      firstCloseAccepted = window->close();  // refused while the file is read
      closeAt = now;
    } else if (ticks > 8 && controller.Driver().Idle() && stoppedAt < 0) {
      stoppedAt = now;  // the file stopped at its next record
      window->close();  // the second request ends the program
    }
  });
  QTimer::singleShot(0, [&] {
    sinceRun.start();
    probe.start(kProbeMs);
    decodeNow->trigger();
  });
  QTimer guard;  // never hangs
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
  guard.start(30000);

  const int status = QCoreApplication::exec();
  const qint64 total = sinceRun.elapsed();
  probe.stop();
  idle.stop();
  std::printf(
      "[ MEASURED ] %d ticks of %d ms in %lld ms; longest gap %lld ms; the run stopped within "
      "%lld ms of the close request\n",
      ticks, kProbeMs, static_cast<long long>(total), static_cast<long long>(maxGap),
      static_cast<long long>(stoppedAt - closeAt));

  EXPECT_EQ(status, 0);
  EXPECT_GE(ticks, 8);
  EXPECT_LT(maxGap, kMaxGapMs);
  EXPECT_TRUE(readingAtPause);
  EXPECT_TRUE(stoppedByPause);
  EXPECT_TRUE(closeRequested);
  EXPECT_TRUE(runningAtClose) << "the run ended before the close request";
  EXPECT_FALSE(firstCloseAccepted);
  EXPECT_GE(stoppedAt, closeAt);
  EXPECT_LT(stoppedAt - closeAt, kMaxGapMs + kProbeMs);
  EXPECT_TRUE(controller.ItemsSaved());
  EXPECT_TRUE(fs::exists(home / "DECODEDATA.DAT"));
  EXPECT_TRUE(fs::exists(home / "raw/BENCH.POS"));
  const auto lines = controller.Status().Lines();
  EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("Completed processing of file") != std::string::npos &&
           line.find("BENCH.RAW") != std::string::npos;
  }));
  window->DetachController();
  window.reset();
  fs::remove_all(home);
}

}  // namespace
}  // namespace qv
