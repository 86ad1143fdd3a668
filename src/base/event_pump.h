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
  // False for a pump whose ProcessPendingEvents runs nothing that reads or
  // writes items or waits (a command-line tool's), so that a writer may
  // keep its batch of item changes open across it.
  virtual bool RunsEvents() const { return true; }
};

// An event pump with nothing to run: for command-line tools and tests.
class NullEventPump : public IEventPump {
 public:
  void ProcessPendingEvents() override {}
  void Wait(int /*ms*/) override {}
  bool RunsEvents() const override { return false; }
};

}  // namespace qv
