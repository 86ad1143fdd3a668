#pragma once
// The formatting and scanning engine that every text of the system goes
// through: item names ("%p.%p"), value strings ("%j,%p,%p"), look-up keys,
// status lines, file names, and the parsing of comma-separated setup values
// ("%P"), decoding schemes and rating-table lines ("%X%X").
//
// A format is read left to right; "%" [0] [width] [.precision] letter is a
// conversion that consumes arguments from the front of the list.  An
// upper-case letter writes (or reads) one comma-separated field.
//
// Arguments carry their kind.  When scanning, every argument except a "*"
// width is a Target: the address of a variable whose type matches the
// conversion.  A missing argument or a Target of the wrong type is a
// programming error: the misuse handler is called (it aborts in debug
// builds) and nothing is written.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace qv {

// Whole seconds since 1984-12-31 00:00:00 local wall-clock time.
using TStamp = std::int32_t;
// Days since 1984-12-31 (day 1 is 1985-01-01).
using TDayNumber = std::uint16_t;

// One element of an argument list: an Integer, a Real, a Text or a Target.
class TFormatArg {
 public:
  enum class TKind : std::uint8_t { Integer, Real, Text, Target };
  // The variable type a Target points to.
  enum class TTarget : std::uint8_t { None, String, Bool, Char, UInt16, Int32, Float, Double };

  // Integer (32 bits; booleans and characters use the low byte).
  TFormatArg(std::int32_t v) : kind_(TKind::Integer), int_(v) {}
  TFormatArg(std::uint32_t v) : kind_(TKind::Integer), int_(static_cast<std::int32_t>(v)) {}
  TFormatArg(bool v) : kind_(TKind::Integer), int_(v ? 1 : 0) {}
  TFormatArg(char v) : kind_(TKind::Integer), int_(static_cast<unsigned char>(v)) {}
  // Any other integer type is an Integer too; wider values keep their low
  // 32 bits.
  template <std::integral T>
  TFormatArg(T v) : kind_(TKind::Integer), int_(static_cast<std::int32_t>(v)) {}

  // Real.
  TFormatArg(double v) : kind_(TKind::Real), real_(v) {}
  TFormatArg(long double v) : kind_(TKind::Real), real_(v) {}

  // Text (the caller keeps it alive for the duration of the call; a null
  // pointer is the empty text).
  TFormatArg(const char* s) : kind_(TKind::Text), text_{s ? s : "", s ? Length(s) : 0} {}
  TFormatArg(std::string_view s) : kind_(TKind::Text), text_{s.data(), s.size()} {}
  TFormatArg(const std::string& s) : kind_(TKind::Text), text_{s.data(), s.size()} {}
  TFormatArg(char* s) : TFormatArg(static_cast<const char*>(s)) {}

  // Targets.
  TFormatArg(std::string* t) : TFormatArg(TTarget::String, t) {}
  TFormatArg(bool* t) : TFormatArg(TTarget::Bool, t) {}
  TFormatArg(unsigned char* t) : TFormatArg(TTarget::Char, t) {}
  TFormatArg(std::uint16_t* t) : TFormatArg(TTarget::UInt16, t) {}
  TFormatArg(std::int32_t* t) : TFormatArg(TTarget::Int32, t) {}
  TFormatArg(float* t) : TFormatArg(TTarget::Float, t) {}
  TFormatArg(double* t) : TFormatArg(TTarget::Double, t) {}
  // Any other pointer would silently become a boolean Integer: refused.
  template <class T>
  TFormatArg(T*) = delete;

  TKind Kind() const { return kind_; }
  TTarget TargetType() const { return target_; }
  std::int32_t Integer() const { return int_; }
  long double Real() const { return real_; }
  std::string_view Text() const { return {text_.data, text_.size}; }
  // The Target's address when it points to a T of the given type, else null.
  void* TargetAddress() const { return ptr_; }

 private:
  TFormatArg(TTarget type, void* t)
      : kind_(TKind::Target), target_(t ? type : TTarget::None), ptr_(t) {}
  static std::size_t Length(const char* s) { return std::char_traits<char>::length(s); }

  struct TTextRef {
    const char* data;
    std::size_t size;
  };
  TKind kind_;
  TTarget target_ = TTarget::None;
  union {
    std::int32_t int_;
    long double real_;
    TTextRef text_;
    void* ptr_;
  };
};

using TFormatArgs = std::initializer_list<TFormatArg>;

// The formatted text as a new string.
std::string FormatText(std::string_view format, TFormatArgs args);
// Appends the formatted text to `text` and returns it.
std::string& AppendFormat(std::string& text, std::string_view format, TFormatArgs args);
// Scans `input` from its first character; true when the input matched.
// Every conversion is attempted and its target written even after an error.
bool ScanText(std::string_view input, std::string_view format, TFormatArgs targets);
// As ScanText, starting at the 1-based `position`; afterwards `position`
// holds the index of the first character not consumed.  Repeated "%P" scans
// from position 1 walk a comma-separated list field by field until the
// position passes the end of the text.  A line end (CR, LF or NUL) ends a
// field without being consumed, so a walk over text that may hold one must
// also stop when the position does not move.
bool ScanTextAt(std::string_view input, int& position, std::string_view format,
                TFormatArgs targets);

// Called with a short description when a format is given a missing
// argument or a Target of the wrong type.  The default handler aborts in
// debug builds and does nothing in release builds; either way the
// conversion writes nothing.  Returns the previous handler.  For tests and
// fuzzers; not for production code.
using TFormatMisuseHandler = void (*)(const char* what);
TFormatMisuseHandler SetFormatMisuseHandler(TFormatMisuseHandler handler);

}  // namespace qv
