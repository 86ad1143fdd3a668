#include "platform/system_clock.h"

#include <chrono>
#include <ctime>

namespace qv {

namespace {

// The local time of one second of the system clock, worked out once: the
// broken-down local time changes once a second, and working it out (time
// zone rules included) costs far more than reading the clock.  Each thread
// keeps its own last second.
struct TLocalSecond {
  std::time_t Secs = -1;
  TLocalDateTime Parts;
  std::int64_t Ms = 0;  // DateTimeMs of Parts
};

const TLocalSecond& LocalSecond(std::time_t secs) {
  thread_local TLocalSecond last;
  if (secs != last.Secs) {
    std::tm parts{};
    localtime_r(&secs, &parts);
    last.Parts = TLocalDateTime{parts.tm_year + 1900,
                                parts.tm_mon + 1,
                                parts.tm_mday,
                                parts.tm_hour,
                                parts.tm_min,
                                parts.tm_sec,
                                0};
    last.Ms = DateTimeMs(last.Parts);
    last.Secs = secs;
  }
  return last;
}

std::int64_t UnixMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

TLocalDateTime SystemClock::LocalNow() const {
  const std::int64_t ms = UnixMs();
  TLocalDateTime t = LocalSecond(static_cast<std::time_t>(ms / 1000)).Parts;
  t.Millisecond = static_cast<int>(ms % 1000);
  return t;
}

double SystemClock::LocalNowValue() const {
  const std::int64_t ms = UnixMs();
  const TLocalSecond& second = LocalSecond(static_cast<std::time_t>(ms / 1000));
  return static_cast<double>(second.Ms + ms % 1000) / static_cast<double>(kMsPerDay);
}

std::int64_t SystemClock::MonotonicMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace qv
