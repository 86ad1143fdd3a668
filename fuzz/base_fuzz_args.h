#pragma once
// Argument lists for the formatting engine's fuzz targets: the fuzz data
// picks the kind of every argument, so that any format meets both fitting
// and unfitting arguments.  A misuse (a missing argument or a Target of the
// wrong type) must write nothing and must not abort the run.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/format.h"

namespace qv::fuzz {

constexpr std::size_t kArgCount = 12;

struct TFuzzArgs {
  std::string strings[kArgCount];
  bool bools[kArgCount] = {};
  unsigned char chars[kArgCount] = {};
  std::uint16_t words[kArgCount] = {};
  std::int32_t ints[kArgCount] = {};
  float floats[kArgCount] = {};
  double doubles[kArgCount] = {};

  // The kind of argument k from one byte of fuzz data.
  TFormatArg Make(std::size_t k, std::uint8_t selector, std::string_view text) {
    switch (selector % 12) {
      case 0:
        return &strings[k];
      case 1:
        return &bools[k];
      case 2:
        return &chars[k];
      case 3:
        return &words[k];
      case 4:
        return &ints[k];
      case 5:
        return &floats[k];
      case 6:
        return &doubles[k];
      case 7:
        return static_cast<std::int32_t>(selector) - 128;  // an Integer ("*" widths)
      case 8:
        return static_cast<std::int32_t>(selector) * 1234567;
      case 9:
        return static_cast<double>(selector) / 7.0 - 10.0;
      case 10:
        return 1e300L * static_cast<long double>(selector);
      default:
        return text;
    }
  }

  // Calls f with an argument list whose kinds the kArgCount selector bytes pick.
  template <class F>
  void WithArgs(const std::uint8_t* sel, std::string_view text, F&& f) {
    f({Make(0, sel[0], text), Make(1, sel[1], text), Make(2, sel[2], text), Make(3, sel[3], text),
       Make(4, sel[4], text), Make(5, sel[5], text), Make(6, sel[6], text), Make(7, sel[7], text),
       Make(8, sel[8], text), Make(9, sel[9], text), Make(10, sel[10], text),
       Make(11, sel[11], text)});
  }
};

inline void IgnoreMisuse(const char*) {}

}  // namespace qv::fuzz
