#pragma once
// Item time stamps are local date-times (days since 1899-12-30); outside
// publishers (the broker, the automation events, the OPC UA gateway) want
// them in UTC.  The conversion asks the platform's zone rules once per
// local hour and keeps the offset.
#include <cstdint>
#include <functional>
#include <string>

namespace qv {

// Local time to UTC: seconds since 1970-01-01 of a local date-time to the
// seconds since 1970-01-01 UTC of the same moment.
using TLocalToUtc = std::function<std::int64_t(std::int64_t localSeconds)>;

// Days from 1899-12-30 to 1970-01-01.
inline constexpr std::int64_t kUnixEpochDays = 25569;

// Converts local time stamps to UTC milliseconds.  Without a conversion
// function local time is taken as UTC.  Not thread-safe: one converter per
// thread (or a lock around it).
class TUtcConverter {
 public:
  explicit TUtcConverter(TLocalToUtc localToUtc = {}) : localToUtc_(std::move(localToUtc)) {}
  // Milliseconds since 1970-01-01 UTC of a local date-time value.
  std::int64_t UtcMs(double localDays);

 private:
  TLocalToUtc localToUtc_;
  std::int64_t cachedHour_ = INT64_MIN;  // the local hour of cachedOffsetMs_
  std::int64_t cachedOffsetMs_ = 0;
};

// Milliseconds since 1970-01-01 UTC as "YYYY-MM-DDThh:mm:ss.mmmZ".
std::string IsoUtcText(std::int64_t utcMs);
// The same appended to `out` (no allocation for years 0 to 9999).
void AppendIsoUtc(std::string& out, std::int64_t utcMs);

}  // namespace qv
