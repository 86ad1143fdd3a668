/*
 * Implements Variant's accessors and conversions over a tagged value. type_ holds the published
 * VARTYPE, while value_ holds one of eight storage alternatives, so every integer width shares a
 * 64-bit signed or unsigned slot and single, double and date share a double. Each numeric
 * conversion goes through Number, which folds the stored value (parsing texts with ParseNumber)
 * into a signed, unsigned or real reading. ToSigned and ToUnsigned then range-check or round that
 * reading, and the width-specific To* methods pass their own type's limits. ChangeType dispatches
 * to those To* methods and rebuilds a variant of the asked kind.
 */
#include "base/variant.h"

#include "base/decimal.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

namespace qv {
namespace {

// Shared empty results that Items and Text return by reference for variants of other kinds, so the
// returned reference never dangles.
const Variant::TArray kNoItems;
const std::string kNoText;

// Strips only spaces and tabs from both ends; other whitespace such as a newline stays, and it
// makes a number or Boolean text fail to parse.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// ASCII-only case folding: only 'A' to 'Z' are lowered, so the result never depends on the locale.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A decimal number: optional sign, digits with an optional "." and
// fraction, optional exponent.  No blanks inside, no "inf" or "nan".
bool IsDecimalNumber(std::string_view s, bool& integral) {
  // digits counts integer and fraction digits together, so "5." and ".5" pass while "." alone or a
  // bare sign fails. integral turns false on a point or an exponent, so "5.0" and "1e3" are read
  // as reals.
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  integral = true;
  if (i < s.size() && s[i] == '.') {
    integral = false;
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    integral = false;
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t expDigits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++expDigits;
    // An exponent marker must be followed by digits, so "1e" and "1e+" fail.
    if (expDigits == 0) return false;
  }
  // Any character left over, such as an inner blank or an "x", fails the whole text.
  return i == s.size();
}

// Parses a text as a number: integral texts exactly, others as a double.
enum class TParsed { kNone, kSigned, kUnsigned, kReal };
// Positive integral texts come back unsigned and negative ones signed, so "5" and "+5" are
// kUnsigned and "-5" is kSigned. Integers beyond the 64-bit ranges and all non-integral texts fall
// back to a double read by ReadUnsignedDecimal from the unsigned body, with the sign applied
// afterwards.
TParsed ParseNumber(std::string_view text, std::int64_t& i, std::uint64_t& u, double& d) {
  std::string_view s = TrimBlanks(text);
  bool integral = false;
  if (!IsDecimalNumber(s, integral)) return TParsed::kNone;
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (integral) {
    std::uint64_t magnitude = 0;
    auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), magnitude);
    if (ec == std::errc() && p == body.data() + body.size()) {
      if (!negative) {
        u = magnitude;
        return TParsed::kUnsigned;
      }
      // The limit is 2^63, the magnitude of the int64 minimum. 0 - magnitude wraps in unsigned
      // arithmetic and the cast brings it back: for "-5" it is 2^64 - 5, read as -5.
      // "-9223372036854775808" reaches the minimum without signed overflow.
      if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        i = magnitude == 0 ? 0 : static_cast<std::int64_t>(0 - magnitude);
        return TParsed::kSigned;
      }
    }
  }
  // Reached for reals and for integral texts that overflow, e.g. "18446744073709551616" (2^64),
  // which from_chars rejects as out of range.
  double value = 0;
  if (!ReadUnsignedDecimal(body, value)) return TParsed::kNone;
  d = negative ? -value : value;
  return TParsed::kReal;
}

// A real rounded to the nearest integer, halves to even; false when it is
// not finite or does not fit [lo, hi].
bool RoundToSigned(double d, std::int64_t lo, std::int64_t hi, std::int64_t& out) {
  // std::nearbyint follows the current rounding mode, which by default sends halves to even: 2.5
  // gives 2 and 3.5 gives 4. The range test is made on the double because converting an
  // out-of-range double to an integer is undefined.
  if (!std::isfinite(d)) return false;
  const double r = std::nearbyint(d);
  // 2^63 is exactly representable; anything at or above it does not fit.
  if (r < -9223372036854775808.0 || r >= 9223372036854775808.0) return false;
  const auto v = static_cast<std::int64_t>(r);
  if (v < lo || v > hi) return false;
  out = v;
  return true;
}

