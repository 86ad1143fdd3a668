#include "decoding/equation.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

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

// Shifts of the 64-bit pattern; SHR is logical.  Counts outside 0..63
// shift every bit out.
std::int64_t Shift(std::int64_t value, std::int64_t count, bool left) {
  if (count < 0 || count > 63) return 0;
  const auto bits = static_cast<std::uint64_t>(value);
  return static_cast<std::int64_t>(left ? bits << count : bits >> count);
}

// The operations of the language on values.  The evaluator computes every
// operation through Apply, so that a prepared equation that replays them
// computes (and raises) exactly as the evaluator does.
enum class TOp : std::uint8_t {
  Const,  // the step's value
  X,
  Negate,
  Add,
  Subtract,
  Or,
  Xor,
  Multiply,
  Divide,  // by a divisor that is not 0
  And,
  Mod,
  Shr,
  Shl,
  Power,
  Not,
  LessEqual,
  NotEqual,
  Less,
  Equal,
  GreaterEqual,
  Greater,
  Function,  // the step's function, applied to one value
};

double ApplyFunction(TFunction f, double e) {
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
    default:
      return 0;
  }
}

// A unary operation (Negate, Not).
double Apply(TOp op, double a) {
  return op == TOp::Negate ? -a : (a == 0 ? 1 : 0);
}

// A binary operation of a and b (b evaluated after a).
double Apply(TOp op, double a, double b) {
  switch (op) {
    case TOp::Add:
      return Checked(static_cast<long double>(a) + b);
    case TOp::Subtract:
      return Checked(static_cast<long double>(a) - b);
    case TOp::Or:
      return static_cast<double>(ToInt64(a) | ToInt64(b));
    case TOp::Xor:
      return static_cast<double>(ToInt64(a) ^ ToInt64(b));
    case TOp::Multiply:
      return Checked(static_cast<long double>(a) * b);
    case TOp::Divide:
      return Checked(static_cast<long double>(a) / b);
    case TOp::And:
      return static_cast<double>(ToInt64(a) & ToInt64(b));
    case TOp::Mod: {
      const std::int64_t x = ToInt64(a);
      const std::int64_t y = ToInt64(b);
      if (y == 0) Raise("Division by zero");
      return y == -1 ? 0.0 : static_cast<double>(x % y);
    }
    case TOp::Shr:
      return static_cast<double>(Shift(ToInt64(a), ToInt64(b), false));
    case TOp::Shl:
      return static_cast<double>(Shift(ToInt64(a), ToInt64(b), true));
    case TOp::Power:
      if (!(a > 0)) Raise("Invalid floating point operation");
      return Checked(std::exp(static_cast<long double>(b) * std::log(static_cast<long double>(a))));
    case TOp::LessEqual:
      return a <= b ? 1 : 0;
    case TOp::NotEqual:
      return a != b ? 1 : 0;
    case TOp::Less:
      return a < b ? 1 : 0;
    case TOp::Equal:
      return a == b ? 1 : 0;
    case TOp::GreaterEqual:
      return a >= b ? 1 : 0;
    case TOp::Greater:
      return a > b ? 1 : 0;
    default:
      return 0;
  }
}

}  // namespace

// One operation of a prepared equation.
struct TEquationProgram::TStep {
  TOp Op;
  TFunction Function;  // of a Function step
  double Value;        // of a Const step
};

TEquationProgram::TEquationProgram() = default;
TEquationProgram::~TEquationProgram() = default;
TEquationProgram::TEquationProgram(TEquationProgram&&) noexcept = default;
TEquationProgram& TEquationProgram::operator=(TEquationProgram&&) noexcept = default;

namespace {

// The parse state of one evaluation: the upper-cased text, the position
// (0-based here), the input value and the ok flag.  When it records, every
// value it takes and every operation it computes is also written down, in
// order, as the steps of a program.
class TEquationReader {
 public:
  using TStep = TEquationProgram::TStep;

  TEquationReader(std::string text, double x, IEquationContext& context,
                  std::vector<TStep>* steps = nullptr)
      : text_(std::move(text)), x_(x), context_(context), steps_(steps) {}

  double Evaluate() {
    SkipBlanks();
    if (pos_ >= text_.size()) return PushX();
    const double result = Expression();
    return ok_ ? result : 0;
  }

  // After Evaluate: whether it reached outside (names, parameters, tables,
  // random numbers), and whether a division by zero cut the parse short.
  // Without either, every evaluation of the text takes this same course,
  // whatever X is, so that its steps can stand for it.
  bool ReachedOutside() const { return reachedOutside_; }
  bool DividedByZero() const { return divisionByZero_; }
  bool Ok() const { return ok_; }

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
    switch (op) {
      case LE:
        return Binary(TOp::LessEqual, left, right);
      case NE:
        return Binary(TOp::NotEqual, left, right);
      case LT:
        return Binary(TOp::Less, left, right);
      case EQ:
        return Binary(TOp::Equal, left, right);
      case GE:
        return Binary(TOp::GreaterEqual, left, right);
      case GT:
        return Binary(TOp::Greater, left, right);
      case None:
        break;
    }
    return 0;
  }

