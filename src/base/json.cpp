/*
 * Parses JSON text into TJsonValue trees and writes such trees back as text. TJsonReader is a
 * recursive-descent reader over one cursor, pos_: Document calls Value, which dispatches to the
 * object, array, string, number and literal readers. A failing step stores its reason in why_ and
 * leaves pos_ at the problem, and Fail turns that position into a line and column. Strings hold
 * code points U+0000..U+00FF as single bytes, and WriteString re-encodes bytes from 0x80 as
 * two-byte UTF-8, so written strings read back unchanged. The TJsonValue accessors return shared
 * empty values for the wrong kind, while the non-const ones convert the value.
 */
#include "base/json.h"

#include "base/decimal.h"

#include <charconv>
#include <cmath>
#include <unordered_set>

namespace qv {
namespace {

// Objects with fewer members than this are checked for a duplicate key by a linear scan. From the
// 17th key on, a hash set is used.
constexpr std::size_t kLinearKeySearch = 16;
// Shared empty values that the const accessors return by reference when a value holds another
// kind, so no temporary is needed.
const std::string kEmptyString;
const TJsonArray kEmptyArray;
const TJsonObject kEmptyObject;

class TJsonReader {
 public:
  TJsonReader(std::string_view text, int maxDepth) : text_(text), maxDepth_(maxDepth) {}

  // Skips a leading UTF-8 byte order mark. The text must hold exactly one value, with optional
  // blanks around it. `out` is assigned only on success, so after a failure it keeps its earlier
  // content.
  bool Document(TJsonValue& out, TJsonError& error) {
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    TJsonValue value;
    SkipBlanks();
    if (!Value(value, 0)) return Fail(error);
    SkipBlanks();
    if (pos_ < text_.size()) {
      why_ = "unexpected text after the value";
      return Fail(error);
    }
    out = std::move(value);
    return true;
  }

 private:
  bool Fail(TJsonError& error) {
    error.Line = 1;
    error.Column = 1;
    for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++error.Line;
        error.Column = 1;
      } else {
        ++error.Column;
      }
    }
    error.Message = why_;
    return false;
  }

  // Returns false so callers can write `return Error(...)`. pos_ stays where the problem was seen,
  // and Fail later reports that spot.
  bool Error(const char* why) {
    why_ = why;
    return false;
  }

