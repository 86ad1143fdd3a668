#pragma once
// POSIX signals into the Qt event loop: the handler only writes the
// signal's number into a pipe, and the callback runs from the event loop.
#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace qv {

class TSignalWatcher {
 public:
  // Watches `watched` (only one watcher per process); `handler` gets the
  // signal number from the event loop.
  TSignalWatcher(const std::vector<int>& watched, std::function<void(int)> handler);
  ~TSignalWatcher();
  TSignalWatcher(const TSignalWatcher&) = delete;
  TSignalWatcher& operator=(const TSignalWatcher&) = delete;

 private:
  std::vector<int> signals_;
  std::function<void(int)> handler_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace qv
