#pragma once
// The timer seam: the main window's timers (interval, enabled, tick).  The
// desktop program and the service run real timers on their event loop; the
// tests run FakeTimerFactory, whose timers fire as its FakeClock is advanced.
//
// A timer repeats every `Interval` milliseconds while it is enabled.
// Enabling a disabled timer starts a fresh count; stopping and starting it
// again therefore restarts the full interval.  Changing the interval of an
// enabled timer also restarts the count.  A timer whose interval is zero or
// less never fires.  A one-shot timer is one whose tick disables it.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/clock.h"

namespace qv {

class ITimer {
 public:
  virtual ~ITimer() = default;
  virtual void SetInterval(int ms) = 0;
  virtual int Interval() const = 0;
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool Enabled() const = 0;
  // The callback that runs on every tick (replaces the previous one).
  virtual void SetOnTick(std::function<void()> onTick) = 0;
  // Stops and starts the timer: the full interval counts again.
  void Restart() {
    SetEnabled(false);
    SetEnabled(true);
  }
};

class ITimerFactory {
 public:
  virtual ~ITimerFactory() = default;
  // A new timer, disabled, with interval 1000 ms and no callback.
  virtual std::unique_ptr<ITimer> CreateTimer() = 0;
};

// Timers on a FakeClock.  Advance(ms) moves the clock forward and fires every
// timer that falls due on the way, in time order (timers due at the same
// moment fire in the order they were created), moving the clock to each due
// time before its tick runs, so a tick sees the time it was due at.  Ticks may
// enable, disable, create or destroy timers, and may call Advance themselves.
// Timers and factory may be destroyed in any order.
class FakeTimerFactory : public ITimerFactory {
 public:
  explicit FakeTimerFactory(FakeClock& clock);
  ~FakeTimerFactory() override;
  FakeTimerFactory(const FakeTimerFactory&) = delete;
  FakeTimerFactory& operator=(const FakeTimerFactory&) = delete;

  std::unique_ptr<ITimer> CreateTimer() override;
  // Moves the clock `ms` milliseconds forward, firing the due timers.
  void Advance(std::int64_t ms);
  // Fires the timers due now without moving the clock.
  void FireDue() { Advance(0); }
  FakeClock& Clock() { return clock_; }
  // How many timers exist and how many of them are enabled.
  int TimerCount() const;
  int EnabledCount() const;

  struct TState;

 private:
  FakeClock& clock_;
  std::shared_ptr<TState> state_;
};

}  // namespace qv
