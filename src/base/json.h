#pragma once
// A small strict JSON reader and writer, for the setup store and the wire.
//
// Values are null, Boolean, number, string, array and object.  Objects keep
// their key order and refuse duplicate keys.  Strings are byte strings:
// every byte is the character of the same code point, so a string read
// from "\u00e9" or from the UTF-8 form of U+00E9 holds the single byte
// 0xE9, and any byte string round-trips.  A character above U+00FF cannot
// be held and is an error.  Numbers keep integers exactly (64-bit) and
// everything else as a double.
//
// Errors carry the line and column (1-based, in bytes) where reading
// stopped.  Nesting is bounded, so hostile input cannot exhaust the stack.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qv {

class TJsonValue;
using TJsonArray = std::vector<TJsonValue>;
using TJsonMember = std::pair<std::string, TJsonValue>;
using TJsonObject = std::vector<TJsonMember>;

enum class TJsonKind { Null, Bool, Number, String, Array, Object };

class TJsonValue {
 public:
  TJsonValue() = default;  // null
  TJsonValue(std::nullptr_t) {}
  TJsonValue(bool v) : value_(v) {}
  TJsonValue(int v) : value_(TNumber{static_cast<double>(v), v, true}) {}
  TJsonValue(std::int64_t v) : value_(TNumber{static_cast<double>(v), v, true}) {}
  TJsonValue(double v) : value_(TNumber{v, 0, false}) {}
  TJsonValue(const char* v) : value_(std::string(v)) {}
  TJsonValue(std::string_view v) : value_(std::string(v)) {}
  TJsonValue(std::string v) : value_(std::move(v)) {}
  TJsonValue(TJsonArray v) : value_(std::move(v)) {}
  TJsonValue(TJsonObject v) : value_(std::move(v)) {}
  static TJsonValue Array() { return TJsonValue(TJsonArray{}); }
  static TJsonValue Object() { return TJsonValue(TJsonObject{}); }

  TJsonKind Kind() const { return static_cast<TJsonKind>(value_.index()); }
  bool IsNull() const { return Kind() == TJsonKind::Null; }
  bool IsBool() const { return Kind() == TJsonKind::Bool; }
  bool IsNumber() const { return Kind() == TJsonKind::Number; }
  bool IsString() const { return Kind() == TJsonKind::String; }
  bool IsArray() const { return Kind() == TJsonKind::Array; }
  bool IsObject() const { return Kind() == TJsonKind::Object; }

  // The value of a Boolean, number or string; false, 0 or "" for other kinds.
  bool AsBool() const;
  double AsReal() const;
  const std::string& AsString() const;
  // True for a number with an integral value that fits 64 bits.
  bool GetInt64(std::int64_t& out) const;
  // True when the number was written (or made) as an integer.
  bool IsIntegerNumber() const;

  // Elements and members; empty for other kinds.  The mutable forms turn
  // the value into an empty array or object first when it is of another kind.
  const TJsonArray& Items() const;
  TJsonArray& Items();
  const TJsonObject& Members() const;
  TJsonObject& Members();

  // The member with this key, or nullptr.
  const TJsonValue* Find(std::string_view key) const;
  // Replaces the member with this key, or appends it.
  TJsonValue& Set(std::string_view key, TJsonValue value);
  // Removes the member with this key; false when there was none.
  bool Remove(std::string_view key);

  friend bool operator==(const TJsonValue& a, const TJsonValue& b);

 private:
  struct TNumber {
    double Real = 0;
    std::int64_t Int = 0;
    bool IsInteger = false;
    friend bool operator==(const TNumber& a, const TNumber& b) {
      return a.IsInteger && b.IsInteger ? a.Int == b.Int : a.Real == b.Real;
    }
  };
  std::variant<std::nullptr_t, bool, TNumber, std::string, TJsonArray, TJsonObject> value_{nullptr};
};

struct TJsonError {
  int Line = 0;
  int Column = 0;
  std::string Message;
  // "line L, column C: message"
  std::string Text() const;
};

inline constexpr int kJsonMaxDepth = 64;

// Parses a whole document (a UTF-8 byte order mark is skipped).  On failure
// `out` is left untouched and `error` says where and why.
bool ParseJson(std::string_view text, TJsonValue& out, TJsonError& error,
               int maxDepth = kJsonMaxDepth);

// The value as JSON text.  `indent` < 0: one line without blanks (for the
// wire); otherwise that many blanks per level, arrays and objects of
// scalars on one line while they fit, and a final line end.  Bytes of 0x80
// and above are written as the UTF-8 form of their code point; a number
// that is not finite is written as null.
std::string WriteJson(const TJsonValue& value, int indent = -1);
// Appends `text` as a JSON string, quoted and escaped as WriteJson does.
void AppendJsonString(std::string& out, std::string_view text);
// Appends a real (a double value) or an integer as WriteJson writes a
// TJsonValue made from it: for lines written by hand on hot paths.
void AppendJsonReal(std::string& out, double value);
void AppendJsonInteger(std::string& out, std::int64_t value);

}  // namespace qv
