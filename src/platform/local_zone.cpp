#include "platform/local_zone.h"

#include <time.h>

namespace qv {

std::int32_t LocalZoneBiasSeconds() {
  const time_t now = ::time(nullptr);
  struct tm local {};
  if (::localtime_r(&now, &local) == nullptr) return 0;
  return static_cast<std::int32_t>(-local.tm_gmtoff);
}

}  // namespace qv
