/*
 * Implements SystemClock on a time source that is either one passed in or the machine, which is
 * built once on first use. LocalMs adds the zone offset, kept per UTC minute in one atomic word,
 * and moves the origin to 1899-12-30 local time. LocalNow splits that count into calendar fields,
 * and LocalNowValue turns it into fractional days. MonotonicMs reads the steady clock and ignores
 * the source.
 */
#include "platform/system_clock.h"

#include <time.h>

#include <chrono>
#include <ctime>

#include "platform/local_zone.h"

namespace qv {

namespace {

// The machine's clock: the coarse real-time clock when it is fine enough.
class TMachineTime final : public ITimeSource {
 public:
  // The coarse clock is used only if clock_getres succeeds and reports a tick under one second of
  // at most kMaxCoarseMs ms: a 4 ms tick (4000000 ns) passes, a 20 ms tick does not.
  TMachineTime() {
    timespec resolution{};
    coarse_ = clock_getres(CLOCK_REALTIME_COARSE, &resolution) == 0 && resolution.tv_sec == 0 &&
              resolution.tv_nsec <= SystemClock::kMaxCoarseMs * 1000000;
  }
  std::int64_t UnixMs() const override {
    timespec now{};
    clock_gettime(coarse_ ? CLOCK_REALTIME_COARSE : CLOCK_REALTIME, &now);
    // tv_nsec is below one second, so the division truncates it to whole milliseconds.
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  }
  std::int64_t ZoneOffset(std::int64_t unixSeconds) const override {
    return LocalZoneOffsetAt(unixSeconds);
  }
  bool Coarse() const { return coarse_; }

 private:
  bool coarse_ = false;
};

const TMachineTime& Machine() {
  // Function-local static: the resolution test runs once, on the first call from any thread.
  static const TMachineTime machine;
  return machine;
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  // Rounds toward minus infinity, not toward zero: FloorDiv(-1, 60000) is 0 - 1 = -1, so the last
  // millisecond before 1970 falls in minute -1, not minute 0.
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// 1899-12-30, the day 0 of date-time values, in days from 1970-01-01, and
// 1970-01-01 00:00 in milliseconds from it.
const std::int64_t kDay0 = DaysFromCivil(1899, 12, 30);
// 1899 lies before 1970, so kDay0 is negative and this epoch offset is positive.
const std::int64_t kUnixEpochMs = -kDay0 * kMsPerDay;

}  // namespace

SystemClock::SystemClock() : source_(nullptr) {}

SystemClock::SystemClock(const ITimeSource& source) : source_(&source) {}

bool SystemClock::UsesCoarseClock() {
  return Machine().Coarse();
}

std::int64_t SystemClock::LocalMs() const {
  const ITimeSource& source = source_ != nullptr ? *source_ : Machine();
  const std::int64_t unixMs = source.UnixMs();
  const std::int64_t minute = FloorDiv(unixMs, 60000);
  const std::uint64_t kept = minute_.load(std::memory_order_relaxed);
  std::int64_t offset = 0;
  // A hit needs the high word to match the low 32 bits of this minute; a miss looks the offset up
  // again and overwrites the word.
  if (kept != kNoMinute &&
      static_cast<std::uint32_t>(kept >> 32) == static_cast<std::uint32_t>(minute)) {
    // The low word is read back as signed, so negative offsets such as -3600 west of UTC survive
    // the round trip.
    offset = static_cast<std::int32_t>(static_cast<std::uint32_t>(kept));
  } else {
    // The offset is taken at the start of the minute. Relaxed order is enough because minute and
    // offset change together in one word.
    offset = source.ZoneOffset(minute * 60);
    minute_.store((static_cast<std::uint64_t>(static_cast<std::uint32_t>(minute)) << 32) |
                      static_cast<std::uint32_t>(static_cast<std::int32_t>(offset)),
                  std::memory_order_relaxed);
  }
  // For example, unixMs 0 with an offset of 3600 gives 01:00 on 1970-01-01, counted in ms from
  // 1899-12-30.
  return unixMs + offset * 1000 + kUnixEpochMs;
}

TLocalDateTime SystemClock::LocalNow() const {
  const std::int64_t ms = LocalMs();
  // Floor division keeps rest in [0, kMsPerDay) even before the 1899 origin.
  const std::int64_t days = FloorDiv(ms, kMsPerDay);
  std::int64_t rest = ms - days * kMsPerDay;
  TLocalDateTime t;
  CivilFromDays(days + kDay0, t.Year, t.Month, t.Day);
  t.Hour = static_cast<int>(rest / 3600000);
  rest %= 3600000;
  t.Minute = static_cast<int>(rest / 60000);
  rest %= 60000;
  t.Second = static_cast<int>(rest / 1000);
  t.Millisecond = static_cast<int>(rest % 1000);
  return t;
}

double SystemClock::LocalNowValue() const {
  // For example, 1899-12-31 12:00 gives 1.5.
  return static_cast<double>(LocalMs()) / static_cast<double>(kMsPerDay);
}

std::int64_t SystemClock::MonotonicMs() const {
  // Setting the wall clock does not move this value, and the injected source is not consulted.
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace qv
