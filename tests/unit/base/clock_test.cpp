/*
 * Tests the conversion between a broken-down local time and a real day count whose zero is
 * 12/30/1899 midnight and whose fraction is the time of day. They also test the fake clock, whose
 * Advance moves local time and a monotonic millisecond counter together while SetLocalNow sets
 * local time alone.
 */
#include "base/clock.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(DateTimeValue, KnownDates) {
  struct Case {
    TLocalDateTime t;
    double value;
  };
  // Worked values: 1900-01-01 noon is two whole days after the zero plus half a day, so 2.5, and
  // 2000-02-29 06:00 ends in a quarter day.
  const Case cases[] = {
      {{1899, 12, 30, 0, 0, 0, 0}, 0.0},     {{1899, 12, 29, 0, 0, 0, 0}, -1.0},
      {{1900, 1, 1, 12, 0, 0, 0}, 2.5},      {{1984, 12, 31, 0, 0, 0, 0}, 31047.0},
      {{2000, 2, 29, 6, 0, 0, 0}, 36585.25},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(DateTimeValue(c.t), c.value) << c.t.Year << "-" << c.t.Month;
    EXPECT_EQ(FromDateTimeValue(c.value), c.t);
  }
}

TEST(FakeClock, AdvanceMovesBothCountersAndCrossesMidnight) {
  FakeClock clock({2006, 12, 31, 23, 59, 59, 500});
  const auto start = clock.MonotonicMs();
  clock.Advance(600);
  EXPECT_EQ(clock.LocalNow(), (TLocalDateTime{2007, 1, 1, 0, 0, 0, 100}));
  EXPECT_EQ(clock.MonotonicMs() - start, 600);
  clock.SetLocalNow({2001, 1, 1, 0, 0, 0, 0});
  EXPECT_EQ(clock.MonotonicMs() - start, 600);
}

// The fast date-time value of the fake clock is exactly the value of its
// broken-down time, before 1899 and after, across days and leap days.
TEST(FakeClock, LocalNowValueIsTheValueOfLocalNow) {
  const TLocalDateTime starts[] = {{1899, 12, 29, 23, 59, 59, 999},
                                   {1899, 12, 30, 0, 0, 0, 0},
                                   {2000, 2, 28, 23, 0, 0, 1},
                                   {2006, 3, 7, 14, 5, 0, 0},
                                   {2099, 12, 31, 23, 59, 59, 999}};
  for (const TLocalDateTime& start : starts) {
    FakeClock clock(start);
    for (int step = 0; step < 50; ++step) {
      ASSERT_EQ(clock.LocalNowValue(), DateTimeValue(clock.LocalNow())) << start.Year;
      // Each step is just under an hour longer than the last, so the 50 advances add up to about
      // 51 days and cross midnights, month ends, a year end and the leap day.
      clock.Advance(step * 3'599'999LL);
    }
  }
}

}  // namespace
}  // namespace qv
