#include "base/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/date_templates.h"
#include "base/stamp.h"

namespace qv {
namespace {

void DefaultMisuseHandler([[maybe_unused]] const char* what) {
#ifndef NDEBUG
  std::fprintf(stderr, "FormatText/ScanText misuse: %s\n", what);
  std::abort();
#endif
}

TFormatMisuseHandler gMisuseHandler = &DefaultMisuseHandler;

void Misuse(const char* what) {
  if (gMisuseHandler != nullptr) gMisuseHandler(what);
}

// Widths above this are taken as this: a field wider than 64 KiB is never
// meant, and an absurd width must not exhaust memory.
constexpr std::size_t kMaxWidth = 65535;
// Precisions above this become this and switch trailing-zero trimming on.
constexpr int kMaxPrecision = 9;

// The argument list, consumed from the front.
class TArgReader {
 public:
  TArgReader(const TFormatArg* begin, const TFormatArg* end) : it_(begin), end_(end) {}

  const TFormatArg* Next() {
    if (it_ == end_) {
      Misuse("missing argument");
      return nullptr;
    }
    return it_++;
  }

  // The next argument as an Integer; false (after the misuse report) when
  // it is missing or of another kind.
  bool NextInteger(std::int32_t& value) {
    const TFormatArg* a = Next();
    if (a == nullptr) return false;
    if (a->Kind() != TFormatArg::TKind::Integer) {
      Misuse("an Integer argument was expected");
      return false;
    }
    value = a->Integer();
    return true;
  }

  // The next argument's variable when it is a Target of the given type.
  template <class T>
  T* NextTarget(TFormatArg::TTarget type) {
    const TFormatArg* a = Next();
    if (a == nullptr) return nullptr;
    if (a->Kind() != TFormatArg::TKind::Target || a->TargetType() != type) {
      Misuse("a Target of another type was expected");
      return nullptr;
    }
    return static_cast<T*>(a->TargetAddress());
  }

