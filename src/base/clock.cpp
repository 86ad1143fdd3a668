/*
 * Converts between broken-down local date-times and the day-fraction value counted from
 * 1899-12-30, using day counts from 1970-01-01 as the common ground. FakeClock keeps its wall time
 * as milliseconds from that epoch and its monotonic counter separately, so SetLocalNow can move
 * the first without the second.
 */
#include "base/clock.h"

#include <cmath>

namespace qv {

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as months of the previous year, so a year runs from March to
  // February and any leap day falls at its end.
  y -= m <= 2 ? 1 : 0;
  // Subtracting 399 before dividing makes the division round down for negative years.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0));
}

namespace {

// Negative, since this epoch lies before 1970-01-01.
const std::int64_t kEpoch1899 = DaysFromCivil(1899, 12, 30);

double WallMs(const TLocalDateTime& t) {
  return static_cast<double>(DateTimeMs(t));
}

TLocalDateTime FromWallMs(double ms) {
  const auto total = static_cast<std::int64_t>(std::llround(ms));
  std::int64_t days = total / kMsPerDay;
  std::int64_t rest = total % kMsPerDay;
  // Integer division truncates toward zero, so a negative total leaves a negative remainder; -1 ms
  // becomes day -1 with 86399999 ms, that is 1899-12-29 23:59:59.999.
  if (rest < 0) {
    rest += kMsPerDay;
    --days;
  }
  TLocalDateTime t;
  CivilFromDays(days + kEpoch1899, t.Year, t.Month, t.Day);
  t.Hour = static_cast<int>(rest / 3600000);
  t.Minute = static_cast<int>(rest / 60000 % 60);
  t.Second = static_cast<int>(rest / 1000 % 60);
  t.Millisecond = static_cast<int>(rest % 1000);
  return t;
}

}  // namespace

std::int64_t DateTimeMs(const TLocalDateTime& t) {
  const std::int64_t days =
      DaysFromCivil(t.Year, static_cast<unsigned>(t.Month), static_cast<unsigned>(t.Day)) -
      kEpoch1899;
  // The time fields are added as they stand, so values outside their usual ranges carry into the
  // day: Hour 25 adds one day and one hour.
  return days * kMsPerDay + t.Hour * 3600000LL + t.Minute * 60000LL + t.Second * 1000LL +
         t.Millisecond;
}

double IClock::LocalNowValue() const {
  return DateTimeValue(LocalNow());
}

double DateTimeValue(const TLocalDateTime& t) {
  return WallMs(t) / static_cast<double>(kMsPerDay);
}

TLocalDateTime FromDateTimeValue(double value) {
  return FromWallMs(value * static_cast<double>(kMsPerDay));
}

FakeClock::FakeClock(TLocalDateTime start) : wallMs_(WallMs(start)) {}

TLocalDateTime FakeClock::LocalNow() const {
  return FromWallMs(wallMs_);
}

double FakeClock::LocalNowValue() const {
  // The whole milliseconds LocalNow gives, without breaking them down.
  return static_cast<double>(std::llround(wallMs_)) / static_cast<double>(kMsPerDay);
}

void FakeClock::Advance(std::int64_t ms) {
  wallMs_ += static_cast<double>(ms);
  monotonicMs_ += ms;
}

void FakeClock::SetLocalNow(const TLocalDateTime& t) {
  wallMs_ = WallMs(t);
}

}  // namespace qv
