#include "platform/system_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "platform/local_zone.h"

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

// The zone bias follows the C library's zone rules, daylight time included.
TEST(LocalZoneTest, BiasFollowsTheZoneRules) {
  const char* saved = std::getenv("TZ");
  const std::string before = saved ? saved : "";
  const struct {
    const char* tz;
    std::int32_t standard, daylight;
  } cases[] = {{"UTC0", 0, 0},
               {"EST5", 18000, 18000},
               {"IST-5:30", -19800, -19800},
               {"EST5EDT,M3.2.0,M11.1.0", 18000, 14400}};
  for (const auto& c : cases) {
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    EXPECT_EQ(LocalZoneBiasSeconds(), parts.tm_isdst > 0 ? c.daylight : c.standard) << c.tz;
  }
  if (saved) {
    ::setenv("TZ", before.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace
}  // namespace qv