  void SkipBlanks() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  // `out` is set before the word is checked. When the word does not match, the whole parse fails,
  // so that early value is never used. For example, "tru" fails here.
  bool Literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return Error("unknown word");
    pos_ += word.size();
    return true;
  }

  // Depth grows by one on entering each container. With maxDepth 1, "[1]" passes but "[[1]]" fails
  // with "nesting too deep". With maxDepth 0, only a scalar document parses.
  bool Value(TJsonValue& out, int depth) {
    if (pos_ >= text_.size()) return Error("unexpected end of text");
    switch (text_[pos_]) {
      case '{':
        return ObjectValue(out, depth + 1);
      case '[':
        return ArrayValue(out, depth + 1);
      case '"': {
        std::string s;
        if (!String(s)) return false;
        out = TJsonValue(std::move(s));
        return true;
      }
      case 't':
        out = TJsonValue(true);
        return Literal("true");
      case 'f':
        out = TJsonValue(false);
        return Literal("false");
      case 'n':
        out = TJsonValue();
        return Literal("null");
      default:
        if (text_[pos_] == '-' || (text_[pos_] >= '0' && text_[pos_] <= '9')) return Number(out);
        return Error("unexpected character");
    }
  }

  bool ObjectValue(TJsonValue& out, int depth) {
    if (depth > maxDepth_) return Error("nesting too deep");
    ++pos_;  // {
    TJsonObject members;
    std::unordered_set<std::string> keys;
    SkipBlanks();
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
      out = TJsonValue(std::move(members));
      return true;
    }
    while (true) {
      SkipBlanks();
      if (pos_ >= text_.size() || text_[pos_] != '"') return Error("expected a key in quotes");
      // Saved so that a duplicate-key error points at the opening quote of the repeated key, not
      // past it.
      const std::size_t keyPos = pos_;
      std::string key;
      if (!String(key)) return false;
      // Small objects are searched; large ones keep a set of their keys.
      bool duplicate = false;
      if (members.size() < kLinearKeySearch) {
        for (const auto& m : members) duplicate = duplicate || m.first == key;
      } else {
        // The set is filled lazily the first time the object has 16 members, with every earlier
        // key. It then checks and records each later key.
        if (keys.empty()) {
          for (const auto& m : members) keys.insert(m.first);
        }
        duplicate = !keys.insert(key).second;
      }
      if (duplicate) {
        pos_ = keyPos;
        return Error("duplicate key");
      }
      SkipBlanks();
      if (pos_ >= text_.size() || text_[pos_] != ':') return Error("expected \":\"");
      ++pos_;
      SkipBlanks();
      TJsonValue value;
      // Passes the same depth on, because only a nested container adds a level.
      if (!Value(value, depth)) return false;
      members.emplace_back(std::move(key), std::move(value));
      SkipBlanks();
      if (pos_ >= text_.size()) return Error("unexpected end of text");
      if (text_[pos_] == '}') {
        ++pos_;
        out = TJsonValue(std::move(members));
        return true;
      }
      // After a comma the loop needs a quoted key, so a trailing comma, as in {"a":1,}, fails with
      // "expected a key in quotes".
      if (text_[pos_] != ',') return Error("expected \",\" or \"}\"");
      ++pos_;
    }
  }

  // A trailing comma, as in [1,], fails when Value meets ']' ("unexpected character").
  bool ArrayValue(TJsonValue& out, int depth) {
    if (depth > maxDepth_) return Error("nesting too deep");
    ++pos_;  // [
    TJsonArray items;
    SkipBlanks();
    if (pos_ < text_.size() && text_[pos_] == ']') {
      ++pos_;
      out = TJsonValue(std::move(items));
      return true;
    }
    while (true) {
      SkipBlanks();
      TJsonValue value;
      if (!Value(value, depth)) return false;
      items.push_back(std::move(value));
      SkipBlanks();
      if (pos_ >= text_.size()) return Error("unexpected end of text");
      if (text_[pos_] == ']') {
        ++pos_;
        out = TJsonValue(std::move(items));
        return true;
      }
      if (text_[pos_] != ',') return Error("expected \",\" or \"]\"");
      ++pos_;
    }
  }

  // Reads exactly four hex digits of either case. It returns -1 without moving pos_ when fewer
  // than four remain or any of them is not hex.
  int Hex4() {
    if (pos_ + 4 > text_.size()) return -1;
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_ + static_cast<std::size_t>(i)];
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    pos_ += 4;
    return v;
  }

  // Appends the decoded bytes to `out` without clearing it. pos_ must be on the opening quote.
  bool String(std::string& out) {
    ++pos_;  // opening quote
    while (true) {
      if (pos_ >= text_.size()) return Error("unterminated string");
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      // Raw bytes below 0x20, tab and newline included, are refused and must be escaped.
      if (c < 0x20) return Error("control character in a string");
      if (c == '\\') {
        ++pos_;
        if (pos_ >= text_.size()) return Error("unterminated string");
        const char e = text_[pos_++];
        switch (e) {
          case '"':
          case '\\':
          case '/':
            out += e;
            break;
          case 'b':
            out += '\b';
            break;
          case 'f':
            out += '\f';
            break;
          case 'n':
            out += '\n';
            break;
          case 'r':
            out += '\r';
            break;
          case 't':
            out += '\t';
            break;
          case 'u': {
            const std::size_t escapePos = pos_ - 2;
            const int code = Hex4();
            if (code < 0) {
              pos_ = escapePos;
              return Error("bad \\u escape");
            }
            if (code > 0xFF) {
              pos_ = escapePos;
              return Error("character above \\u00ff in a string");
            }
            out += static_cast<char>(code);
            break;
          }
          default:
            // Steps back onto the escape letter so the reported column points at it.
            --pos_;
            return Error("unknown escape");
        }
        continue;
      }
      if (c < 0x80) {
        out += static_cast<char>(c);
        ++pos_;
        continue;
      }
      // UTF-8: only the two-byte forms of U+0080..U+00FF can be held.
      if ((c == 0xC2 || c == 0xC3) && pos_ + 1 < text_.size() &&
          (static_cast<unsigned char>(text_[pos_ + 1]) & 0xC0) == 0x80) {
        // Decodes lead byte C2 or C3 and its continuation byte: for C3 A9, (0x03 << 6) | 0x29
        // gives 0xE9.
        out += static_cast<char>(((c & 0x1F) << 6) |
                                 (static_cast<unsigned char>(text_[pos_ + 1]) & 0x3F));
        pos_ += 2;
        continue;
      }
      // Lead bytes C4..F4 begin sequences for code points above U+00FF. Any other byte from 0x80
      // up, such as a stray continuation byte, is reported as malformed.
      if (c >= 0xC4 && c <= 0xF4) return Error("character above \\u00ff in a string");
      return Error("invalid UTF-8 in a string");
    }
  }

  // Accepts an optional minus, then either a single 0 or digits starting 1..9, an optional
  // fraction and an optional exponent. In "01", only the 0 is read, and the caller then fails on
  // the 1.
  bool Number(TJsonValue& out) {
    const std::size_t start = pos_;
    bool integral = true;
    if (text_[pos_] == '-') ++pos_;
    if (pos_ >= text_.size()) return Error("bad number");
    if (text_[pos_] == '0') {
      ++pos_;
    } else if (text_[pos_] >= '1' && text_[pos_] <= '9') {
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    } else {
      return Error("bad number");
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
      integral = false;
      ++pos_;
      const std::size_t digits = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      if (pos_ == digits) return Error("bad number");
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      integral = false;
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      const std::size_t digits = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      if (pos_ == digits) return Error("bad number");
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    // Text without a fraction or exponent stays an integer when it fits in 64 bits. A larger
    // value, such as 9223372036854775808, goes on to the real path below.
    if (integral) {
      std::int64_t i = 0;
      const auto r = std::from_chars(first, last, i);
      if (r.ec == std::errc() && r.ptr == last) {
        out = TJsonValue(i);
        return true;
      }
    }
    double d = 0;
    // The sign is removed before the decimal read and added back after it. "-0" takes the integer
    // path above and becomes 0, but "-0.0" keeps its negative zero.
    const bool negative = *first == '-';
    if (!ReadUnsignedDecimal(std::string_view(first, static_cast<std::size_t>(last - first))
                                 .substr(negative ? 1 : 0),
                             d)) {
      pos_ = start;
      return Error("bad number");
    }
    // A result that is not finite is refused rather than stored.
    if (!std::isfinite(d)) {
      pos_ = start;
      return Error("number out of range");
    }
    if (negative) d = -d;
    out = TJsonValue(d);
    return true;
  }

  std::string_view text_;
  int maxDepth_;
  std::size_t pos_ = 0;
  std::string why_;
};

