#include "platform/local_zone.h"

#include <time.h>

namespace qv {

std::int64_t LocalZoneOffsetAt(std::int64_t unixSeconds) {
  const auto seconds = static_cast<time_t>(unixSeconds);
  struct tm local {};
  if (::localtime_r(&seconds, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

std::int32_t LocalZoneBiasSeconds() {
  return static_cast<std::int32_t>(-LocalZoneOffsetAt(::time(nullptr)));
}

}  // namespace qv
