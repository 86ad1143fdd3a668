#include "platform/system_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

namespace qv {
namespace {

// The local time as the C library works it out, as a date-time value.
double LibraryLocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  return DateTimeValue(TLocalDateTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                                      parts.tm_hour, parts.tm_min, parts.tm_sec, 0});
}

// The clock keeps each second's local time: it must still move on with the
// system time from one second to the next.
TEST(SystemClockTest, LocalNowFollowsTheSystemTimeAcrossSeconds) {
  SystemClock clock;
  constexpr double kTwoSeconds = 2.0 / 86400.0;
  const double first = DateTimeValue(clock.LocalNow());
  EXPECT_LT(std::fabs(first - LibraryLocalNow()), kTwoSeconds);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const double second = DateTimeValue(clock.LocalNow());
  EXPECT_LT(std::fabs(second - LibraryLocalNow()), kTwoSeconds);
  EXPECT_GE(second - first, 1.0 / 86400.0);
}

TEST(SystemClockTest, LocalNowValueAgreesWithLocalNow) {
  SystemClock clock;
  for (int i = 0; i < 1000; ++i) {
    const double before = DateTimeValue(clock.LocalNow());
    const double value = clock.LocalNowValue();
    const double after = DateTimeValue(clock.LocalNow());
    ASSERT_LE(before, value);
    ASSERT_LE(value, after);
  }
}

}  // namespace
}  // namespace qv