// The upper bound is 2^64. A small negative such as -0.4 rounds to -0.0, which is not below 0, so
// it converts to 0.
bool RoundToUnsigned(double d, std::uint64_t hi, std::uint64_t& out) {
  if (!std::isfinite(d)) return false;
  const double r = std::nearbyint(d);
  if (r < 0 || r >= 18446744073709551616.0) return false;
  const auto v = static_cast<std::uint64_t>(r);
  if (v > hi) return false;
  out = v;
  return true;
}

// Singles are printed through float so that the shortest float text is used. A single 0.1, held as
// the double 0.100000001490116..., prints as "0.1". r.ptr marks the end of the written characters,
// since to_chars writes no terminator.
std::string RealText(double d, bool single) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-INF" : "INF";
  char buf[64];
  std::to_chars_result r = single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(d))
                                  : std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

// Calls the given range-checked conversion with T's own limits, so the final cast never truncates:
// for int8_t, 200 fails instead of wrapping. ToSigned is reached through the member pointer that
// the To* members pass in.
template <typename T>
bool NarrowSigned(const Variant& v, T& out,
                  bool (Variant::*wide)(std::int64_t, std::int64_t, std::int64_t&) const) {
  std::int64_t x = 0;
  if (!(v.*wide)(std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), x)) return false;
  out = static_cast<T>(x);
  return true;
}

}  // namespace

// Stores the TNull alternative, which is what lets Number and ToText tell null apart from the
// empty variant's monostate.
Variant Variant::Null() {
  Variant v;
  v.type_ = VT_NULL;
  v.value_ = TNull{};
  return v;
}

// Held as an R8 double and retagged as VT_DATE, so numeric conversions read it as a real, while
// operator== tells it apart from an R8 of the same value.
Variant Variant::Date(double daysSince18991230) {
  Variant v(daysSince18991230);
  v.type_ = VT_DATE;
  return v;
}

const Variant::TArray& Variant::Items() const {
  const auto* a = std::get_if<TArray>(&value_);
  return a ? *a : kNoItems;
}

// The vector is cleared after the move so the array is left definitely empty; the variant keeps
// its array type.
Variant::TArray Variant::TakeItems() {
  auto* a = std::get_if<TArray>(&value_);
  if (a == nullptr) return {};
  TArray items = std::move(*a);
  a->clear();
  return items;
}

const std::string& Variant::Text() const {
  const auto* s = std::get_if<std::string>(&value_);
  return s ? *s : kNoText;
}

// The case numbers are value_'s alternative indexes: 0 monostate, 2 bool, 3 int64_t, 4 uint64_t, 5
// double, 6 string. Null (1) and arrays (7) have no number. Only the out-parameter matching the
// returned kind is written. An empty variant reads as 0 and true as -1.
Variant::TNumKind Variant::Number(std::int64_t& i, std::uint64_t& u, double& d) const {
  switch (value_.index()) {
    case 0:  // empty
      i = 0;
      return TNumKind::kSigned;
    case 2:  // Boolean
      i = std::get<bool>(value_) ? -1 : 0;
      return TNumKind::kSigned;
    case 3:
      i = std::get<std::int64_t>(value_);
      return TNumKind::kSigned;
    case 4:
      u = std::get<std::uint64_t>(value_);
      return TNumKind::kUnsigned;
    case 5:
      d = std::get<double>(value_);
      return TNumKind::kReal;
    case 6:
      // A text is parsed again on each conversion; a text that is not a decimal number gives
      // kNone.
      switch (ParseNumber(std::get<std::string>(value_), i, u, d)) {
        case TParsed::kSigned:
          return TNumKind::kSigned;
        case TParsed::kUnsigned:
          return TNumKind::kUnsigned;
        case TParsed::kReal:
          return TNumKind::kReal;
        case TParsed::kNone:
          return TNumKind::kNone;
      }
      return TNumKind::kNone;
    default:  // null, array
      return TNumKind::kNone;
  }
}

