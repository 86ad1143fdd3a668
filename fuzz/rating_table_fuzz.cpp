// Any table file content: the parser and every look-up must survive it.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "decoding/rating_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qv::TTable table("FUZZ");
  table.ReadText(std::string_view(reinterpret_cast<const char*>(data), size));
  // The points must come out ordered and unique.
  for (int i = 1; i < table.Points.Count(); ++i) {
    // Written as !(a < b) so that a NaN X also traps: NaN compares false both ways, so a plain a
    // >= b test would let it pass.
    if (!(table.Points.At(i - 1).X < table.Points.At(i).X)) __builtin_trap();
  }
  // The probes cover both ends of the double range, zero, a tiny positive value, ordinary small
  // and large values, infinity and NaN. Lookup therefore meets inputs below, between and beyond
  // whatever points were read.
  const double probes[] = {-1e308,
                           -10,
                           -1,
                           0,
                           1e-300,
                           0.5,
                           1,
                           2.5,
                           10,
                           1e6,
                           1e308,
                           std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
  for (double x : probes) table.Lookup(x);
  // Looking up each stored point's own X tests the exact-match case at every point, the first and
  // last included.
  for (int i = 0; i < table.Points.Count(); ++i) table.Lookup(table.Points.At(i).X);
  return 0;
}