// Treats each byte as a code point from 0 to 255. A byte from 0x80 up is written as two UTF-8
// bytes: 0xE9 becomes C3 A9, which String decodes back to 0xE9.
void WriteString(std::string& out, std::string_view s) {
  static const char* digits = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    // Plain characters go in runs.
    std::size_t run = i;
    while (run < s.size()) {
      const auto p = static_cast<unsigned char>(s[run]);
      if (p < 0x20 || p >= 0x7F || p == '"' || p == '\\') break;
      ++run;
    }
    // Each run of printable ASCII, other than quote and backslash, is appended in one call.
    out.append(s, i, run - i);
    i = run;
    if (i >= s.size()) break;
    const auto c = static_cast<unsigned char>(s[i++]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out += digits[c >> 4];
          out += digits[c & 15];
        } else if (c >= 0x80) {
          out += static_cast<char>(0xC0 | (c >> 6));
          out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// NaN and infinities become null. Otherwise to_chars writes the shortest text that reads back to
// the same double: 2.0 gives "2", which becomes "2.0", while 1e20 gives "1e+20" and is left
// unchanged.
void WriteReal(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  out += text;
  // Keep a real a real when it is read back.
  if (text.find_first_of(".eE") == std::string_view::npos) out += ".0";
}

void WriteInteger(std::string& out, std::int64_t i) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, r.ptr);
}

