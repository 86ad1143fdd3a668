#pragma once
// The core's event-loop seams on the Qt event loop: the event pump (pending
// events, and waits that keep events running, timed on the monotonic
// clock), timers over QTimer, detached processes, and the wall-clock change
// notice delivered from the loop.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/event_pump.h"
#include "base/timer.h"
#include "core/main_controller.h"
#include "platform/time_change_watcher.h"

class QSocketNotifier;
class QTimer;

namespace qv {

class TQtEventPump : public IEventPump {
 public:
  // The long loops ask for pending events several times a record; the
  // events run at most this often (a look at every socket and timer costs
  // more the more clients are connected), so nothing waits longer than
  // this for its turn.
  static constexpr std::int64_t kEventsIntervalNs = 1000000;

  // Runs the pending events, unless they ran less than kEventsIntervalNs
  // ago.
  void ProcessPendingEvents() override;
  // Runs events as they come until `ms` milliseconds have passed on the
  // monotonic clock; returns early never.
  void Wait(int ms) override;
  // How deep in nested event processing the thread is now: the pump calls
  // that run plus the event loops nested in the main one (a modal dialog's
  // loop).  0: the main loop itself runs, so the idle handler may run.
  int Depth() const;
  // Runs at every pump call before the events (the status of the broker
  // publisher, for instance).
  void SetBeforeEvents(std::function<void()> hook) { beforeEvents_ = std::move(hook); }

 private:
  int depth_ = 0;
  std::function<void()> beforeEvents_;
  std::chrono::steady_clock::time_point lastEvents_{};
};

class TQtTimer : public ITimer {
 public:
  TQtTimer();
  ~TQtTimer() override;
  void SetInterval(int ms) override;
  int Interval() const override { return interval_; }
  void SetEnabled(bool enabled) override;
  bool Enabled() const override { return enabled_; }
  void SetOnTick(std::function<void()> onTick) override { onTick_ = std::move(onTick); }

 private:
  void Apply();

  std::unique_ptr<QTimer> timer_;
  int interval_ = 1000;
  bool enabled_ = false;
  std::function<void()> onTick_;
};

class TQtTimerFactory : public ITimerFactory {
 public:
  std::unique_ptr<ITimer> CreateTimer() override { return std::make_unique<TQtTimer>(); }
};

// Starts a command line detached (split as a shell would split words,
// without running a shell).
class TQtProcesses : public IProcesses {
 public:
  bool StartDetached(const std::string& commandLine) override;
};

// Calls `onChange` from the event loop whenever the wall clock is set.
class TTimeChangeNotifier {
 public:
  explicit TTimeChangeNotifier(std::function<void()> onChange);
  ~TTimeChangeNotifier();
  TTimeChangeNotifier(const TTimeChangeNotifier&) = delete;
  TTimeChangeNotifier& operator=(const TTimeChangeNotifier&) = delete;
  bool Valid() const { return watcher_.Valid(); }

 private:
  TTimeChangeWatcher watcher_;
  std::function<void()> onChange_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace qv
