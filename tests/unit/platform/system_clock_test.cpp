#include "platform/system_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>
#include <vector>

namespace qv {
namespace {

// The local time as the C library works it out from the precise clock, in
// milliseconds since 1899-12-30.
std::int64_t LibraryLocalMs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm parts{};
  localtime_r(&now.tv_sec, &parts);
  return DateTimeMs(TLocalDateTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                                   parts.tm_hour, parts.tm_min, parts.tm_sec,
                                   static_cast<int>(now.tv_nsec / 1000000)});
}

std::int64_t ValueMs(double value) {
  return std::llround(value * static_cast<double>(kMsPerDay));
}

// The machine's clock stays within one tick of the coarse clock (at most
// kMaxCoarseMs, plus a millisecond of rounding) of the local time the C
// library gives, also from one second to the next.
TEST(SystemClockTest, FollowsTheLibrarysLocalTimeWithinOneTick) {
  SystemClock clock;
  constexpr std::int64_t kSlack = SystemClock::kMaxCoarseMs + 1;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 2000; ++i) {
      const std::int64_t before = LibraryLocalMs();
      const std::int64_t value = ValueMs(clock.LocalNowValue());
      const std::int64_t broken = DateTimeMs(clock.LocalNow());
      const std::int64_t after = LibraryLocalMs();
      ASSERT_GE(value, before - kSlack);
      ASSERT_LE(value, after);
      ASSERT_GE(broken, before - kSlack);
      ASSERT_LE(broken, after);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
}

// A source whose time and zone the test sets: standard time UTC+1 and
// summer time UTC+2 from `SummerFrom` (unix seconds) on.
class TFakeSource : public ITimeSource {
 public:
  std::int64_t NowMs = 0;
  std::int64_t SummerFrom = 0;
  mutable int OffsetReads = 0;
  std::int64_t UnixMs() const override { return NowMs; }
  std::int64_t ZoneOffset(std::int64_t unixSeconds) const override {
    ++OffsetReads;
    return unixSeconds >= SummerFrom ? 7200 : 3600;
  }
};

std::int64_t UnixMsOf(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  return ((DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 24 + h) * 60 +
          mi) *
             60000 +
         s * 1000 + ms;
}

// Around a change of the zone offset, a jump of the system time back and
// forth and the turn of a day, every read is the source's time plus the
// offset in force, to the millisecond; the offset is read once a minute.
TEST(SystemClockTest, KeepsTheZoneOffsetOnlyWithinItsMinute) {
  TFakeSource source;
  // Summer time begins at 01:00 UTC (02:00 local becomes 03:00).
  source.SummerFrom = UnixMsOf(2026, 3, 29, 1, 0, 0) / 1000;
  SystemClock clock(source);
  struct TCase {
    std::int64_t unixMs;
    TLocalDateTime local;
  };
  const std::vector<TCase> cases = {
      {UnixMsOf(2026, 3, 29, 0, 59, 0), {2026, 3, 29, 1, 59, 0, 0}},
      {UnixMsOf(2026, 3, 29, 0, 59, 59, 999), {2026, 3, 29, 1, 59, 59, 999}},
      {UnixMsOf(2026, 3, 29, 1, 0, 0), {2026, 3, 29, 3, 0, 0, 0}},
      {UnixMsOf(2026, 3, 29, 1, 0, 0, 4), {2026, 3, 29, 3, 0, 0, 4}},
      // The time set back across the change, then forward again.
      {UnixMsOf(2026, 3, 29, 0, 59, 30), {2026, 3, 29, 1, 59, 30, 0}},
      {UnixMsOf(2026, 3, 29, 1, 0, 30), {2026, 3, 29, 3, 0, 30, 0}},
      // The turn of a local day, an hour before UTC's.
      {UnixMsOf(2026, 3, 29, 21, 59, 59, 999), {2026, 3, 29, 23, 59, 59, 999}},
      {UnixMsOf(2026, 3, 29, 22, 0, 0), {2026, 3, 30, 0, 0, 0, 0}},
      // Before 1970.
      {UnixMsOf(1969, 12, 31, 22, 59, 59, 1), {1969, 12, 31, 23, 59, 59, 1}},
  };
  for (const TCase& c : cases) {
    source.NowMs = c.unixMs;
    EXPECT_EQ(clock.LocalNow(), c.local) << c.unixMs;
    EXPECT_EQ(ValueMs(clock.LocalNowValue()), DateTimeMs(c.local)) << c.unixMs;
    EXPECT_EQ(clock.LocalNowValue(), DateTimeValue(c.local)) << c.unixMs;
  }
  // Many reads within one minute read the offset once.
  source.NowMs = UnixMsOf(2026, 6, 1, 12, 0, 0);
  const int reads = source.OffsetReads;
  for (int i = 0; i < 59999; i += 7) {
    source.NowMs = UnixMsOf(2026, 6, 1, 12, 0, 0) + i;
    (void)clock.LocalNowValue();
  }
  EXPECT_EQ(source.OffsetReads, reads + 1);
}

// A source whose time is each thread's own.
class TThreadSource : public ITimeSource {
 public:
  static thread_local std::int64_t NowMs;
  std::int64_t SummerFrom = 0;
  std::int64_t UnixMs() const override { return NowMs; }
  std::int64_t ZoneOffset(std::int64_t unixSeconds) const override {
    return unixSeconds >= SummerFrom ? 7200 : 3600;
  }
};
thread_local std::int64_t TThreadSource::NowMs = 0;

// One clock read by threads whose times lie in different minutes on both
// sides of a change of offset: they keep replacing each other's minute,
// without a lock, and every read is still exact.
TEST(SystemClockTest, ThreadsInDifferentMinutesShareOneClockExactly) {
  TThreadSource source;
  source.SummerFrom = UnixMsOf(2026, 3, 29, 1, 0, 0) / 1000;
  SystemClock clock(source);
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const std::int64_t base = UnixMsOf(2026, 3, 29, 0, 58 + t, 30);
      for (int i = 0; i < 20000; ++i) {
        TThreadSource::NowMs = base + i % 1000;
        const std::int64_t offsetMs =
            TThreadSource::NowMs / 1000 >= source.SummerFrom ? 7200000 : 3600000;
        const std::int64_t expected =
            TThreadSource::NowMs + offsetMs - DaysFromCivil(1899, 12, 30) * kMsPerDay;
        if (DateTimeMs(clock.LocalNow()) != expected) ++wrong[static_cast<std::size_t>(t)];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int w : wrong) EXPECT_EQ(w, 0);
}

}  // namespace
}  // namespace qv
