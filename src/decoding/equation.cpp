#include "decoding/equation.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/format.h"

namespace qv {

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr long double kRadiansPerDegree = 0.017453292519943295L;

[[noreturn]] void Raise(const char* what) {
  throw TArithmeticError(what);
}

// Every arithmetic result passes here: infinity (or a not-a-number from a
// not-a-number operand) is an error of the arithmetic, as on the FPU.
double Checked(long double value) {
  const double result = static_cast<double>(value);
  if (!std::isfinite(result)) {
    Raise(std::isnan(result) ? "Invalid floating point operation" : "Floating point overflow");
  }
  return result;
}

// Truncation toward zero to a 64-bit integer; outside its range the value
// cannot be represented and the operation is invalid.
std::int64_t ToInt64(double value) {
  if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) {
    Raise("Invalid floating point operation");
  }
  return static_cast<std::int64_t>(value);
}

bool IsLetter(char c) {
  return c >= 'A' && c <= 'Z';
}

// The characters that end a name besides the blanks.
bool IsNameChar(char c) {
  if (c <= ' ' || c > '~' || c == '{') return false;
  switch (c) {
    case '(':
    case ')':
    case '*':
    case '+':
    case '-':
    case '/':
    case '<':
    case '=':
    case '>':
    case '^':
      return false;
    default:
      return true;
  }
}

// A setup answer as a number: "." as the decimal point, blanks around it
// allowed; anything else is not a number.
bool ParseAnswer(std::string_view text, double& value) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

// Everything after the last directory separator and before the extension.
std::string BareFileName(std::string_view file) {
  const std::size_t slash = file.find_last_of("/\\:");
  if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
  const std::size_t dot = file.rfind('.');
  if (dot != std::string_view::npos) file = file.substr(0, dot);
  return std::string(file);
}

enum class TFunction {
  Abs,
  ArcTan,
  Cos,
  Sin,
  Tan,
  Exp,
  Ln,
  Log,
  Sqrt,
  Int,
  Trunc,
  Round,
  Rnd,
  Table,
  Shift,
  Offset,
  Elev,
  StnCoeff,
  SnsCoeff,
  StnGpn,
  SnsGpn,
  DbTable,
};

struct TFunctionName {
  std::string_view Name;
  TFunction Function;
};

constexpr TFunctionName kFunctions[] = {
    {"ABS", TFunction::Abs},
    {"ARCTAN", TFunction::ArcTan},
    {"COS", TFunction::Cos},
    {"DBTABLE", TFunction::DbTable},
    {"ELEV", TFunction::Elev},
    {"EXP", TFunction::Exp},
    {"INT", TFunction::Int},
    {"LN", TFunction::Ln},
    {"LOG", TFunction::Log},
    {"OFFSET", TFunction::Offset},
    {"RND", TFunction::Rnd},
    {"ROUND", TFunction::Round},
    {"SHIFT", TFunction::Shift},
    {"SIN", TFunction::Sin},
    {"SNS_COEFF", TFunction::SnsCoeff},
    {"SNS_GPN", TFunction::SnsGpn},
    {"SQRT", TFunction::Sqrt},
    {"STN_COEFF", TFunction::StnCoeff},
    {"STN_GPN", TFunction::StnGpn},
    {"TABLE", TFunction::Table},
    {"TAN", TFunction::Tan},
    {"TRUNC", TFunction::Trunc},
};

bool BeginsFunction(char c) {
  switch (c) {
    case 'A':
    case 'C':
    case 'D':
    case 'E':
    case 'I':
    case 'L':
    case 'O':
    case 'R':
    case 'S':
    case 'T':
      return true;
    default:
      return false;
  }
}

// The parse state of one evaluation: the upper-cased text, the position
// (0-based here), the input value and the ok flag.
class TEquationReader {
 public:
  TEquationReader(std::string text, double x, IEquationContext& context)
      : text_(std::move(text)), x_(x), context_(context) {}

  double Evaluate() {
    SkipBlanks();
    if (pos_ >= text_.size()) return x_;
    const double result = Expression();
    return ok_ ? result : 0;
  }

 private:
  char At(std::size_t i) const { return i < text_.size() ? text_[i] : '\0'; }

