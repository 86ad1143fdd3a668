#pragma once
// The clock seam: local wall-clock date-time and a monotonic millisecond
// counter.  Core code never reads the system clock directly, so every
// time-dependent behaviour runs in tests on a FakeClock.
#include <cstdint>

namespace qv {

// A broken-down local date-time (no time zone, no daylight-saving flag).
struct TLocalDateTime {
  int Year = 1984;
  int Month = 12;
  int Day = 31;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Millisecond = 0;
  friend bool operator==(const TLocalDateTime&, const TLocalDateTime&) = default;
};

class IClock {
 public:
  virtual ~IClock() = default;
  // The local wall-clock date and time now.
  virtual TLocalDateTime LocalNow() const = 0;
  // Milliseconds on a counter that never jumps (start value arbitrary).
  virtual std::int64_t MonotonicMs() const = 0;
  // The local date and time now as a date-time value: the same as
  // DateTimeValue(LocalNow()), which clocks may work out faster.
  virtual double LocalNowValue() const;
};

// Days since 1899-12-30 00:00 of a local date-time: the calendar date-time
// value that item time stamps carry.
double DateTimeValue(const TLocalDateTime& t);
// Milliseconds since 1899-12-30 00:00 of a local date-time; a date-time
// value is this divided by the milliseconds of a day.
std::int64_t DateTimeMs(const TLocalDateTime& t);
inline constexpr std::int64_t kMsPerDay = 86400000;
// The inverse: a calendar date-time value as a broken-down date-time,
// rounded to the nearest millisecond.
TLocalDateTime FromDateTimeValue(double value);

// Days from 1970-01-01 of a proleptic Gregorian date, and the inverse.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d);
void CivilFromDays(std::int64_t z, int& y, int& m, int& d);

// A clock for tests: stands still until Advance() moves both the wall clock
// and the monotonic counter.
class FakeClock : public IClock {
 public:
  explicit FakeClock(TLocalDateTime start = {2006, 3, 7, 14, 5, 0, 0});
  TLocalDateTime LocalNow() const override;
  std::int64_t MonotonicMs() const override { return monotonicMs_; }
  double LocalNowValue() const override;
  void Advance(std::int64_t ms);
  // Moves the wall clock only (the user changed the system time).
  void SetLocalNow(const TLocalDateTime& t);

 private:
  double wallMs_;  // milliseconds since 1899-12-30 00:00
  std::int64_t monotonicMs_ = 1000;
};

}  // namespace qv