 private:
  const TFormatArg* it_;
  const TFormatArg* end_;
};

constexpr bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
constexpr bool IsUpper(char c) {
  return c >= 'A' && c <= 'Z';
}
constexpr char ToLower(char c) {
  return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}
// NUL, LF and CR end a line; with the comma they end a field.
constexpr bool IsEndOfLine(char c) {
  return c == '\0' || c == '\n' || c == '\r';
}
constexpr bool IsEndOfField(char c) {
  return c == ',' || IsEndOfLine(c);
}

// A run of decimal digits at fmt[i], saturating at `cap`.
std::size_t ReadCount(std::string_view fmt, std::size_t& i, std::size_t cap) {
  std::size_t v = 0;
  while (i < fmt.size() && IsDigit(fmt[i])) {
    v = std::min(cap, v * 10 + static_cast<std::size_t>(fmt[i] - '0'));
    ++i;
  }
  return v;
}

// ---------------------------------------------------------------------------
// Formatting

void PadRight(std::string& out, std::size_t written, std::size_t width) {
  if (width > written) out.append(width - written, ' ');
}

void AppendRightJustified(std::string& out, std::string_view text, std::size_t width) {
  if (width > text.size()) out.append(width - text.size(), ' ');
  out.append(text);
}

void AppendInteger(std::string& out, std::int64_t v, std::size_t width) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  AppendRightJustified(out, {buf, static_cast<std::size_t>(r.ptr - buf)}, width);
}

// The fixed-point text of `d` with `precision` decimals, worked out with
// one multiplication in extended precision; null when that cannot be
// trusted to give what the exact conversion gives.  |d| * 10^precision
// is formed with a relative error below 2^-63; unless it lies that close
// to a half (a tie, or too near one to tell), rounding it to the nearest
// whole number rounds the exact product the same way.
char* FixedShortcut(char* first, char* last, double d, int precision) {
  if constexpr (std::numeric_limits<long double>::digits < 64) return nullptr;
  static constexpr long double kPowers[] = {1e0L, 1e1L, 1e2L, 1e3L, 1e4L,
                                            1e5L, 1e6L, 1e7L, 1e8L, 1e9L};
  if (precision < 0 || precision > kMaxPrecision) return nullptr;
  const long double scaled = std::fabs(static_cast<long double>(d)) * kPowers[precision];
  if (!(scaled < 1e18L)) return nullptr;  // also not-a-number
  const long double whole = std::floor(scaled);
  const long double fraction = scaled - whole;  // exact
  if (std::fabs(fraction - 0.5L) <= scaled * 0x1p-62L) return nullptr;
  const auto n = static_cast<std::uint64_t>(whole) + (fraction > 0.5L ? 1 : 0);
  char digits[24];
  char* end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  const auto count = static_cast<int>(end - digits);
  const int width = std::max(count, precision + 1);  // at least one digit before the point
  if (last - first < width + 2) return nullptr;
  char* out = first;
  if (std::signbit(d)) *out++ = '-';
  // The digits, with zeros before them to the width; the point before the
  // last `precision` of them.
  for (int k = 0; k < width; ++k) {
    if (k == width - precision && precision > 0) *out++ = '.';
    *out++ = k < width - count ? '0' : digits[k - (width - count)];
  }
  return out;
}

// Fixed-point text of a real.  std::to_chars rounds the exact binary value
// correctly, so a tie (a value exactly halfway, such as 0.125 to two
// places) goes to the even digit: 0.125 -> "0.12", 0.375 -> "0.38".
// Infinite values are written "INF" and "-INF"; a not-a-number writes
// nothing at all (not even the padding).  A value that rounds to zero is
// written without a minus sign.
void AppendReal(std::string& out, long double v, std::size_t width, int precision, bool trim) {
  if (std::isnan(v)) return;
  if (std::isinf(v)) {
    AppendRightJustified(out, v < 0 ? "-INF" : "INF", width);
    return;
  }
  char small[400];  // any double in fixed notation with up to 9 decimals
  std::string large;
  char* first = small;
  char* last = nullptr;
  const auto d = static_cast<double>(v);
  if (static_cast<long double>(d) == v) {
    last = FixedShortcut(small, small + sizeof small, d, precision);
    if (last == nullptr) {
      last = std::to_chars(small, small + sizeof small, d, std::chars_format::fixed, precision).ptr;
    }
  } else {
    large.resize(5000);  // the largest long double has 4933 integer digits
    first = large.data();
    last = std::to_chars(first, first + large.size(), v, std::chars_format::fixed, precision).ptr;
  }
  std::string_view text(first, static_cast<std::size_t>(last - first));
  if (!text.empty() && text.front() == '-' &&
      text.find_first_of("123456789") == std::string_view::npos) {
    text.remove_prefix(1);
  }
  if (trim) {
    while (text.size() > 1 && text.back() == '0' && text[text.size() - 2] != '.') {
      text.remove_suffix(1);
    }
  }
  AppendRightJustified(out, text, width);
}

// The text conversions take only a Text argument; any other kind gives the
// empty text.
std::string_view TextArgument(TArgReader& args) {
  const TFormatArg* a = args.Next();
  if (a == nullptr || a->Kind() != TFormatArg::TKind::Text) return {};
  return a->Text();
}

bool RealArgument(TArgReader& args, long double& value) {
  const TFormatArg* a = args.Next();
  if (a == nullptr) return false;
  if (a->Kind() == TFormatArg::TKind::Real) {
    value = a->Real();
    return true;
  }
  if (a->Kind() == TFormatArg::TKind::Integer) {
    value = a->Integer();
    return true;
  }
  Misuse("a Real argument was expected");
  return false;
}

void AppendQuoted(std::string& out, std::string_view text) {
  char quote = 0;
  if (text.find(',') != std::string_view::npos) {
    quote = text.find('"') != std::string_view::npos ? '\'' : '"';
  } else if (!text.empty() && text.front() == '"') {
    quote = '\'';
  } else if (!text.empty() && text.front() == '\'') {
    quote = '"';
  }
  if (quote != 0) out.push_back(quote);
  out.append(text);
  if (quote != 0) out.push_back(quote);
}

// With zero-fill, every space of the field becomes "0", and a sign met
// while the field's first character is "0" moves to the front.
void ZeroFill(std::string& out, std::size_t fieldStart) {
  for (std::size_t k = fieldStart; k < out.size(); ++k) {
    char& c = out[k];
    if (c == ' ') {
      c = '0';
    } else if ((c == '+' || c == '-') && out[fieldStart] == '0') {
      out[fieldStart] = c;
      c = '0';
    }
  }
}

void FormatInto(std::string& out, std::string_view fmt, TArgReader& args);

void FormatTemplate(std::string& out, const std::string& tpl, std::initializer_list<TFormatArg> a) {
  TArgReader args(a.begin(), a.end());
  FormatInto(out, tpl, args);
}

// Writes `v` as `width` digits into `at` when 0 <= v < 10^width: the text
// of "%0<width>w" for such a value.  False (nothing written) otherwise.
bool PutZeroPadded(char* at, int v, int width) {
  if (v < 0) return false;
  for (int k = width - 1; k >= 0; --k) {
    at[k] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return v == 0;
}

// The text of the padded date-time template for these fields, written
// directly (every "%j" comes here, many times per decoded value).  False,
// with nothing written, when a field does not fit its width; the template
// then writes it.
bool AppendPaddedDateTime(std::string& out, int month, int day, int year, int hours, int minutes,
                          int seconds) {
  const TDateTimeTemplates& t = DateTimeTemplates();
  char text[19];  // mm/dd/yyyy hh:mm:ss
  if (!PutZeroPadded(text, month, 2) || !PutZeroPadded(text + 3, day, 2) ||
      !PutZeroPadded(text + 6, year, 4) || !PutZeroPadded(text + 11, hours, 2) ||
      !PutZeroPadded(text + 14, minutes, 2) || !PutZeroPadded(text + 17, seconds, 2)) {
    return false;
  }
  text[2] = text[5] = t.DateSeparator;
  text[10] = ' ';
  text[13] = text[16] = t.TimeSeparator;
  out.append(text, sizeof text);
  return true;
}

void FormatInto(std::string& out, std::string_view fmt, TArgReader& args) {
  const std::size_t n = fmt.size();
  std::size_t i = 0;
  while (i < n) {
    if (fmt[i] != '%') {
      const std::size_t next = std::min(fmt.find('%', i), n);
      out.append(fmt.substr(i, next - i));
      i = next;
      continue;
    }
    ++i;
    if (i >= n) return;
    if (fmt[i] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    bool zeroFill = false;
    std::size_t fieldStart = 0;
    if (fmt[i] == '0') {
      zeroFill = true;
      fieldStart = out.size();
      ++i;
    }
    std::size_t width = 0;
    int precision = 6;
    bool trim = false;
    bool hasWidth = false;
    if (i < n && fmt[i] == '*') {
      ++i;
      hasWidth = true;
      std::int32_t w = 0;
      if (args.NextInteger(w)) width = std::min<std::size_t>(std::max(w, 0), kMaxWidth);
    } else if (i < n && IsDigit(fmt[i])) {
      hasWidth = true;
      width = ReadCount(fmt, i, kMaxWidth);
    }
    if (hasWidth && i < n && fmt[i] == '.') {
      ++i;
      if (i < n && fmt[i] == '*') {
        ++i;
        std::int32_t p = 0;
        if (args.NextInteger(p)) precision = std::max(p, 0);
      } else {
        precision = static_cast<int>(ReadCount(fmt, i, 100));
      }
    }
    if (precision > kMaxPrecision) {
      precision = kMaxPrecision;
      trim = true;
    }
    if (i >= n) return;
    const char letter = fmt[i++];
    if (IsUpper(letter) && !out.empty()) out.push_back(',');
    switch (ToLower(letter)) {
      case 'p':
      case 's': {
        const std::string_view text = TextArgument(args);
        out.append(text);
        PadRight(out, text.size(), width);
        break;
      }
      case 'f':
        out.append(TextArgument(args).substr(0, width));
        break;
      case 'c': {
        std::int32_t v = 0;
        if (args.NextInteger(v)) out.push_back(static_cast<char>(v & 0xFF));
        break;
      }
      case 'i':
      case 'l':
      case 'w': {
        std::int32_t v = 0;
        if (args.NextInteger(v)) AppendInteger(out, v, width);
        break;
      }
      case 'j': {
        std::int32_t v = 0;
        if (!args.NextInteger(v)) break;
        int year = 0, month = 0, day = 0, hours = 0, minutes = 0, seconds = 0;
        DecodeStamp(v, year, month, day, hours, minutes, seconds);
        if (!AppendPaddedDateTime(out, month, day, year, hours, minutes, seconds)) {
          FormatTemplate(out, DateTimeTemplates().DateTimePadded,
                         {month, day, year, hours, minutes, seconds});
        }
        break;
      }
      case 'd': {
        std::int32_t v = 0;
        if (!args.NextInteger(v)) break;
        int year = 0, month = 0, day = 0;
        DecodeDayNumber(static_cast<TDayNumber>(v & 0xFFFF), year, month, day);
        FormatTemplate(out, DateTimeTemplates().DatePadded, {month, day, year});
        break;
      }
      case 't': {
        std::int32_t v = 0;
        if (!args.NextInteger(v)) break;
        std::int64_t secs = v;
        if (secs < 0) {
          out.push_back('-');
          secs = -secs;
        }
        FormatTemplate(out, DateTimeTemplates().TimePadded,
                       {secs / 3600, secs % 3600 / 60, secs % 60});
        break;
      }
      case 'x':
      case 'r': {
        long double v = 0;
        if (RealArgument(args, v)) AppendReal(out, v, width, precision, trim);
        break;
      }
      case 'm': {
        std::int32_t v = 0;
        if (args.NextInteger(v)) AppendReal(out, v / 1000.0L, width, precision, trim);
        break;
      }
      case 'b': {
        std::int32_t v = 0;
        if (args.NextInteger(v)) out.append((v & 0xFF) != 0 ? "Yes" : "No");
        break;
      }
      case '"':
        AppendQuoted(out, TextArgument(args));
        break;
      case 'n':
        out.append("\r\n");
        break;
      case ' ':
        out.push_back('\xA0');  // a hard space
        break;
      default:  // a letter without meaning: nothing, and no argument
        break;
    }
    if (zeroFill) ZeroFill(out, fieldStart);
  }
}

// ---------------------------------------------------------------------------
// Scanning

bool SameIgnoringCase(char a, char b) {
  return ToLower(a) == ToLower(b);
}

// The end of the longest number at in[pos, limit): optional sign, digits,
// optional ".", digits (at least one digit in all), optional exponent.
// `pos` when there is no number.
std::size_t NumberEnd(std::string_view in, std::size_t pos, std::size_t limit) {
  std::size_t p = pos;
  if (p < limit && (in[p] == '+' || in[p] == '-')) ++p;
  std::size_t digits = 0;
  while (p < limit && IsDigit(in[p])) ++p, ++digits;
  if (p < limit && in[p] == '.') {
    ++p;
    while (p < limit && IsDigit(in[p])) ++p, ++digits;
  }
  if (digits == 0) return pos;
  if (p < limit && (in[p] == 'e' || in[p] == 'E')) {
    std::size_t q = p + 1;
    if (q < limit && (in[q] == '+' || in[q] == '-')) ++q;
    const std::size_t expStart = q;
    while (q < limit && IsDigit(in[q])) ++q;
    if (q > expStart) p = q;
  }
  return p;
}

// Reads a number text (as NumberEnd found it) into a real of type T; false
// when it is out of T's range.
template <class T>
bool ParseReal(std::string_view number, T& value) {
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  const auto r = std::from_chars(number.data(), number.data() + number.size(), value);
  return r.ec == std::errc() && r.ptr == number.data() + number.size();
}

bool ScanInto(std::string_view in, std::size_t& pos, std::string_view fmt, TArgReader& args);

// Scans one of the plain date/time templates into up to three or six
// 16-bit fields.
bool ScanTemplate(std::string_view in, std::size_t& pos, const std::string& tpl,
                  std::uint16_t (&f)[6]) {
  TFormatArg targets[6] = {&f[0], &f[1], &f[2], &f[3], &f[4], &f[5]};
  TArgReader args(targets, targets + 6);
  return ScanInto(in, pos, tpl, args);
}

template <class T>
void Store(T* target, T value) {
  if (target != nullptr) *target = value;
}

bool ScanInto(std::string_view in, std::size_t& pos, std::string_view fmt, TArgReader& args) {
  const std::size_t len = in.size();
  const std::size_t n = fmt.size();
  bool result = true;
  bool strict = true;
  std::size_t i = 0;
  using TT = TFormatArg::TTarget;
  while (i < n) {
    char ch = fmt[i++];
    if (ch == '%' && i < n && fmt[i] == '%')
      ++i;  // "%%" is a literal "%"
    else if (ch == '%') {
      if (i >= n) break;  // a lone "%" at the end reads nothing
      std::size_t width = 0;
      if (fmt[i] == '*') {
        ++i;
        std::int32_t w = 0;
        if (args.NextInteger(w))
          width = static_cast<std::size_t>(std::max(w, 0));
        else
          result = false;
      } else {
        width = ReadCount(fmt, i, std::numeric_limits<std::size_t>::max() / 16);
      }
      if (i < n && fmt[i] == '.') {  // a precision is read and ignored
        ++i;
        if (i < n && fmt[i] == '*') {
          ++i;
          std::int32_t ignored = 0;
          if (!args.NextInteger(ignored)) result = false;
        } else {
          ReadCount(fmt, i, 100);
        }
      }
      if (i >= n) break;
      const char letter = fmt[i++];
      // A character that some conversions take from the format after their letter.
      auto formatChar = [&]() -> char { return i < n ? fmt[i++] : '\0'; };
      const std::size_t limit = (width == 0 || width > len - pos) ? len : pos + width;
      bool error = false;
      bool misuse = false;
      // The target of this conversion; a missing or wrong one is noted.
      auto target = [&]<class T>(TT type, T*) -> T* {
        T* t = args.NextTarget<T>(type);
        if (t == nullptr) misuse = true;
        return t;
      };
      switch (ToLower(letter)) {
        case 'p': {
          const std::size_t start = pos;
          while (pos < limit && !IsEndOfField(in[pos])) ++pos;
          if (auto* t = target(TT::String, static_cast<std::string*>(nullptr)))
            t->assign(in.data() + start, pos - start);
          break;
        }
        case 's': {
          const bool atFormatEnd = i >= n;
          const char c = formatChar();
          const std::size_t start = pos;
          if (atFormatEnd) {
            pos = limit;
          } else {
            while (pos < limit && in[pos] != c) ++pos;
          }
          if (auto* t = target(TT::String, static_cast<std::string*>(nullptr)))
            t->assign(in.data() + start, pos - start);
          if (!atFormatEnd && pos < len && in[pos] == c) ++pos;
          break;
        }
        case '"': {
          const char c = formatChar();
          std::size_t start = pos;
          std::size_t stop = pos;
          if (pos < limit && (in[pos] == '"' || in[pos] == '\'')) {
            const char quote = in[pos++];
            start = pos;
            while (pos < limit && in[pos] != quote && !IsEndOfLine(in[pos])) ++pos;
            stop = pos;
            while (pos < limit && in[pos] != c && !IsEndOfLine(in[pos])) ++pos;
          } else {
            while (pos < limit && in[pos] != c && !IsEndOfLine(in[pos])) ++pos;
            stop = pos;
          }
          if (auto* t = target(TT::String, static_cast<std::string*>(nullptr)))
            t->assign(in.data() + start, stop - start);
          if (pos < limit && static_cast<unsigned char>(in[pos]) >= 32) ++pos;
          break;
        }
        case 'c': {
          unsigned char v = 0;
          if (pos < limit) v = static_cast<unsigned char>(in[pos++]);
          Store(target(TT::Char, static_cast<unsigned char*>(nullptr)), v);
          break;
        }
        case 'i':
        case 'l': {
          std::size_t p = pos;
          if (p < limit && (in[p] == '+' || in[p] == '-')) ++p;
          const std::size_t digits = p;
          while (p < limit && IsDigit(in[p])) ++p;
          std::int32_t v = 0;
          if (p == digits) {
            error = true;
          } else {
            std::string_view text = in.substr(pos, p - pos);
            if (text.front() == '+') text.remove_prefix(1);
            const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
            if (r.ec != std::errc()) {
              v = 0;
              error = true;
            }
            pos = p;
          }
          Store(target(TT::Int32, static_cast<std::int32_t*>(nullptr)), v);
          break;
        }
        case 'w': {
          const std::size_t start = pos;
          std::uint32_t v = 0;
          while (pos < limit && IsDigit(in[pos])) {
            v = std::min<std::uint32_t>(v * 10 + static_cast<std::uint32_t>(in[pos] - '0'), 65536);
            ++pos;
          }
          if (pos == start || v > 65535) {
            error = true;
            v = 0;
          }
          Store(target(TT::UInt16, static_cast<std::uint16_t*>(nullptr)),
                static_cast<std::uint16_t>(v));
          break;
        }
        case 'x': {
          const std::size_t end = NumberEnd(in, pos, limit);
          double v = 0;
          if (end == pos || !ParseReal(in.substr(pos, end - pos), v)) {
            error = true;
            v = 0;
          }
          pos = end;
          Store(target(TT::Double, static_cast<double*>(nullptr)), v);
          break;
        }
        case 'r': {
          const std::size_t end = NumberEnd(in, pos, limit);
          float v = 0;
          if (end == pos || !ParseReal(in.substr(pos, end - pos), v)) {
            error = true;
            v = 0;
          }
          pos = end;
          Store(target(TT::Float, static_cast<float*>(nullptr)), v);
          break;
        }
        case 'm': {
          // Thousandths: the value times 1000 in 4-byte precision, so that
          // "1.001" gives 1001, truncated toward zero.
          const std::size_t end = NumberEnd(in, pos, limit);
          double v = 0;
          std::int32_t result32 = 0;
          if (end == pos || !ParseReal(in.substr(pos, end - pos), v)) {
            error = true;
          } else {
            const float scaled = static_cast<float>(v) * 1000.0F;
            if (std::isfinite(scaled) && scaled > -2147483648.0F && scaled < 2147483648.0F) {
              result32 = static_cast<std::int32_t>(scaled);
            } else {
              error = true;
            }
          }
          pos = end;
          Store(target(TT::Int32, static_cast<std::int32_t*>(nullptr)), result32);
          break;
        }
        case 'e': {
          const std::size_t start = pos;
          while (pos < limit && !IsEndOfField(in[pos])) ++pos;
          std::string_view field = in.substr(start, pos - start);
          while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
          while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
          float v = 0;
          if (field.empty() || NumberEnd(field, 0, field.size()) != field.size() ||
              !ParseReal(field, v)) {
            error = true;
            const std::uint32_t allBits = 0xFFFFFFFFu;
            std::memcpy(&v, &allBits, sizeof v);
          }
          Store(target(TT::Float, static_cast<float*>(nullptr)), v);
          break;
        }
        case 'j': {
          std::uint16_t f[6] = {};
          const bool ok =
              ScanTemplate(in.substr(0, limit), pos, DateTimeTemplates().DateTimePlain, f);
          TStamp stamp = 0;
          const bool inRange = EncodeStampChecked(f[2], f[0], f[1], f[3], f[4], f[5], stamp);
          error = !ok || !inRange;
          Store(target(TT::Int32, static_cast<std::int32_t*>(nullptr)), stamp);
          break;
        }
        case 'd': {
          std::uint16_t f[6] = {};
          const bool ok = ScanTemplate(in.substr(0, limit), pos, DateTimeTemplates().DatePlain, f);
          TDayNumber day = 0;
          const bool inRange = EncodeDayNumberChecked(f[2], f[0], f[1], day);
          error = !ok || !inRange;
          Store(target(TT::UInt16, static_cast<std::uint16_t*>(nullptr)), day);
          break;
        }
        case 't': {
          bool negative = false;
          if (pos < limit && (in[pos] == '-' || in[pos] == '+')) negative = in[pos++] == '-';
          std::uint16_t f[6] = {};
          error = !ScanTemplate(in.substr(0, limit), pos, DateTimeTemplates().TimePlain, f);
          const std::int32_t secs = SecondsOfDay(f[0], f[1], f[2]);
          Store(target(TT::Int32, static_cast<std::int32_t*>(nullptr)), negative ? -secs : secs);
          break;
        }
        case 'b': {
          struct TKeyword {
            std::string_view text;
            bool value;
          };
          static constexpr TKeyword kKeywords[] = {{"YES", true},  {"Y", true},    {"TRUE", true},
                                                   {"OK", true},   {"ON", true},   {"1", true},
                                                   {"NO", false},  {"N", false},   {"FALSE", false},
                                                   {"BAD", false}, {"OFF", false}, {"0", false}};
          bool v = false;
          error = true;
          for (const TKeyword& k : kKeywords) {
            if (limit - pos < k.text.size()) continue;
            if (std::equal(k.text.begin(), k.text.end(),
                           in.begin() + static_cast<std::ptrdiff_t>(pos), SameIgnoringCase)) {
              v = k.value;
              pos += k.text.size();
              error = false;
              break;
            }
          }
          Store(target(TT::Bool, static_cast<bool*>(nullptr)), v);
          break;
        }
        case 'n':
          if (limit - pos >= 2 && in[pos] == '\r' && in[pos + 1] == '\n') {
            pos += 2;
          } else {
            error = true;
          }
          break;
        case '_':
          while (pos < limit && (in[pos] < '!' || in[pos] > '~')) ++pos;
          break;
        case '?': {
          const char c = formatChar();
          while (pos < limit && in[pos] != c) ++pos;
          if (pos < limit) {
            ++pos;
          } else {
            error = true;
          }
          break;
        }
        case 'v': {
          const char q = formatChar();
          const std::size_t start = pos;
          bool quoted = false;
          while (pos < limit) {
            const char c = in[pos];
            if (c == q) {
              quoted = !quoted;
            } else if (IsEndOfLine(c) || (c == ',' && !quoted)) {
              break;
            }
            ++pos;
          }
          if (auto* t = target(TT::String, static_cast<std::string*>(nullptr)))
            t->assign(in.data() + start, pos - start);
          break;
        }
        case '[':
          strict = false;
          break;
        case ']':
          strict = true;
          break;
        default:
          error = true;
          break;
      }
      if (IsUpper(letter)) {
        while (pos < len && !IsEndOfField(in[pos])) ++pos;
        if (pos < len && in[pos] == ',') ++pos;
      }
      if ((error && strict) || misuse) result = false;
      continue;
    }
    // A literal character must match, ignoring the case of ASCII letters.
    if (pos < len && SameIgnoringCase(in[pos], ch)) {
      ++pos;
    } else {
      if (strict) result = false;
      if (pos < len) ++pos;
    }
  }
  return result;
}

}  // namespace

std::string& AppendFormat(std::string& text, std::string_view format, TFormatArgs args) {
  TArgReader reader(args.begin(), args.end());
  FormatInto(text, format, reader);
  return text;
}

std::string FormatText(std::string_view format, TFormatArgs args) {
  std::string text;
  text.reserve(format.size() + 48);  // one allocation for the usual short texts
  AppendFormat(text, format, args);
  return text;
}

bool ScanTextAt(std::string_view input, int& position, std::string_view format,
                TFormatArgs targets) {
  std::size_t pos = 0;
  if (position > 1) pos = std::min(static_cast<std::size_t>(position - 1), input.size());
  TArgReader reader(targets.begin(), targets.end());
  const bool result = ScanInto(input, pos, format, reader);
  position = static_cast<int>(pos + 1);
  return result;
}

bool ScanText(std::string_view input, std::string_view format, TFormatArgs targets) {
  int position = 1;
  return ScanTextAt(input, position, format, targets);
}

TFormatMisuseHandler SetFormatMisuseHandler(TFormatMisuseHandler handler) {
  TFormatMisuseHandler previous = gMisuseHandler;
  gMisuseHandler = handler;
  return previous;
}

}  // namespace qv
