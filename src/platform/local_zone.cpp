/*
 * Reads the zone offset at a moment from localtime_r's tm_gmtoff. It converts a local wall-clock
 * count back to UTC by splitting it with gmtime_r and letting mktime apply the local rules.
 */
#include "platform/local_zone.h"

#include <time.h>

#include <ctime>

namespace qv {

std::int64_t LocalZoneOffsetAt(std::int64_t unixSeconds) {
  const auto seconds = static_cast<time_t>(unixSeconds);
  struct tm local {};
  if (::localtime_r(&seconds, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

std::int32_t LocalZoneBiasSeconds() {
  // Sign reversed: a zone one hour ahead of UTC (offset 3600) gives a bias of -3600.
  return static_cast<std::int32_t>(-LocalZoneOffsetAt(::time(nullptr)));
}

std::int64_t LocalToUtcSeconds(std::int64_t localSeconds) {
  const std::time_t t = static_cast<std::time_t>(localSeconds);
  std::tm parts{};
  ::gmtime_r(&t, &parts);  // the local fields, read as if they were UTC
  // -1 lets mktime decide whether daylight time applies. For example, in a zone at UTC+1 without
  // daylight time, local 3600 gives the fields 1970-01-01 01:00, which mktime turns into 0.
  parts.tm_isdst = -1;
  const std::time_t utc = std::mktime(&parts);
  // When mktime reports failure, the input is returned unchanged.
  return utc == static_cast<std::time_t>(-1) ? localSeconds : static_cast<std::int64_t>(utc);
}

}  // namespace qv
