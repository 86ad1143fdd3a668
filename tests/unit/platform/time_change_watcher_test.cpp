#include "platform/time_change_watcher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace qv {
namespace {

TEST(TimeChangeWatcher, QuietWhileTheClockRunsOn) {
  TTimeChangeWatcher watcher;
  ASSERT_TRUE(watcher.Valid());
  EXPECT_GE(watcher.Fd(), 0);
  EXPECT_FALSE(watcher.WaitReadable(50));
  EXPECT_FALSE(watcher.TakeChange());
  EXPECT_FALSE(watcher.TakeChange());
}

// Setting the clock needs the privilege to do so and touches the whole
// machine: run only when asked (QV_TEST_SET_CLOCK=1).
TEST(TimeChangeWatcher, ReportsASetClockOnce) {
  const char* allowed = std::getenv("QV_TEST_SET_CLOCK");
  if (allowed == nullptr || std::string(allowed) != "1") GTEST_SKIP() << "QV_TEST_SET_CLOCK unset";
  TTimeChangeWatcher watcher;
  ASSERT_TRUE(watcher.Valid());
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (::clock_settime(CLOCK_REALTIME, &now) != 0) GTEST_SKIP() << "no right to set the clock";
  EXPECT_TRUE(watcher.WaitReadable(1000));
  EXPECT_TRUE(watcher.TakeChange());
  EXPECT_FALSE(watcher.TakeChange());  // armed again, quiet
}

}  // namespace
}  // namespace qv
