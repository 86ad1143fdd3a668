#include "base/timer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

class FakeTimerTest : public ::testing::Test {
 protected:
  // Milliseconds since the test began, as the timers see it.
  std::int64_t Now() const { return clock.MonotonicMs() - start; }
  std::unique_ptr<ITimer> Make(const std::string& name, int interval) {
    auto timer = factory.CreateTimer();
    timer->SetInterval(interval);
    timer->SetOnTick([this, name] { fired.push_back(name + "@" + std::to_string(Now())); });
    return timer;
  }

  FakeClock clock;
  FakeTimerFactory factory{clock};
  std::int64_t start = clock.MonotonicMs();
  std::vector<std::string> fired;
};

TEST_F(FakeTimerTest, DueTimersFireInTimeOrderWithTheClockAtTheirDueTime) {
  auto a = Make("a", 300);
  auto b = Make("b", 200);
  auto c = Make("c", 200);  // same due time as b: fires after b, its elder
  auto off = Make("off", 100);
  auto zero = Make("zero", 0);
  a->SetEnabled(true);
  b->SetEnabled(true);
  c->SetEnabled(true);
  zero->SetEnabled(true);
  factory.Advance(650);
  EXPECT_EQ(fired, (std::vector<std::string>{"b@200", "c@200", "a@300", "b@400", "c@400", "a@600",
                                             "b@600", "c@600"}));
  EXPECT_EQ(Now(), 650);
  EXPECT_EQ(factory.TimerCount(), 5);
  EXPECT_EQ(factory.EnabledCount(), 4);
}

TEST_F(FakeTimerTest, RestartAndIntervalChangeStartAFreshCount) {
  auto t = Make("t", 1000);
  t->SetEnabled(true);
  factory.Advance(900);
  t->Restart();         // the full interval counts again from 900
  t->SetEnabled(true);  // enabling an enabled timer changes nothing
  factory.Advance(900);
  EXPECT_TRUE(fired.empty());
  factory.Advance(100);
  EXPECT_EQ(fired, std::vector<std::string>{"t@1900"});
  factory.Advance(500);
  t->SetInterval(300);  // restarts at 2400
  factory.Advance(300);
  EXPECT_EQ(fired, (std::vector<std::string>{"t@1900", "t@2700"}));
  t->SetEnabled(false);
  factory.Advance(10000);
  EXPECT_EQ(fired.size(), 2u);
}

TEST_F(FakeTimerTest, TicksMayStopRestartOrDestroyTimers) {
  auto oneShot = Make("once", 100);
  oneShot->SetOnTick([&] {
    fired.push_back("once@" + std::to_string(Now()));
    oneShot->SetEnabled(false);
  });
  std::unique_ptr<ITimer> doomed = Make("doomed", 50);
  doomed->SetOnTick([&] {
    fired.push_back("doomed@" + std::to_string(Now()));
    doomed.reset();  // destroys the timer from inside its own tick
  });
  auto other = Make("other", 120);
  auto restarter = Make("restarter", 60);
  restarter->SetOnTick([&] {
    fired.push_back("restarter@" + std::to_string(Now()));
    other->Restart();  // keeps "other" from ever coming due
  });
  oneShot->SetEnabled(true);
  doomed->SetEnabled(true);
  other->SetEnabled(true);
  restarter->SetEnabled(true);
  factory.Advance(250);
  EXPECT_EQ(fired, (std::vector<std::string>{"doomed@50", "restarter@60", "once@100",
                                             "restarter@120", "restarter@180", "restarter@240"}));
  EXPECT_EQ(doomed, nullptr);
  EXPECT_EQ(factory.TimerCount(), 3);
}

TEST_F(FakeTimerTest, NestedAdvanceFromATickKeepsTheClockMovingForward) {
  auto waiter = Make("waiter", 100);
  auto inner = Make("inner", 30);
  waiter->SetOnTick([&] {
    waiter->SetEnabled(false);
    fired.push_back("waiter@" + std::to_string(Now()));
    factory.Advance(70);  // a modal wait inside a tick
  });
  waiter->SetEnabled(true);
  inner->SetEnabled(true);
  factory.Advance(200);
  // The nested wait uses up 70 of the outer 200 ms; the other timers keep firing in it.
  EXPECT_EQ(fired, (std::vector<std::string>{"inner@30", "inner@60", "inner@90", "waiter@100",
                                             "inner@120", "inner@150", "inner@180"}));
  EXPECT_EQ(Now(), 200);
}

TEST(FakeTimerFactory, TimersOutliveTheirFactorySafely) {
  FakeClock clock;
  std::unique_ptr<ITimer> timer;
  {
    FakeTimerFactory factory(clock);
    timer = factory.CreateTimer();
    timer->SetEnabled(true);
  }
  timer->SetInterval(5);
  timer->SetEnabled(false);
  EXPECT_FALSE(timer->Enabled());
}

}  // namespace
}  // namespace qv