// Only numbers stored as integers are written as integers, and for them GetInt64 always succeeds.
// Every stored real goes through WriteReal, even a whole one.
void WriteNumber(std::string& out, const TJsonValue& v) {
  std::int64_t i = 0;
  if (v.IsIntegerNumber() && v.GetInt64(i)) {
    WriteInteger(out, i);
    return;
  }
  WriteReal(out, v.AsReal());
}

bool IsScalar(const TJsonValue& v) {
  return !v.IsArray() && !v.IsObject();
}

// indent < 0: one line, with a blank after "," and ":" when `spaced`.
void Write(std::string& out, const TJsonValue& v, int indent, int level, bool spaced = false) {
  // With indent >= 0, each element goes on its own line, indented by indent*(level+1) spaces, and
  // the closing bracket is indented by indent*level. With indent < 0, everything goes on one line.
  switch (v.Kind()) {
    case TJsonKind::Null:
      out += "null";
      return;
    case TJsonKind::Bool:
      out += v.AsBool() ? "true" : "false";
      return;
    case TJsonKind::Number:
      WriteNumber(out, v);
      return;
    case TJsonKind::String:
      WriteString(out, v.AsString());
      return;
    case TJsonKind::Array:
    case TJsonKind::Object:
      break;
  }
  const bool isObject = v.IsObject();
  const std::size_t count = isObject ? v.Members().size() : v.Items().size();
  const char open = isObject ? '{' : '[';
  const char close = isObject ? '}' : ']';
  if (count == 0) {
    out += open;
    out += close;
    return;
  }
  const bool oneLine = indent < 0;
  if (!oneLine) {
    // Containers of scalars stay on one line while they fit.
    bool scalars = true;
    if (isObject) {
      for (const auto& m : v.Members()) scalars = scalars && IsScalar(m.second);
    } else {
      for (const auto& e : v.Items()) scalars = scalars && IsScalar(e);
    }
    if (scalars) {
      // The length limit counts from the start of the current output line, so a key and the indent
      // already written count toward the 100 characters.
      const std::size_t lineStart = out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1;
      const std::size_t mark = out.size();
      Write(out, v, -1, 0, true);
      // When the spaced one-line form fits, it is kept. When it does not, it is cut back to `mark`
      // and the container is written over several lines below.
      if (out.size() - lineStart <= 100) return;
      out.resize(mark);
    }
  }
  out += open;
  const std::string pad =
      oneLine ? "" : std::string(static_cast<std::size_t>(indent * (level + 1)), ' ');
  for (std::size_t i = 0; i < count; ++i) {
    // WriteJson passes spaced = false, so a negative indent gives the compact form with "," and
    // ":".
    if (i > 0) out += spaced ? ", " : ",";
    if (!oneLine) {
      out += '\n';
      out += pad;
    }
    if (isObject) {
      const auto& m = v.Members()[i];
      WriteString(out, m.first);
      out += oneLine && !spaced ? ":" : ": ";
      Write(out, m.second, indent, level + 1);
    } else {
      Write(out, v.Items()[i], indent, level + 1);
    }
  }
  if (!oneLine) {
    out += '\n';
    out += std::string(static_cast<std::size_t>(indent * level), ' ');
  }
  out += close;
}

}  // namespace

// Any kind other than a boolean reads as false.
bool TJsonValue::AsBool() const {
  const auto* b = std::get_if<bool>(&value_);
  return b != nullptr && *b;
}

