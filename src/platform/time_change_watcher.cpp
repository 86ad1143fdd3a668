#include "platform/time_change_watcher.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace qv {

TTimeChangeWatcher::TTimeChangeWatcher() {
  fd_ = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd_ >= 0 && !Arm()) {
    ::close(fd_);
    fd_ = -1;
  }
}

TTimeChangeWatcher::~TTimeChangeWatcher() {
  if (fd_ >= 0) ::close(fd_);
}

bool TTimeChangeWatcher::Arm() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  itimerspec spec{};
  // About a century ahead: it never expires, it is only ever cancelled.
  spec.it_value.tv_sec = now.tv_sec + std::time_t{100} * 365 * 86400;
  return ::timerfd_settime(fd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr) == 0;
}

bool TTimeChangeWatcher::TakeChange() {
  if (fd_ < 0) return false;
  std::uint64_t expirations = 0;
  const ssize_t got = ::read(fd_, &expirations, sizeof expirations);
  if (got < 0 && errno == ECANCELED) {
    Arm();
    return true;
  }
  // Nothing pending (EAGAIN), or the far expiry itself: arm again.
  if (got >= 0) Arm();
  return false;
}

bool TTimeChangeWatcher::WaitReadable(int timeoutMs) const {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLIN) != 0;
}

}  // namespace qv
