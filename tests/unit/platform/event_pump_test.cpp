// The event pump runs pending events at every call, or, with a minimum
// gap, at most once per gap (the calls in between run none, and the events
// wait for the next call that runs).
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QObject>
#include <chrono>
#include <thread>

#include "platform/qt_event_loop.h"

namespace qv {
namespace {

int argc = 1;
char name[] = "event_pump_test";
char* argv[] = {name, nullptr};

TEST(EventPump, AMinimumGapLetsCallsInBetweenRunNoEvents) {
  QCoreApplication app(argc, argv);
  QObject context;
  int ran = 0;
  const auto post = [&] {
    QMetaObject::invokeMethod(
        &context, [&] { ++ran; }, Qt::QueuedConnection);
  };
  int hooks = 0;

  TQtEventPump every;
  every.SetBeforeEvents([&] { ++hooks; });
  for (int i = 1; i <= 3; ++i) {
    post();
    every.ProcessPendingEvents();
    EXPECT_EQ(ran, i);
  }
  EXPECT_EQ(hooks, 3);

  TQtEventPump gapped;
  gapped.SetMinimumGap(300000);  // 300 ms
  post();
  gapped.ProcessPendingEvents();
  EXPECT_EQ(ran, 4);
  post();
  gapped.ProcessPendingEvents();  // within the gap: nothing runs
  EXPECT_EQ(ran, 4);
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  gapped.ProcessPendingEvents();
  EXPECT_EQ(ran, 5);
}

}  // namespace
}  // namespace qv