// Any kind other than a number reads as 0.0.
double TJsonValue::AsReal() const {
  const auto* n = std::get_if<TNumber>(&value_);
  return n == nullptr ? 0.0 : n->Real;
}

const std::string& TJsonValue::AsString() const {
  const auto* s = std::get_if<std::string>(&value_);
  return s == nullptr ? kEmptyString : *s;
}

// A real is accepted only when it is finite, whole and inside the int64 range. The upper bound
// 2^63 is excluded because it does not fit. So 3.0 gives 3, while 3.5 and 1e19 return false.
bool TJsonValue::GetInt64(std::int64_t& out) const {
  const auto* n = std::get_if<TNumber>(&value_);
  if (n == nullptr) return false;
  if (n->IsInteger) {
    out = n->Int;
    return true;
  }
  if (!std::isfinite(n->Real) || std::trunc(n->Real) != n->Real) return false;
  if (n->Real < -9223372036854775808.0 || n->Real >= 9223372036854775808.0) return false;
  out = static_cast<std::int64_t>(n->Real);
  return true;
}

bool TJsonValue::IsIntegerNumber() const {
  const auto* n = std::get_if<TNumber>(&value_);
  return n != nullptr && n->IsInteger;
}

const TJsonArray& TJsonValue::Items() const {
  const auto* a = std::get_if<TJsonArray>(&value_);
  return a == nullptr ? kEmptyArray : *a;
}

// Replaces any other kind with an empty array and drops its content, so calling this on an object
// loses its members.
TJsonArray& TJsonValue::Items() {
  if (!IsArray()) value_ = TJsonArray{};
  return std::get<TJsonArray>(value_);
}

const TJsonObject& TJsonValue::Members() const {
  const auto* o = std::get_if<TJsonObject>(&value_);
  return o == nullptr ? kEmptyObject : *o;
}

TJsonObject& TJsonValue::Members() {
  if (!IsObject()) value_ = TJsonObject{};
  return std::get<TJsonObject>(value_);
}

// Searches linearly and returns the first match. A value that is not an object has no members, so
// the result is null.
const TJsonValue* TJsonValue::Find(std::string_view key) const {
  for (const auto& m : Members()) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

// Turns a non-object into an empty object first. An existing key keeps its position and gets the
// new value; a new key is added at the end.
TJsonValue& TJsonValue::Set(std::string_view key, TJsonValue value) {
  TJsonObject& members = Members();
  for (auto& m : members) {
    if (m.first == key) {
      m.second = std::move(value);
      return m.second;
    }
  }
  members.emplace_back(std::string(key), std::move(value));
  return members.back().second;
}

// Checks the kind first because the non-const Members() would turn a non-object into an empty
// object.
bool TJsonValue::Remove(std::string_view key) {
  if (!IsObject()) return false;
  TJsonObject& members = Members();
  for (auto it = members.begin(); it != members.end(); ++it) {
    if (it->first == key) {
      members.erase(it);
      return true;
    }
  }
  return false;
}

// Objects compare member by member in stored order, so the same members in a different order are
// unequal.
bool operator==(const TJsonValue& a, const TJsonValue& b) {
  return a.value_ == b.value_;
}

std::string TJsonError::Text() const {
  return "line " + std::to_string(Line) + ", column " + std::to_string(Column) + ": " + Message;
}

bool ParseJson(std::string_view text, TJsonValue& out, TJsonError& error, int maxDepth) {
  TJsonReader reader(text, maxDepth);
  return reader.Document(out, error);
}

void AppendJsonString(std::string& out, std::string_view text) {
  WriteString(out, text);
}

void AppendJsonReal(std::string& out, double value) {
  WriteReal(out, value);
}

void AppendJsonInteger(std::string& out, std::int64_t value) {
  WriteInteger(out, value);
}

// Only the indented form ends with a newline; a negative indent gives one compact line with no
// newline at the end.
std::string WriteJson(const TJsonValue& value, int indent) {
  std::string out;
  Write(out, value, indent, 0);
  if (indent >= 0) out += '\n';
  return out;
}

}  // namespace qv
