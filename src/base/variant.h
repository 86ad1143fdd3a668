#pragma once
// Variant: the typed value that setup records, items and the wire carry.
// A variant is empty, null, an integer of 8/16/32/64 bits (signed or
// unsigned), a single or double real, a date (days since 1899-12-30), a
// Boolean, a text (a byte string) or an array of variants.  Its kind is
// published as the VARTYPE numbers below, which other programs rely on.
//
// Conversions between kinds answer success or failure and never throw:
// integers are range-checked, reals are rounded to even, texts are parsed
// as decimal numbers ("." as the decimal point), a Boolean is -1 or 0 as a
// number and "True" or "False" as a text.  Null and arrays convert to
// nothing but themselves.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv {

enum TVarType : std::uint16_t {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_ARRAY = 0x2000,
};

class Variant {
 public:
  using TArray = std::vector<Variant>;

  Variant() = default;  // empty
  Variant(bool v) : type_(VT_BOOL), value_(v) {}
  Variant(std::int8_t v) : type_(VT_I1), value_(std::int64_t{v}) {}
  Variant(std::uint8_t v) : type_(VT_UI1), value_(std::uint64_t{v}) {}
  Variant(std::int16_t v) : type_(VT_I2), value_(std::int64_t{v}) {}
  Variant(std::uint16_t v) : type_(VT_UI2), value_(std::uint64_t{v}) {}
  Variant(std::int32_t v) : type_(VT_I4), value_(std::int64_t{v}) {}
  Variant(std::uint32_t v) : type_(VT_UI4), value_(std::uint64_t{v}) {}
  Variant(std::int64_t v) : type_(VT_I8), value_(v) {}
  Variant(std::uint64_t v) : type_(VT_UI8), value_(v) {}
  Variant(float v) : type_(VT_R4), value_(double{v}) {}
  Variant(double v) : type_(VT_R8), value_(v) {}
  Variant(const char* v) : type_(VT_BSTR), value_(std::string(v != nullptr ? v : "")) {}
  Variant(std::string_view v) : type_(VT_BSTR), value_(std::string(v)) {}
  Variant(std::string v) : type_(VT_BSTR), value_(std::move(v)) {}
  Variant(TArray v) : type_(static_cast<TVarType>(VT_ARRAY | VT_VARIANT)), value_(std::move(v)) {}

  static Variant Null();
  static Variant Date(double daysSince18991230);

  // The VARTYPE number; an array of variants is VT_ARRAY | VT_VARIANT.
  TVarType Type() const { return type_; }
  bool IsEmpty() const { return type_ == VT_EMPTY; }
  bool IsNull() const { return type_ == VT_NULL; }
  bool IsArray() const { return type_ == (VT_ARRAY | VT_VARIANT); }
  bool IsText() const { return type_ == VT_BSTR; }

  // The elements of an array; an empty list for every other kind.
  const TArray& Items() const;
  // The elements of an array moved out, the array left empty; an empty
  // list for every other kind.
  TArray TakeItems();
  // The text of a text variant; an empty text for every other kind.
  const std::string& Text() const;

  // Conversions: true and the value in `out`, or false with `out` untouched.
  bool ToBool(bool& out) const;
  bool ToInt8(std::int8_t& out) const;
  bool ToUInt8(std::uint8_t& out) const;
  bool ToInt16(std::int16_t& out) const;
  bool ToUInt16(std::uint16_t& out) const;
  bool ToInt32(std::int32_t& out) const;
  bool ToUInt32(std::uint32_t& out) const;
  bool ToInt64(std::int64_t& out) const;
  bool ToUInt64(std::uint64_t& out) const;
  bool ToSingle(float& out) const;
  bool ToDouble(double& out) const;
  bool ToText(std::string& out) const;

  // The value converted to another kind (VT_EMPTY, VT_NULL and
  // VT_ARRAY | VT_VARIANT only from themselves).
  bool ChangeType(TVarType type, Variant& out) const;

  // Same kind and same value (arrays element by element).
  friend bool operator==(const Variant& a, const Variant& b);

 private:
  struct TNull {
    friend bool operator==(TNull, TNull) = default;
  };
  // Integer sources as 64-bit signed or unsigned; reals and dates as double.
  enum class TNumKind { kNone, kSigned, kUnsigned, kReal };
  TNumKind Number(std::int64_t& i, std::uint64_t& u, double& d) const;
  bool ToSigned(std::int64_t lo, std::int64_t hi, std::int64_t& out) const;
  bool ToUnsigned(std::uint64_t hi, std::uint64_t& out) const;

  TVarType type_ = VT_EMPTY;
  std::variant<std::monostate, TNull, bool, std::int64_t, std::uint64_t, double, std::string,
               TArray>
      value_;
};

// Text of a variant for messages and logs: its value as text, or "" when it
// has none ("Null" for null, the elements in braces for arrays).
std::string VariantDisplayText(const Variant& v);

}  // namespace qv
