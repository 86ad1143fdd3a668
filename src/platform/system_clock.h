#pragma once
// The machine's own clock behind the IClock seam.
#include "base/clock.h"

namespace qv {

class SystemClock : public IClock {
 public:
  TLocalDateTime LocalNow() const override;
  std::int64_t MonotonicMs() const override;
  double LocalNowValue() const override;
};

}  // namespace qv