  // sum: ["-"] term {("+" | "-" | "OR" | "XOR") term}; the leading "-" only
  // directly where the sum begins, not after blanks.
  double Sum() {
    const bool negate = At(pos_) == '-';
    if (negate) ++pos_;
    double value = Term();
    if (negate) value = Unary(TOp::Negate, value);
    for (;;) {
      SkipBlanks();
      const char c = At(pos_);
      if (c != '+' && c != '-' && c != 'O' && c != 'X') return value;
      if (Keyword("+")) {
        value = Binary(TOp::Add, value, Term());
      } else if (Keyword("-")) {
        value = Binary(TOp::Subtract, value, Term());
      } else if (Keyword("OR", true)) {
        value = Binary(TOp::Or, value, Term());
      } else if (Keyword("XOR", true)) {
        value = Binary(TOp::Xor, value, Term());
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
        value = Binary(TOp::Multiply, value, Factor());
      } else if (Keyword("/")) {
        const double right = Factor();
        if (right == 0) {
          // Division by zero: the term ends here and the equation yields 0.
          // What follows is read from here, so the course depends on X.
          ok_ = false;
          divisionByZero_ = true;
          return value;
        }
        value = Binary(TOp::Divide, value, right);
      } else if (Keyword("AND", true)) {
        value = Binary(TOp::And, value, Factor());
      } else if (Keyword("MOD", true)) {
        value = Binary(TOp::Mod, value, Factor());
      } else if (Keyword("SHR", true)) {
        value = Binary(TOp::Shr, value, Factor());
      } else if (Keyword("SHL", true)) {
        value = Binary(TOp::Shl, value, Factor());
      } else {
        return value;
      }
    }
  }

  // factor: primary ["^" primary]; one power at most.
  double Factor() {
    const double base = Primary();
    if (!Keyword("^")) return base;
    return Binary(TOp::Power, base, Primary());
  }

  double Primary() {
    if (depth_ >= kMaxEquationDepth) {
      ok_ = false;
      return PushConst(0);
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
    if (Keyword("NOT", true)) return Unary(TOp::Not, Primary());
    if (Keyword("X")) return PushX();
    reachedOutside_ = true;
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
    return PushConst(value);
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
      return PushConst(0);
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
        reachedOutside_ = true;
        return Table();
      case TFunction::Shift:
      case TFunction::Offset:
      case TFunction::Elev:
      case TFunction::StnCoeff:
      case TFunction::SnsCoeff:
      case TFunction::StnGpn:
      case TFunction::SnsGpn:
      case TFunction::DbTable:
        reachedOutside_ = true;
        return ParameterFunction(f);
      case TFunction::Rnd: {
        reachedOutside_ = true;
        const std::int64_t range = ToInt64(Argument());
        return range > 0 ? static_cast<double>(context_.Random(range)) : 0.0;
      }
      default:
        break;
    }
    const double e = Argument();
    if (steps_ != nullptr) steps_->push_back({TOp::Function, f, 0});
    return ApplyFunction(f, e);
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

  // The values and operations, written down when recording.
  double PushConst(double value) {
    if (steps_ != nullptr) steps_->push_back({TOp::Const, TFunction::Abs, value});
    return value;
  }
  double PushX() {
    if (steps_ != nullptr) steps_->push_back({TOp::X, TFunction::Abs, 0});
    return x_;
  }
  double Unary(TOp op, double a) {
    if (steps_ != nullptr) steps_->push_back({op, TFunction::Abs, 0});
    return Apply(op, a);
  }
  double Binary(TOp op, double a, double b) {
    if (steps_ != nullptr) steps_->push_back({op, TFunction::Abs, 0});
    return Apply(op, a, b);
  }

  std::string text_;
  std::size_t pos_ = 0;
  double x_;
  bool ok_ = true;
  int depth_ = 0;
  IEquationContext& context_;
  std::vector<TStep>* steps_;
  bool reachedOutside_ = false;
  bool divisionByZero_ = false;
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

double EvaluateEquation(std::string_view text, double x, IEquationContext& context,
                        TEquationProgram& program) {
  program.steps_.clear();
  program.ready_ = false;
  program.readsOutside_ = false;
  TEquationReader reader(UpperCase(text), x, context, &program.steps_);
  const double result = reader.Evaluate();  // a raise leaves the program unsettled
  if (reader.DividedByZero()) {
    program.steps_.clear();
  } else if (reader.ReachedOutside()) {
    program.steps_.clear();
    program.readsOutside_ = true;
  } else {
    program.ready_ = true;
    program.ok_ = reader.Ok();
  }
  program.steps_.shrink_to_fit();
  return result;
}

std::optional<double> RunEquation(const TEquationProgram& program, double x) {
  if (!program.ready_) return std::nullopt;
  // The steps are those of one evaluation in postfix order; the stack never
  // holds more values than there are steps.
  constexpr std::size_t kSmall = 32;
  double small[kSmall];
  std::vector<double> large;
  double* stack = small;
  if (program.steps_.size() > kSmall) {
    large.resize(program.steps_.size());
    stack = large.data();
  }
  std::size_t n = 0;
  for (const TEquationProgram::TStep& step : program.steps_) {
    switch (step.Op) {
      case TOp::Const:
        stack[n++] = step.Value;
        break;
      case TOp::X:
        stack[n++] = x;
        break;
      case TOp::Negate:
      case TOp::Not:
        stack[n - 1] = Apply(step.Op, stack[n - 1]);
        break;
      case TOp::Function:
        stack[n - 1] = ApplyFunction(step.Function, stack[n - 1]);
        break;
      case TOp::Divide:
        // A division by zero takes the evaluation another way: let it run.
        if (stack[n - 1] == 0) return std::nullopt;
        [[fallthrough]];
      default:
        stack[n - 2] = Apply(step.Op, stack[n - 2], stack[n - 1]);
        --n;
        break;
    }
  }
  return program.ok_ && n > 0 ? stack[n - 1] : 0;
}

}  // namespace qv
