/*
 * Converts between calendar dates and times and the system's 32-bit second stamps and 16-bit day
 * numbers, both counted from 1984-12-31, and between stamps and calendar date-time doubles.
 * DayCount is the shared core: the plain encoders cast its 64-bit result and keep only the low
 * bits, while the checked encoders recompute it and test the range. Decoding adds kEpochDays and
 * hands the day count to CivilFromDays. The process-wide separators and the templates built from
 * them live here too; SetDateTimeSeparators replaces both, and DateTimeTemplates returns a
 * reference to that same object.
 */
#include "base/stamp.h"

#include <cmath>
#include <limits>

#include "base/date_templates.h"

namespace qv {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Days from 1970-01-01 to 1984-12-31, the stamp epoch.
constexpr std::int64_t kEpochDays = 5478;
// Days from 1970-01-01 to 1899-12-30, the calendar date-time epoch.
constexpr std::int64_t kDateTimeEpochDays = -25569;
// The calendar date-time value of 1984-12-31 00:00.
constexpr double kStampEpochValue = static_cast<double>(kEpochDays - kDateTimeEpochDays);

// Days before the first of month m (0..13) in a common year.
constexpr int kDaysBeforeMonth[14] = {0,   0,   31,  59,  90,  120, 151,
                                      181, 212, 243, 273, 304, 334, 365};

bool IsLeapYear(std::int64_t y) {
  return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

std::int64_t DaysBeforeYear64(std::int64_t year) {
  // Two-digit years: 85 gives 1985 + 100 % 100 = 1985, 0 gives 1985 + 15 = 2000, and 84 gives
  // 2084.
  if (year >= 0 && year < 100) year = 1985 + (year + 15) % 100;
  if (year < 1985) return 0;
  // The extra 1 makes 1985 give 0, so 1985-01-01 becomes day number 1 and 1984-12-31 day 0.
  return DaysFromCivil(year, 1, 1) - (kEpochDays + 1);
}

// The day count of a date before it is cut to 16 bits.
std::int64_t DayCount(int year, int month, int day) {
  // This test runs before DaysBeforeYear64 maps two-digit years, so a year such as 85 gives 0
  // here.
  if (year < 1985) return 0;  // also covers 0/0/0
  std::int64_t y = year;
  std::int64_t m = month;
  if (m > 13) {
    // Month 14 gives k = 1 and becomes February of the next year; month 13 stays, and
    // kDaysBeforeMonth[13] = 365 makes its day 1 the next January 1st.
    const std::int64_t k = (m - 2) / 12;
    m -= 12 * k;
    y += k;
  }
  if (m < 0) m = 0;
  // The leap day is added only for months after February, so month 13 of a leap year starts 366
  // days in.
  const std::int64_t leap = (m > 2 && IsLeapYear(y)) ? 1 : 0;
  return kDaysBeforeMonth[m] + leap + DaysBeforeYear64(y) + day;
}

std::int64_t Seconds64(int hours, int minutes, int seconds) {
  return std::int64_t{hours} * 3600 + std::int64_t{minutes} * 60 + seconds;
}

constexpr bool FitsStamp(std::int64_t v) {
  return v >= std::numeric_limits<TStamp>::min() && v <= std::numeric_limits<TStamp>::max();
}

struct TSeparators {
  char Date = '/';
  char Time = ':';
};

TSeparators& Separators() {
  static TSeparators separators;
  return separators;
}

// A separator inside a template; "%" must be doubled to stay a literal.
std::string Sep(char c) {
  return c == '%' ? std::string("%%") : std::string(1, c);
}

TDateTimeTemplates BuildTemplates(char date, char time) {
  TDateTimeTemplates t;
  const std::string d = Sep(date);
  const std::string s = Sep(time);
  t.TimePadded = "%02w" + s + "%02w" + s + "%02w";
  t.DatePadded = "%02w" + d + "%02w" + d + "%04w";
  t.DateTimePadded = t.DatePadded + " " + t.TimePadded;
  t.TimePlain = "%w" + s + "%w" + s + "%w";
  t.DatePlain = "%w" + d + "%w" + d + "%w";
  t.DateTimePlain = t.DatePlain + " " + t.TimePlain;
  t.DateSeparator = date;
  t.TimeSeparator = time;
  return t;
}

TDateTimeTemplates& MutableTemplates() {
  // Built from the separators on first use; SetDateTimeSeparators later assigns a fresh set.
  static TDateTimeTemplates templates = BuildTemplates(Separators().Date, Separators().Time);
  return templates;
}

}  // namespace

const TDateTimeTemplates& DateTimeTemplates() {
  return MutableTemplates();
}

void SetDateTimeSeparators(char date, char time) {
  Separators() = {date, time};
  MutableTemplates() = BuildTemplates(date, time);
}

std::int32_t DaysBeforeYear(int year) {
  return static_cast<std::int32_t>(DaysBeforeYear64(year));
}

TDayNumber EncodeDayNumber(int year, int month, int day) {
  return static_cast<TDayNumber>(DayCount(year, month, day));
}

bool EncodeDayNumberChecked(int year, int month, int day, TDayNumber& dayNumber) {
  const std::int64_t days = DayCount(year, month, day);
  // The wrapped value is stored even when the result is false; the range test uses the unwrapped
  // 64-bit count.
  dayNumber = static_cast<TDayNumber>(days);
  return days >= 0 && days <= std::numeric_limits<TDayNumber>::max();
}

void DecodeDayNumber(TDayNumber dayNumber, int& year, int& month, int& day) {
  CivilFromDays(kEpochDays + dayNumber, year, month, day);
}

std::int32_t SecondsOfDay(int hours, int minutes, int seconds) {
  return static_cast<std::int32_t>(Seconds64(hours, minutes, seconds));
}

void SplitSeconds(std::int32_t secs, int& hours, int& minutes, int& seconds) {
  // Hours are not capped: 90061 seconds give 25, 1 and 1.
  hours = secs / 3600;
  minutes = secs % 3600 / 60;
  seconds = secs % 60;
}

TStamp EncodeStamp(int year, int month, int day, int hours, int minutes, int seconds) {
  // Computed in 64 bits; the cast keeps the low 32 bits when the date-time lies past the stamp
  // range.
  const std::int64_t v = std::int64_t{EncodeDayNumber(year, month, day)} * kSecondsPerDay +
                         Seconds64(hours, minutes, seconds);
  return static_cast<TStamp>(v);
}

bool EncodeStampChecked(int year, int month, int day, int hours, int minutes, int seconds,
                        TStamp& stamp) {
  stamp = EncodeStamp(year, month, day, hours, minutes, seconds);
  const std::int64_t days = DayCount(year, month, day);
  // The day count is checked first, because EncodeStamp used the 16-bit day number and would hide
  // a wrapped date.
  if (days < 0 || days > std::numeric_limits<TDayNumber>::max()) return false;
  return FitsStamp(days * kSecondsPerDay + Seconds64(hours, minutes, seconds));
}

void DecodeStamp(TStamp stamp, int& year, int& month, int& day, int& hours, int& minutes,
                 int& seconds) {
  // Floor division, so that a stamp before 0 still gives a time of day
  // between 00:00:00 and 23:59:59 on an earlier date.
  std::int64_t days = stamp / kSecondsPerDay;
  std::int64_t rest = stamp % kSecondsPerDay;
  // For example -1: truncation gives 0 days and -1 seconds, which becomes day -1 at 86399 seconds,
  // 1984-12-30 23:59:59.
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  CivilFromDays(kEpochDays + days, year, month, day);
  SplitSeconds(static_cast<std::int32_t>(rest), hours, minutes, seconds);
}

TStamp NowStamp(const IClock& clock) {
  const TLocalDateTime now = clock.LocalNow();
  return EncodeStamp(now.Year, now.Month, now.Day, now.Hour, now.Minute, now.Second);
}

TStamp NextAligned(TStamp t, std::int32_t interval, TStamp offset) {
  if (interval == 0) return t;
  // Adding one interval before dividing makes the result strictly after t: with interval 60 and
  // offset 0, t = 100 gives 2 steps and 120, and t = 120 gives 180.
  const std::int64_t steps = (std::int64_t{t} + interval - offset) / interval;
  return static_cast<TStamp>(offset + std::int64_t{interval} * steps);
}

std::string StampText(TStamp stamp) {
  return FormatText("%j", {stamp});
}

TStamp StampFromDateTime(double value) {
  // Days after the stamp epoch times 86400, rounded to the nearest second: the epoch value plus
  // 1.5 gives 129600.
  const double seconds = std::round((value - kStampEpochValue) * 86400.0);
  if (std::isnan(seconds)) return 0;
  // Clamped while still a double, because casting a value outside the stamp range would be
  // undefined.
  if (seconds <= static_cast<double>(std::numeric_limits<TStamp>::min()))
    return std::numeric_limits<TStamp>::min();
  if (seconds >= static_cast<double>(std::numeric_limits<TStamp>::max()))
    return std::numeric_limits<TStamp>::max();
  return static_cast<TStamp>(seconds);
}

double DateTimeFromStamp(TStamp stamp) {
  return kStampEpochValue + static_cast<double>(stamp) / 86400.0;
}

}  // namespace qv