// A real is rounded by RoundToSigned. An unsigned reading above hi fails, so "9223372036854775808"
// does not fit the full int64 range.
bool Variant::ToSigned(std::int64_t lo, std::int64_t hi, std::int64_t& out) const {
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
  switch (Number(i, u, d)) {
    case TNumKind::kSigned:
      if (i < lo || i > hi) return false;
      out = i;
      return true;
    case TNumKind::kUnsigned:
      if (u > static_cast<std::uint64_t>(hi)) return false;
      out = static_cast<std::int64_t>(u);
      return true;
    case TNumKind::kReal:
      return RoundToSigned(d, lo, hi, out);
    case TNumKind::kNone:
      return false;
  }
  return false;
}

bool Variant::ToUnsigned(std::uint64_t hi, std::uint64_t& out) const {
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
  switch (Number(i, u, d)) {
    case TNumKind::kSigned:
      if (i < 0 || static_cast<std::uint64_t>(i) > hi) return false;
      out = static_cast<std::uint64_t>(i);
      return true;
    case TNumKind::kUnsigned:
      if (u > hi) return false;
      out = u;
      return true;
    case TNumKind::kReal:
      return RoundToUnsigned(d, hi, out);
    case TNumKind::kNone:
      return false;
  }
  return false;
}

// Checks run in order: a stored Boolean, then the texts "true" and "false" in any case with blanks
// trimmed, then any number, where nonzero means true. So " TRUE " and "2" give true, "0.0" gives
// false and "yes" fails. A NaN fails.
bool Variant::ToBool(bool& out) const {
  if (const auto* b = std::get_if<bool>(&value_)) {
    out = *b;
    return true;
  }
  if (const auto* s = std::get_if<std::string>(&value_)) {
    const std::string_view t = TrimBlanks(*s);
    if (EqualsIgnoringCase(t, "true")) {
      out = true;
      return true;
    }
    if (EqualsIgnoringCase(t, "false")) {
      out = false;
      return true;
    }
  }
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
  switch (Number(i, u, d)) {
    case TNumKind::kSigned:
      out = i != 0;
      return true;
    case TNumKind::kUnsigned:
      out = u != 0;
      return true;
    case TNumKind::kReal:
      if (std::isnan(d)) return false;
      out = d != 0;
      return true;
    case TNumKind::kNone:
      return false;
  }
  return false;
}

bool Variant::ToInt8(std::int8_t& out) const {
  return NarrowSigned(*this, out, &Variant::ToSigned);
}
bool Variant::ToInt16(std::int16_t& out) const {
  return NarrowSigned(*this, out, &Variant::ToSigned);
}
bool Variant::ToInt32(std::int32_t& out) const {
  return NarrowSigned(*this, out, &Variant::ToSigned);
}
bool Variant::ToInt64(std::int64_t& out) const {
  return NarrowSigned(*this, out, &Variant::ToSigned);
}

// Each unsigned width passes its maximum to ToUnsigned, so 256 fails for uint8_t.
bool Variant::ToUInt8(std::uint8_t& out) const {
  std::uint64_t x = 0;
  if (!ToUnsigned(0xFF, x)) return false;
  out = static_cast<std::uint8_t>(x);
  return true;
}
bool Variant::ToUInt16(std::uint16_t& out) const {
  std::uint64_t x = 0;
  if (!ToUnsigned(0xFFFF, x)) return false;
  out = static_cast<std::uint16_t>(x);
  return true;
}
bool Variant::ToUInt32(std::uint32_t& out) const {
  std::uint64_t x = 0;
  if (!ToUnsigned(0xFFFFFFFFu, x)) return false;
  out = static_cast<std::uint32_t>(x);
  return true;
}
bool Variant::ToUInt64(std::uint64_t& out) const {
  return ToUnsigned(std::numeric_limits<std::uint64_t>::max(), out);
}

// Integers above 2^53 can lose precision here: 2^53 + 1 becomes 2^53.
bool Variant::ToDouble(double& out) const {
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
  switch (Number(i, u, d)) {
    case TNumKind::kSigned:
      out = static_cast<double>(i);
      return true;
    case TNumKind::kUnsigned:
      out = static_cast<double>(u);
      return true;
    case TNumKind::kReal:
      out = d;
      return true;
    case TNumKind::kNone:
      return false;
  }
  return false;
}

