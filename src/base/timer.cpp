/*
 * Fake timers for tests on a FakeClock. Each TFakeTimer adds itself to the TState it shares with
 * its factory and removes itself when destroyed; the shared pointer keeps that state alive
 * whichever side goes first, and the factory's destructor clears Clock so a later Start counts
 * from 0. Advance repeatedly picks the earliest armed timer due by the target, ties going to the
 * lower serial, moves the clock to its due time and runs its tick.
 */
#include "base/timer.h"

#include <algorithm>
#include <utility>

namespace qv {
namespace {

class TFakeTimer;

}  // namespace

struct FakeTimerFactory::TState {
  FakeClock* Clock = nullptr;  // null once the factory is gone
  std::vector<TFakeTimer*> Timers;
  std::uint64_t NextSerial = 0;
};

namespace {

class TFakeTimer : public ITimer {
 public:
  explicit TFakeTimer(std::shared_ptr<FakeTimerFactory::TState> state)
      : state_(std::move(state)), serial_(state_->NextSerial++) {
    state_->Timers.push_back(this);
  }
  ~TFakeTimer() override {
    auto& timers = state_->Timers;
    timers.erase(std::remove(timers.begin(), timers.end(), this), timers.end());
  }
  TFakeTimer(const TFakeTimer&) = delete;
  TFakeTimer& operator=(const TFakeTimer&) = delete;

  void SetInterval(int ms) override {
    interval_ = ms;
    if (enabled_) Start();
  }
  int Interval() const override { return interval_; }
  void SetEnabled(bool enabled) override {
    // Enabling an already enabled timer does not restart its count; Restart disables first for
    // that reason.
    if (enabled == enabled_) return;
    enabled_ = enabled;
    if (enabled_) Start();
  }
  bool Enabled() const override { return enabled_; }
  void SetOnTick(std::function<void()> onTick) override { onTick_ = std::move(onTick); }

  bool Armed() const { return enabled_ && interval_ > 0; }
  std::int64_t Due() const { return due_; }
  std::uint64_t Serial() const { return serial_; }
  // Takes the next due time and hands back the callback to run.
  std::function<void()> Fire(std::int64_t now) {
    // One tick per call even when several intervals passed: interval 100, due 100 and now 350 give
    // 200, then 450.
    due_ += interval_;
    if (due_ <= now) due_ = now + interval_;
    return onTick_;
  }

 private:
  void Start() { due_ = (state_->Clock != nullptr ? state_->Clock->MonotonicMs() : 0) + interval_; }

  std::shared_ptr<FakeTimerFactory::TState> state_;
  std::uint64_t serial_;
  int interval_ = 1000;
  bool enabled_ = false;
  std::int64_t due_ = 0;
  std::function<void()> onTick_;
};

}  // namespace

FakeTimerFactory::FakeTimerFactory(FakeClock& clock)
    : clock_(clock), state_(std::make_shared<TState>()) {
  state_->Clock = &clock_;
}

FakeTimerFactory::~FakeTimerFactory() {
  state_->Clock = nullptr;
}

std::unique_ptr<ITimer> FakeTimerFactory::CreateTimer() {
  return std::make_unique<TFakeTimer>(state_);
}

void FakeTimerFactory::Advance(std::int64_t ms) {
  const std::int64_t target = clock_.MonotonicMs() + std::max<std::int64_t>(ms, 0);
  while (true) {
    TFakeTimer* next = nullptr;
    // The list is scanned afresh on each pass, because a tick may add or remove timers.
    for (TFakeTimer* t : state_->Timers) {
      if (!t->Armed() || t->Due() > target) continue;
      if (next == nullptr || t->Due() < next->Due() ||
          (t->Due() == next->Due() && t->Serial() < next->Serial())) {
        next = t;
      }
    }
    if (next == nullptr) break;
    const std::int64_t now = clock_.MonotonicMs();
    if (next->Due() > now) clock_.Advance(next->Due() - now);
    // The callback is copied out first: the tick may destroy its own timer.
    const std::function<void()> onTick = next->Fire(clock_.MonotonicMs());
    if (onTick) onTick();
  }
  const std::int64_t now = clock_.MonotonicMs();
  // Moves the clock the rest of the way when no timer was due at the target itself.
  if (now < target) clock_.Advance(target - now);
}

int FakeTimerFactory::TimerCount() const {
  return static_cast<int>(state_->Timers.size());
}

int FakeTimerFactory::EnabledCount() const {
  return static_cast<int>(std::count_if(state_->Timers.begin(), state_->Timers.end(),
                                        [](const TFakeTimer* t) { return t->Enabled(); }));
}

}  // namespace qv
