#pragma once
// This computer's time zone, from the C library's zone data.
#include <cstdint>

namespace qv {

// The seconds that local time is ahead of UTC at `unixSeconds` (seconds
// since 1970-01-01 00:00 UTC), daylight time included (New York in winter:
// -18000); 0 when the zone cannot be read.
std::int64_t LocalZoneOffsetAt(std::int64_t unixSeconds);

// The seconds that GMT is ahead of local time now, daylight time included
// (New York in winter: 18000).
std::int32_t LocalZoneBiasSeconds();

// Seconds since 1970 UTC of a local date-time given as seconds since 1970
// (the system's time zone rules, daylight saving included).
std::int64_t LocalToUtcSeconds(std::int64_t localSeconds);

}  // namespace qv
