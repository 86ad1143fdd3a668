#include "setup/setup_server.h"

#include <algorithm>

namespace qv {

std::uint32_t TSetupEventSinks::Advise(ISetupEventSink* sink) {
  if (sink == nullptr) return 0;
  const std::uint32_t cookie = nextCookie_++;
  sinks_.emplace_back(cookie, sink);
  return cookie;
}

bool TSetupEventSinks::Unadvise(std::uint32_t cookie) {
  const auto it = std::find_if(sinks_.begin(), sinks_.end(),
                               [cookie](const auto& s) { return s.first == cookie; });
  if (it == sinks_.end()) return false;
  sinks_.erase(it);
  return true;
}

void TSetupEventSinks::Fire(const TSetupEvent& event) {
  // A sink may unadvise itself or others while it handles the event: walk
  // a copy and skip the ones that are gone.
  const auto snapshot = sinks_;
  for (const auto& [cookie, sink] : snapshot) {
    const bool stillAdvised = std::any_of(sinks_.begin(), sinks_.end(),
                                          [c = cookie](const auto& s) { return s.first == c; });
    if (stillAdvised) sink->SetupEvent(event);
  }
}

}  // namespace qv
