#include "platform/system_clock.h"

#include <chrono>
#include <ctime>

namespace qv {

TLocalDateTime SystemClock::LocalNow() const {
  const auto now = std::chrono::system_clock::now();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  // The broken-down local time changes once a second, and working it out
  // (time zone rules included) costs far more than reading the clock: each
  // thread keeps the last second's parts.
  thread_local std::time_t lastSecs = -1;
  thread_local std::tm lastParts{};
  if (secs != lastSecs) {
    std::tm parts{};
    localtime_r(&secs, &parts);
    lastParts = parts;
    lastSecs = secs;
  }
  const std::tm& parts = lastParts;
  return TLocalDateTime{
      parts.tm_year + 1900, parts.tm_mon + 1,           parts.tm_mday, parts.tm_hour, parts.tm_min,
      parts.tm_sec,         static_cast<int>(ms % 1000)};
}

std::int64_t SystemClock::MonotonicMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace qv
