/*
 * Converts local date-time values to UTC milliseconds through a zone function asked once per local
 * hour, and writes UTC milliseconds as ISO 8601 text; both formatters split the time with
 * SplitUtc.
 */
#include "base/utc_time.h"

#include <cmath>
#include <cstdio>

#include "base/clock.h"

namespace qv {

std::int64_t TUtcConverter::UtcMs(double localDays) {
  constexpr std::int64_t kMsPerHour = 3600000;
  // Milliseconds of local time since 1970-01-01, rounding the day fraction to the nearest
  // millisecond.
  const auto localMs =
      static_cast<std::int64_t>(std::llround(localDays * static_cast<double>(kMsPerDay))) -
      kUnixEpochDays * kMsPerDay;
  if (!localToUtc_) return localMs;
  std::int64_t hour = localMs / kMsPerHour;
  // Floor division, so a time before 1970 falls in the earlier hour.
  if (localMs % kMsPerHour < 0) --hour;
  if (hour != cachedHour_) {
    const std::int64_t hourStart = hour * kMsPerHour;
    // The offset at the hour's start, in milliseconds, serves every time in that hour.
    cachedOffsetMs_ = localToUtc_(hourStart / 1000) * 1000 - hourStart;
    cachedHour_ = hour;
  }
  return localMs + cachedOffsetMs_;
}

namespace {

void AppendDigits(std::string& out, std::int64_t n, int width) {
  char digits[20];
  int at = 20;
  // Writes at least width digits, more when n needs them; at == 0 stops at the buffer's 20 places.
  for (int i = 0; i < width || n > 0; ++i) {
    digits[--at] = static_cast<char>('0' + n % 10);
    n /= 10;
    if (at == 0) break;
  }
  out.append(digits + at, digits + 20);
}

// A UTC time in milliseconds as its civil date and the milliseconds of its day.
struct TUtcParts {
  int Year = 0;
  int Month = 0;
  int Day = 0;
  std::int64_t Ms = 0;
};

TUtcParts SplitUtc(std::int64_t utcMs) {
  std::int64_t days = utcMs / kMsPerDay;
  TUtcParts parts;
  parts.Ms = utcMs % kMsPerDay;
  // Floor as in DecodeStamp, so times before 1970 keep a time of day from 0.
  if (parts.Ms < 0) {
    parts.Ms += kMsPerDay;
    --days;
  }
  CivilFromDays(days, parts.Year, parts.Month, parts.Day);
  return parts;
}

}  // namespace

void AppendIsoUtc(std::string& out, std::int64_t utcMs) {
  const auto [y, m, d, ms] = SplitUtc(utcMs);
  if (y < 0 || y > 9999) {
    out += IsoUtcText(utcMs);  // outside the four-digit years
    return;
  }
  AppendDigits(out, y, 4);
  out += '-';
  AppendDigits(out, m, 2);
  out += '-';
  AppendDigits(out, d, 2);
  out += 'T';
  AppendDigits(out, ms / 3600000, 2);
  out += ':';
  AppendDigits(out, ms / 60000 % 60, 2);
  out += ':';
  AppendDigits(out, ms / 1000 % 60, 2);
  out += '.';
  AppendDigits(out, ms % 1000, 3);
  out += 'Z';
}

std::string IsoUtcText(std::int64_t utcMs) {
  const auto [y, m, d, ms] = SplitUtc(utcMs);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", y, m, d,
                static_cast<int>(ms / 3600000), static_cast<int>(ms / 60000 % 60),
                static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
  return text;
}

}  // namespace qv
