#include "base/long_timer.h"

#include <algorithm>
#include <utility>

namespace qv {

TLongTimer::TLongTimer(std::unique_ptr<ITimer> timer, const IClock& clock)
    : timer_(std::move(timer)), clock_(clock) {
  timer_->SetEnabled(false);
  timer_->SetOnTick([this] { Tick(); });
  SetStep(interval_);
}

void TLongTimer::SetInterval(std::int64_t ms) {
  interval_ = ms;
  if (timer_->Enabled()) {
    Arm();
  } else {
    SetStep(ms);
  }
}

void TLongTimer::SetEnabled(bool enabled) {
  if (enabled == timer_->Enabled()) return;
  if (enabled) {
    Arm();
    timer_->SetEnabled(true);
  } else {
    timer_->SetEnabled(false);
  }
}

void TLongTimer::Arm() {
  dueMs_ = clock_.MonotonicMs() + interval_;
  SetStep(interval_);
  // A step equal to the old one does not restart an enabled timer.
  if (timer_->Enabled()) timer_->Restart();
}

void TLongTimer::SetStep(std::int64_t ms) {
  const int step = static_cast<int>(std::clamp<std::int64_t>(ms, 0, kMaxStepMs));
  if (timer_->Interval() != step) timer_->SetInterval(step);
}

void TLongTimer::Tick() {
  const std::int64_t now = clock_.MonotonicMs();
  if (now < dueMs_) {
    // An intermediate step of a long interval (or a tick a little early).
    SetStep(dueMs_ - now);
    return;
  }
  dueMs_ = now + interval_;
  SetStep(interval_);
  // The callback is copied first: it may replace itself.
  const std::function<void()> onTick = onTick_;
  if (onTick) onTick();
}

}  // namespace qv
