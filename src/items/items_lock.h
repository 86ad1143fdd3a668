#pragma once
// The guard of the item databases' locks (each database's and the
// registry's).  It counts the locks the calling thread holds, so that a
// database knows when it may wait for the operator: a thread that holds
// none of them never keeps another thread, or the main window, out of a
// database while it waits.
#include <mutex>

namespace qv {

class TItemsLock {
 public:
  explicit TItemsLock(std::recursive_mutex& mutex) : mutex_(mutex) {
    mutex_.lock();
    ++Depth();
  }
  ~TItemsLock() {
    --Depth();
    mutex_.unlock();
  }
  TItemsLock(const TItemsLock&) = delete;
  TItemsLock& operator=(const TItemsLock&) = delete;

  // Whether the calling thread holds a database's or the registry's lock.
  static bool HeldByThisThread() { return Depth() > 0; }

 private:
  static int& Depth() {
    thread_local int depth = 0;
    return depth;
  }
  std::recursive_mutex& mutex_;
};

}  // namespace qv
