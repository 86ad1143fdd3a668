#pragma once
// This computer's time zone, from the C library's zone data.
#include <cstdint>

namespace qv {

// The seconds that GMT is ahead of local time now, daylight time included
// (New York in winter: 18000).
std::int32_t LocalZoneBiasSeconds();

}  // namespace qv