// Infinities and NaN pass through as floats, and only finite values beyond FLT_MAX fail, e.g.
// 1e39. Values inside the range are rounded to a float by the cast.
bool Variant::ToSingle(float& out) const {
  double d = 0;
  if (!ToDouble(d)) return false;
  // A finite value beyond the single range overflows.
  if (std::isfinite(d) && std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())) {
    return false;
  }
  out = static_cast<float>(d);
  return true;
}

// Booleans give "True" or "False", which ToBool reads back. Reals use single-precision text only
// when the type is VT_R4, and dates print as their day count. Null and arrays fail.
bool Variant::ToText(std::string& out) const {
  switch (value_.index()) {
    case 0:
      out.clear();
      return true;
    case 2:
      out = std::get<bool>(value_) ? "True" : "False";
      return true;
    case 3:
      out = std::to_string(std::get<std::int64_t>(value_));
      return true;
    case 4:
      out = std::to_string(std::get<std::uint64_t>(value_));
      return true;
    case 5:
      out = RealText(std::get<double>(value_), type_ == VT_R4);
      return true;
    case 6:
      out = std::get<std::string>(value_);
      return true;
    default:
      return false;
  }
}

// A matching type copies the variant, and that is the only way EMPTY, NULL or an array convert.
// Any other target reads the value through its To* method and builds a fresh variant, so the text
// "12" becomes a VT_I2 of 12 and 300 fails for VT_I1. On failure, out is untouched.
bool Variant::ChangeType(TVarType type, Variant& out) const {
  if (type == type_) {
    out = *this;
    return true;
  }
  switch (type) {
    case VT_BOOL: {
      bool b = false;
      if (!ToBool(b)) return false;
      out = Variant(b);
      return true;
    }
    case VT_I1: {
      std::int8_t x = 0;
      if (!ToInt8(x)) return false;
      out = Variant(x);
      return true;
    }
    case VT_UI1: {
      std::uint8_t x = 0;
      if (!ToUInt8(x)) return false;
      out = Variant(x);
      return true;
    }
    case VT_I2: {
      std::int16_t x = 0;
      if (!ToInt16(x)) return false;
      out = Variant(x);
      return true;
    }
    case VT_UI2: {
      std::uint16_t x = 0;
      if (!ToUInt16(x)) return false;
      out = Variant(x);
      return true;
    }
    case VT_I4: {
      std::int32_t x = 0;
      if (!ToInt32(x)) return false;
      out = Variant(x);
      return true;
    }
    case VT_UI4: {
      std::uint32_t x = 0;
      if (!ToUInt32(x)) return false;
      out = Variant(x);
      return true;
    }
    case VT_I8: {
      std::int64_t x = 0;
      if (!ToInt64(x)) return false;
      out = Variant(x);
      return true;
    }
    case VT_UI8: {
      std::uint64_t x = 0;
      if (!ToUInt64(x)) return false;
      out = Variant(x);
      return true;
    }
    case VT_R4: {
      float x = 0;
      if (!ToSingle(x)) return false;
      out = Variant(x);
      return true;
    }
    case VT_R8:
    case VT_DATE: {
      double x = 0;
      if (!ToDouble(x)) return false;
      out = type == VT_R8 ? Variant(x) : Date(x);
      return true;
    }
    case VT_BSTR: {
      std::string x;
      if (!ToText(x)) return false;
      out = Variant(std::move(x));
      return true;
    }
    default:
      return false;
  }
}

// Type and value must both match: a VT_I4 of 5 differs from a VT_I8 of 5. Arrays compare element
// by element through this operator, and a NaN never equals itself.
bool operator==(const Variant& a, const Variant& b) {
  return a.type_ == b.type_ && a.value_ == b.value_;
}

// Arrays print their elements recursively, e.g. {1, {True}, Null}. An empty variant shows as an
// empty text.
std::string VariantDisplayText(const Variant& v) {
  if (v.IsNull()) return "Null";
  if (v.IsArray()) {
    std::string s = "{";
    bool first = true;
    for (const Variant& e : v.Items()) {
      if (!first) s += ", ";
      first = false;
      s += VariantDisplayText(e);
    }
    return s + "}";
  }
  std::string s;
  v.ToText(s);
  return s;
}

}  // namespace qv
