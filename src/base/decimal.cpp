/*
 * Reads unsigned decimal text independently of the locale with std::from_chars after a character
 * check. When the value is out of range for a double, DecimalExponent decides between infinity and
 * zero.
 */
#include "base/decimal.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace qv {
namespace {

// The power of ten of the first significant digit of an unsigned decimal
// number (digits, optional fraction, optional exponent), saturated.
long DecimalExponent(std::string_view s) {
  long pos = 0;
  bool seenPoint = false;
  long intDigits = 0;
  long leadingFractionZeros = 0;
  bool significant = false;
  std::size_t i = 0;
  for (; i < s.size() && s[i] != 'e' && s[i] != 'E'; ++i) {
    if (s[i] == '.') {
      seenPoint = true;
      continue;
    }
    if (!significant && s[i] == '0') {
      if (seenPoint) ++leadingFractionZeros;
      continue;
    }
    significant = true;
    if (!seenPoint) ++intDigits;
  }
  if (!significant) return -100000;
  // The power of the leading digit: "123.4" gives 2, and "0.00123" gives -3 because two zeros
  // follow the point.
  pos = intDigits > 0 ? intDigits - 1 : -(leadingFractionZeros + 1);
  long exponent = 0;
  if (i < s.size()) {
    ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    for (; i < s.size(); ++i) {
      // Digits stop accumulating once the exponent reaches 100000, which keeps a long exponent
      // from overflowing.
      if (exponent < 100000) exponent = exponent * 10 + (s[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return pos + exponent;
}

}  // namespace

bool ReadUnsignedDecimal(std::string_view text, double& out) {
  if (text.empty() || text.front() == '-' || text.front() == '+') return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) {
      return false;
    }
  }
  double value = 0;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (p != text.data() + text.size()) return false;
  // On out-of-range, from_chars leaves value untouched, so the exponent decides: "1e400" gives 0 +
  // 400 > 0, which reads as infinity, while "1e-400" reads as zero.
  if (ec == std::errc::result_out_of_range) {
    value = DecimalExponent(text) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc()) {
    return false;
  }
  out = value;
  return true;
}

}  // namespace qv
