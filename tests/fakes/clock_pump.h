#pragma once
// An event pump for tests whose waiting moves a fake clock, as the real
// event loop lets time pass; it counts the waits.
#include "base/clock.h"
#include "base/event_pump.h"

namespace qv {

struct TClockPump : IEventPump {
  explicit TClockPump(FakeClock& c) : clock(c) {}
  void ProcessPendingEvents() override {}
  void Wait(int ms) override {
    clock.Advance(ms);
    ++waits;
  }
  FakeClock& clock;
  int waits = 0;
};

}  // namespace qv
