// The Qt event pump of the long loops: a posted event runs at the next
// call once the interval has passed, calls in quick succession cost no
// look at the event sources, and a wait runs events as they come.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <chrono>
#include <thread>

#include "platform/qt_event_loop.h"

namespace qv {
namespace {

TEST(QtEventPump, RunsPostedEventsAtMostOncePerIntervalAndNeverLater) {
  int argc = 1;
  char name[] = "event_pump_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  TQtEventPump pump;
  int hooks = 0;
  pump.SetBeforeEvents([&] { ++hooks; });
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  int ran = 0;
  QTimer::singleShot(0, [&] { ++ran; });
  pump.ProcessPendingEvents();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(hooks, 1);

  // Right after: the call returns at once, the event waits its turn.
  QTimer::singleShot(0, [&] { ++ran; });
  for (int i = 0; i < 1000; ++i) pump.ProcessPendingEvents();
  const auto start = std::chrono::steady_clock::now();
  while (ran < 2 && std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) {
    pump.ProcessPendingEvents();
  }
  EXPECT_EQ(ran, 2);
  EXPECT_LE(
      std::chrono::steady_clock::now() - start,
      std::chrono::nanoseconds(TQtEventPump::kEventsIntervalNs) + std::chrono::milliseconds(50));
  EXPECT_LT(hooks, 100);  // not once per call

  // A wait runs the events that come while it waits.
  QTimer::singleShot(5, [&] { ++ran; });
  pump.Wait(20);
  EXPECT_EQ(ran, 3);
}

}  // namespace
}  // namespace qv
