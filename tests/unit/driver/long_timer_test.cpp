/*
 * Tests the long-interval timer against a fake clock. The fixture builds the timer from a factory
 * timer and the same clock, and every tick records the fake milliseconds passed since the fixture
 * was built. Each test advances the factory and then compares the exact tick times.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/long_timer.h"

namespace qv {
namespace {

class LongTimerTest : public ::testing::Test {
 protected:
  // Declared before timers_, timer_ and start_ because members are built in declaration order and
  // all three use it.
  FakeClock clock_;
  FakeTimerFactory timers_{clock_};
  TLongTimer timer_{timers_.CreateTimer(), clock_};
  std::vector<std::int64_t> ticks_;  // monotonic ms since the start of the test
  std::int64_t start_ = clock_.MonotonicMs();

  void SetUp() override {
    timer_.SetOnTick([this] { ticks_.push_back(clock_.MonotonicMs() - start_); });
  }
};

TEST_F(LongTimerTest, IntervalsBeyondTheIntRangeTickOnceTheWholeIntervalPassed) {
  constexpr std::int64_t kThirtyDays = std::int64_t{30} * 86400 * 1000;  // > 2^31 ms
  timer_.SetInterval(kThirtyDays);
  timer_.SetEnabled(true);
  timers_.Advance(kThirtyDays - 1);
  EXPECT_TRUE(ticks_.empty());
  timers_.Advance(1);
  timers_.Advance(kThirtyDays);
  EXPECT_EQ(ticks_, (std::vector<std::int64_t>{kThirtyDays, 2 * kThirtyDays}));
}

TEST_F(LongTimerTest, ShortIntervalsRepeatAndRestartLikeAnyTimer) {
  timer_.SetInterval(1000);
  timer_.SetEnabled(true);
  timers_.Advance(2500);
  timer_.SetInterval(1000);  // restarts the count at 2500
  timers_.Advance(1500);
  // Disabled at 4000, before the next tick at 4500, so the last 5000 ms add nothing.
  timer_.SetEnabled(false);
  timers_.Advance(5000);
  EXPECT_EQ(ticks_, (std::vector<std::int64_t>{1000, 2000, 3500}));
}

TEST_F(LongTimerTest, ZeroOrNegativeIntervalNeverFires) {
  for (std::int64_t interval : {std::int64_t{0}, std::int64_t{-5}}) {
    timer_.SetInterval(interval);
    timer_.SetEnabled(true);
    timers_.Advance(std::int64_t{100} * 86400 * 1000);
    timer_.SetEnabled(false);
  }
  EXPECT_TRUE(ticks_.empty());
}

TEST_F(LongTimerTest, ATickThatDisablesTheTimerMakesItOneShot) {
  timer_.SetOnTick([this] {
    ticks_.push_back(clock_.MonotonicMs() - start_);
    timer_.SetEnabled(false);
  });
  timer_.SetInterval(std::int64_t{3} << 31);
  timer_.SetEnabled(true);
  // Without the disable inside the tick, the timer would fire at 6442450944 and again at
  // 12884901888, both within the 17179869184 ms advanced.
  timers_.Advance(std::int64_t{4} << 32);
  EXPECT_EQ(ticks_, (std::vector<std::int64_t>{std::int64_t{3} << 31}));
}

}  // namespace
}  // namespace qv
