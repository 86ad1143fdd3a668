#pragma once
// A hint that memory is about to be read: the processor starts fetching it
// now, so that several cold places are fetched together instead of one
// after the other.  Nothing is read, nothing changes, and an address that
// is no longer in use is harmless.
#include <cstddef>

namespace qv {

// Fetches the cache lines of `size` bytes from `p` (none when `p` is null).
inline void PrefetchBytes(const void* p, std::size_t size) {
#if defined(__GNUC__)
  if (p == nullptr || size == 0) return;
  constexpr std::size_t kLine = 64;
  const char* c = static_cast<const char*>(p);
  for (std::size_t at = 0; at < size; at += kLine) __builtin_prefetch(c + at);
  __builtin_prefetch(c + size - 1);  // the last line when `p` is not aligned
#else
  (void)p;
  (void)size;
#endif
}

}  // namespace qv
