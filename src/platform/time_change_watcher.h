#pragma once
// Notices when the wall clock is set (by the operator, by a time service
// stepping it): a timer descriptor armed on the real-time clock far in the
// future with TFD_TIMER_CANCEL_ON_SET, which the kernel cancels, making the
// descriptor readable, whenever the clock is set.  The event loop watches
// Fd() and calls TakeChange() when it becomes readable; the decode driver
// then re-arms its grid.  Gradual adjustments (slewing) are not reported.
namespace qv {

class TTimeChangeWatcher {
 public:
  TTimeChangeWatcher();
  ~TTimeChangeWatcher();
  TTimeChangeWatcher(const TTimeChangeWatcher&) = delete;
  TTimeChangeWatcher& operator=(const TTimeChangeWatcher&) = delete;

  // False when the descriptor could not be made (nothing is reported then).
  bool Valid() const { return fd_ >= 0; }
  // The descriptor to watch for reading; -1 when not valid.
  int Fd() const { return fd_; }
  // True when the clock was set since the last call; arms the watch again.
  // Never blocks.
  bool TakeChange();
  // Waits up to `timeoutMs` for a change; TakeChange() then tells.
  bool WaitReadable(int timeoutMs) const;

 private:
  bool Arm();

  int fd_ = -1;
};

}  // namespace qv