  // Blanks: the space, every character of code 128 or above, and "{...}"
  // comments (an unclosed comment runs to the end).
  void SkipBlanks() {
    while (pos_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == ' ' || c >= 128) {
        ++pos_;
      } else if (c == '{') {
        const std::size_t close = text_.find('}', pos_ + 1);
        pos_ = close == std::string::npos ? text_.size() : close + 1;
      } else {
        break;
      }
    }
  }

  // Matches `word` after the blanks.  A word keyword (`wordRule`) must not
  // be followed by a letter, so 'ANDY' is not AND.
  bool Keyword(std::string_view word, bool wordRule = false) {
    SkipBlanks();
    if (At(pos_) != word.front()) return false;
    if (text_.compare(pos_, word.size(), word) != 0) return false;
    if (wordRule && IsLetter(At(pos_ + word.size()))) return false;
    pos_ += word.size();
    return true;
  }

  // expression: sum [comparison sum]
  double Expression() {
    const double left = Sum();
    SkipBlanks();
    if (At(pos_) != '<' && At(pos_) != '=' && At(pos_) != '>') return left;
    enum { None, LE, NE, LT, EQ, GE, GT } op = None;
    if (Keyword("<=")) {
      op = LE;
    } else if (Keyword("<>")) {
      op = NE;
    } else if (Keyword("<")) {
      op = LT;
    } else if (Keyword("=")) {
      op = EQ;
    } else if (Keyword(">=")) {
      op = GE;
    } else if (Keyword(">")) {
      op = GT;
    }
    if (op == None) return left;
    const double right = Sum();
    bool result = false;
    switch (op) {
      case LE:
        result = left <= right;
        break;
      case NE:
        result = left != right;
        break;
      case LT:
        result = left < right;
        break;
      case EQ:
        result = left == right;
        break;
      case GE:
        result = left >= right;
        break;
      case GT:
        result = left > right;
        break;
      case None:
        break;
    }
    return result ? 1 : 0;
  }

  // sum: ["-"] term {("+" | "-" | "OR" | "XOR") term}; the leading "-" only
  // directly where the sum begins, not after blanks.
  double Sum() {
    const bool negate = At(pos_) == '-';
    if (negate) ++pos_;
    double value = Term();
    if (negate) value = -value;
    for (;;) {
      SkipBlanks();
      const char c = At(pos_);
      if (c != '+' && c != '-' && c != 'O' && c != 'X') return value;
      if (Keyword("+")) {
        const double right = Term();
        value = Checked(static_cast<long double>(value) + right);
      } else if (Keyword("-")) {
        const double right = Term();
        value = Checked(static_cast<long double>(value) - right);
      } else if (Keyword("OR", true)) {
        const double right = Term();
        value = static_cast<double>(ToInt64(value) | ToInt64(right));
      } else if (Keyword("XOR", true)) {
        const double right = Term();
        value = static_cast<double>(ToInt64(value) ^ ToInt64(right));
      } else {
        return value;
      }
    }
  }

  // term: factor {("*" | "/" | "AND" | "MOD" | "SHR" | "SHL") factor}
  double Term() {
    double value = Factor();
    for (;;) {
      SkipBlanks();
      const char c = At(pos_);
      if (c != '*' && c != '/' && c != 'A' && c != 'M' && c != 'S') return value;
      if (Keyword("*")) {
        const double right = Factor();
        value = Checked(static_cast<long double>(value) * right);
      } else if (Keyword("/")) {
        const double right = Factor();
        if (right == 0) {
          // Division by zero: the term ends here and the equation yields 0.
          ok_ = false;
          return value;
        }
        value = Checked(static_cast<long double>(value) / right);
      } else if (Keyword("AND", true)) {
        const double right = Factor();
        value = static_cast<double>(ToInt64(value) & ToInt64(right));
      } else if (Keyword("MOD", true)) {
        const double right = Factor();
        const std::int64_t a = ToInt64(value);
        const std::int64_t b = ToInt64(right);
        if (b == 0) Raise("Division by zero");
        value = b == -1 ? 0.0 : static_cast<double>(a % b);
      } else if (Keyword("SHR", true)) {
        const double right = Factor();
        value = static_cast<double>(Shift(ToInt64(value), ToInt64(right), false));
      } else if (Keyword("SHL", true)) {
        const double right = Factor();
        value = static_cast<double>(Shift(ToInt64(value), ToInt64(right), true));
      } else {
        return value;
      }
    }
  }

  // Shifts of the 64-bit pattern; SHR is logical.  Counts outside 0..63
  // shift every bit out.
  static std::int64_t Shift(std::int64_t value, std::int64_t count, bool left) {
    if (count < 0 || count > 63) return 0;
    const auto bits = static_cast<std::uint64_t>(value);
    return static_cast<std::int64_t>(left ? bits << count : bits >> count);
  }

  // factor: primary ["^" primary]; one power at most.
  double Factor() {
    const double base = Primary();
    if (!Keyword("^")) return base;
    const double exponent = Primary();
    if (!(base > 0)) Raise("Invalid floating point operation");
    return Checked(
        std::exp(static_cast<long double>(exponent) * std::log(static_cast<long double>(base))));
  }

  double Primary() {
    if (depth_ >= kMaxEquationDepth) {
      ok_ = false;
      return 0;
    }
    ++depth_;
    const double value = PrimaryBody();
    --depth_;
    return value;
  }

  double PrimaryBody() {
    SkipBlanks();
    const char c = At(pos_);
    if (c == '(') {
      ++pos_;
      const double value = Expression();
      Keyword(")");  // a missing ")" after a parenthesis is tolerated
      return value;
    }
    if ((c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-') return Number();
    if (BeginsFunction(c)) {
      for (const TFunctionName& f : kFunctions) {
        if (f.Name[0] == c && Keyword(f.Name, true)) return Function(f.Function);
      }
    }
    if (Keyword("NOT", true)) return Primary() == 0 ? 1 : 0;
    if (Keyword("X")) return x_;
    if (Keyword("?")) {
      double ignored = 0;
      return context_.ResolveName(Name(), ignored) ? 1 : 0;
    }
    double value = 0;
    if (!context_.ResolveName(Name(), value)) return 0;
    return value;
  }

  // A number through the engine's real scan; a malformed one counts as 0.
  double Number() {
    int position = static_cast<int>(pos_) + 1;
    double value = 0;
    if (!ScanTextAt(text_, position, "%x", {&value}) || !std::isfinite(value)) value = 0;
    if (position > static_cast<int>(pos_) + 1) pos_ = static_cast<std::size_t>(position) - 1;
    return value;
  }

  // The longest run of name characters after the blanks (possibly empty).
  std::string Name() {
    SkipBlanks();
    const std::size_t start = pos_;
    while (pos_ < text_.size() && IsNameChar(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  // "(" expression ")" of a value function; a missing ")" (or "(") makes
  // the equation yield 0.
  double Argument() {
    if (!Keyword("(")) {
      ok_ = false;
      return 0;
    }
    const double value = Expression();
    if (!Keyword(")")) ok_ = false;
    return value;
  }

  // The text from the position (after the blanks) up to the first of
  // `stops`, or to the end.
  std::string TextUpTo(std::string_view stops) {
    SkipBlanks();
    std::size_t end = text_.find_first_of(stops, pos_);
    if (end == std::string::npos) end = text_.size();
    std::string text = text_.substr(pos_, end - pos_);
    pos_ = end;
    return text;
  }

  double Function(TFunction f) {
    switch (f) {
      case TFunction::Table:
        return Table();
      case TFunction::Shift:
      case TFunction::Offset:
      case TFunction::Elev:
      case TFunction::StnCoeff:
      case TFunction::SnsCoeff:
      case TFunction::StnGpn:
      case TFunction::SnsGpn:
      case TFunction::DbTable:
        return ParameterFunction(f);
      default:
        break;
    }
    const double e = Argument();
    const long double a = e;
    switch (f) {
      case TFunction::Abs:
        return std::fabs(e);
      case TFunction::ArcTan:
        return Checked(std::atan(a) * kDegreesPerRadian);
      case TFunction::Cos:
        return Checked(std::cos(a * kRadiansPerDegree));
      case TFunction::Sin:
        return Checked(std::sin(a * kRadiansPerDegree));
      case TFunction::Tan: {
        const long double cosine = std::cos(a * kRadiansPerDegree);
        if (cosine == 0) Raise("Division by zero");
        return Checked(std::sin(a * kRadiansPerDegree) / cosine);
      }
      case TFunction::Exp:
        return Checked(std::exp(a));
      case TFunction::Ln:
      case TFunction::Log:
        if (!(e > 0)) Raise("Invalid floating point operation");
        return Checked(f == TFunction::Ln ? std::log(a) : std::log(a) / std::log(10.0L));
      case TFunction::Sqrt:
        if (e < 0 || std::isnan(e)) Raise("Invalid floating point operation");
        return Checked(std::sqrt(a));
      case TFunction::Int:
        return Checked(std::trunc(a));
      case TFunction::Trunc:
        return static_cast<double>(ToInt64(e));
      case TFunction::Round:
        // nearbyint rounds halves to the even neighbour.
        return static_cast<double>(ToInt64(std::nearbyint(e)));
      case TFunction::Rnd: {
        const std::int64_t range = ToInt64(e);
        return range > 0 ? static_cast<double>(context_.Random(range)) : 0.0;
      }
      default:
        return 0;
    }
  }

  // TABLE(name, e): the name is everything up to the comma after the
  // leading blanks, inner blanks included.
  double Table() {
    if (!Keyword("(")) {
      ok_ = false;
      return 0;
    }
    const std::string name = TextUpTo(",");
    if (At(pos_) == ',') ++pos_;
    const double e = Expression();
    if (!Keyword(")")) ok_ = false;
    return Checked(context_.TableLookup(name, e));
  }

  // NAME "(" station[.sensor] ["," e] ")": a setup parameter as a number.
  double ParameterFunction(TFunction f) {
    if (!Keyword("(")) {
      ok_ = false;
      return 0;
    }
    const std::string name = TextUpTo(",)");
    double e = 0;
    if (At(pos_) == ',') {
      ++pos_;
      e = Expression();
    }
    if (!Keyword(")")) ok_ = false;
    std::string station;
    std::string sensor;
    ScanText(name, "%s.%P", {&station, &sensor});
    std::string key;
    switch (f) {
      case TFunction::Shift:
        key = FormatText("SENSOR:%p:%p,SHIFT", {station, sensor});
        break;
      case TFunction::Offset:
        key = FormatText("SENSOR:%p:%p,OFFSET", {station, sensor});
        break;
      case TFunction::Elev:
        key = FormatText("STATION:%p,ELEVATION", {station});
        break;
      case TFunction::StnCoeff:
        key = FormatText("STATION:%p,COEFFICIENT%i", {station, Floor(e)});
        break;
      case TFunction::SnsCoeff:
        key = FormatText("SENSOR:%p:%p,COEFFICIENT%i", {station, sensor, Floor(e)});
        break;
      case TFunction::StnGpn:
        key = FormatText("STATION:%p,GPNUMBER%i", {station, Floor(e)});
        break;
      case TFunction::SnsGpn:
        key = FormatText("SENSOR:%p:%p,GPNUMBER%i", {station, sensor, Floor(e)});
        break;
      case TFunction::DbTable:
        key = FormatText("SENSOR:%p:%p,RATINGTABLE", {station, sensor});
        break;
      default:
        return 0;
    }
    const std::optional<std::string> answer = Parameter(key);
    if (f == TFunction::DbTable) {
      if (!answer) return 0;
      return Checked(context_.TableLookup(BareFileName(*answer), e));
    }
    double value = 0;
    if (!answer || !ParseAnswer(*answer, value)) return 0;
    return value;
  }

  // A coefficient or index number: e rounded down; it must fit 32 bits.
  static std::int32_t Floor(double e) {
    const double floor = std::floor(e);
    if (!(floor >= std::numeric_limits<std::int32_t>::min() &&
          floor <= std::numeric_limits<std::int32_t>::max())) {
      Raise("Invalid floating point operation");
    }
    return static_cast<std::int32_t>(floor);
  }

  // The answer to `key`; nullopt when the query failed or gave "ERROR".
  std::optional<std::string> Parameter(const std::string& key) {
    std::optional<std::string> answer;
    try {
      answer = context_.GetParameter(key);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    if (answer && *answer == "ERROR") return std::nullopt;
    return answer;
  }

  std::string text_;
  std::size_t pos_ = 0;
  double x_;
  bool ok_ = true;
  int depth_ = 0;
  IEquationContext& context_;
};

std::string UpperCase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

}  // namespace

double EvaluateEquation(std::string_view text, double x, IEquationContext& context) {
  TEquationReader reader(UpperCase(text), x, context);
  return reader.Evaluate();
}

}  // namespace qv
