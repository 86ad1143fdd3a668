#pragma once
// The event-pump seam: long loops let the user interface (and the requests
// that arrive through it) run between their steps.
namespace qv {

class IEventPump {
 public:
  virtual ~IEventPump() = default;
  // Runs the events that are pending now, then returns.
  virtual void ProcessPendingEvents() = 0;
  // Waits about `ms` milliseconds while events keep running.
  virtual void Wait(int ms) = 0;
};

// An event pump with nothing to run: for command-line tools and tests.
class NullEventPump : public IEventPump {
 public:
  void ProcessPendingEvents() override {}
  void Wait(int /*ms*/) override {}
};

}  // namespace qv
