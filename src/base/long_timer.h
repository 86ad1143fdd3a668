#pragma once
// A timer whose interval may be longer than the int milliseconds an ITimer
// holds (about 24.8 days): a decode interval of a month or a year, or the
// first tick of a grid whose base time lies far ahead.  It runs the ITimer
// in steps of at most kMaxStepMs and ticks once the whole interval has
// passed on the monotonic clock, so a change of the wall clock can neither
// hurry nor hold it.  Otherwise it behaves as an ITimer: it repeats every
// interval while enabled (counted from the previous tick), enabling it or
// changing its interval restarts the count, an interval of zero or less
// never fires, and a tick that disables it makes it a one-shot.
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>

#include "base/clock.h"
#include "base/timer.h"

namespace qv {

class TLongTimer {
 public:
  // The longest step handed to the underlying timer.
  static constexpr std::int64_t kMaxStepMs = std::numeric_limits<int>::max();

  // The timer comes disabled, with interval 1000 ms and no callback.
  TLongTimer(std::unique_ptr<ITimer> timer, const IClock& clock);
  TLongTimer(const TLongTimer&) = delete;
  TLongTimer& operator=(const TLongTimer&) = delete;

  void SetInterval(std::int64_t ms);
  std::int64_t Interval() const { return interval_; }
  void SetEnabled(bool enabled);
  bool Enabled() const { return timer_->Enabled(); }
  // The callback that runs on every tick (replaces the previous one).
  void SetOnTick(std::function<void()> onTick) { onTick_ = std::move(onTick); }

 private:
  // Starts a fresh count of the whole interval from now.
  void Arm();
  void SetStep(std::int64_t ms);
  void Tick();

  std::unique_ptr<ITimer> timer_;
  const IClock& clock_;
  std::int64_t interval_ = 1000;
  std::int64_t dueMs_ = 0;  // monotonic time of the next tick
  std::function<void()> onTick_;
};

}  // namespace qv
