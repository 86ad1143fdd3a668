#pragma once
// The machine's own clock behind the IClock seam.
#include <atomic>
#include <cstdint>

#include "base/clock.h"

namespace qv {

// Where SystemClock reads the time and the time zone: the machine itself
// unless a test puts a fake in.
class ITimeSource {
 public:
  virtual ~ITimeSource() = default;
  // Milliseconds since 1970-01-01 00:00 UTC.
  virtual std::int64_t UnixMs() const = 0;
  // Seconds that local time is ahead of UTC at that second.
  virtual std::int64_t ZoneOffset(std::int64_t unixSeconds) const = 0;
};

// The local wall-clock time, read for every value the item database stores,
// so reading it is made cheap:
// - the time comes from the kernel's coarse real-time clock (no hardware
//   read) when that clock ticks at least every kMaxCoarseMs milliseconds,
//   else from the precise one;
// - the zone offset (daylight saving included) is worked out once per
//   minute of UTC and kept for that minute: offsets change only at whole
//   minutes, and a jump of the system time lands in another minute, so the
//   next read works the offset out again.
// So the local time returned lags the precise local time by less than one
// tick of the coarse clock, and follows zone changes from the first read
// of the minute in which they happen.
class SystemClock : public IClock {
 public:
  static constexpr std::int64_t kMaxCoarseMs = 10;

  // The machine's time and zone.
  SystemClock();
  // Time and zone from `source`, which must outlive the clock.
  explicit SystemClock(const ITimeSource& source);

  TLocalDateTime LocalNow() const override;
  std::int64_t MonotonicMs() const override;
  double LocalNowValue() const override;

  // Whether the machine's coarse clock serves as the time source.
  static bool UsesCoarseClock();

 private:
  // Milliseconds since 1899-12-30 00:00 local time, now.
  std::int64_t LocalMs() const;

  const ITimeSource* source_;  // nullptr: the machine
  // The minute of UTC (unix seconds / 60) whose zone offset is kept, in
  // the high 32 bits, and the offset in seconds in the low 32; one word,
  // so that threads read and replace it without a lock.  Empty at first.
  mutable std::atomic<std::uint64_t> minute_{kNoMinute};
  static constexpr std::uint64_t kNoMinute = ~std::uint64_t{0};
};

}  // namespace qv
