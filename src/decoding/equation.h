#pragma once
// The equation language of the sensors: a small infix language that turns a
// raw value X into engineering units, with arithmetic, bitwise and
// comparison operators, functions in degrees, setup-parameter look-ups,
// rating tables and named variables.
//
// The language is forgiving: malformed text never reports an error; it
// yields 0 or is ignored.  Only the arithmetic itself raises (TArithmeticError):
// a logarithm or square root of a negative number, a logarithm of 0, a power
// of a non-positive base, MOD by 0, a result that overflows to infinity and a
// value too large for a 64-bit integer where one is needed.  Division by
// zero does not raise: it makes the whole equation 0.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// An arithmetic error in an equation; the decoder ends the station on it.
class TArithmeticError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parentheses, NOT and function calls nest at most this deep; deeper text is
// malformed (the equation yields 0).  This bounds the stack an equation uses.
inline constexpr int kMaxEquationDepth = 100;

// What an equation reaches outside itself.
class IEquationContext {
 public:
  virtual ~IEquationContext() = default;
  // A name that is not a keyword: its value, or false when it is unknown.
  virtual bool ResolveName(const std::string& name, double& value) = 0;
  // A setup parameter: its text, "ERROR" or nullopt when there is none.
  virtual std::optional<std::string> GetParameter(const std::string& key) = 0;
  // The rating table `name` at `x` (x itself when the table is unusable).
  virtual double TableLookup(const std::string& name, double x) = 0;
  // A random whole number from 0 up to, not including, `range` (> 0).
  virtual std::int64_t Random(std::int64_t range) = 0;
};

// An equation prepared to run again without reading its text: the values
// and operations that one evaluation of the text went through, in order.
// Only a text whose every evaluation takes that same course is prepared:
// one that reaches outside itself (names, parameter functions, tables,
// random numbers) is read each time, as every such answer may differ.
class TEquationProgram {
 public:
  TEquationProgram();
  ~TEquationProgram();
  TEquationProgram(TEquationProgram&&) noexcept;
  TEquationProgram& operator=(TEquationProgram&&) noexcept;

  // Whether the last evaluation that recorded into it prepared it.
  bool Ready() const { return ready_; }
  // Whether that evaluation settled what the text is: prepared, or known
  // to reach outside itself.  Not so after a raise or a division by zero,
  // which may have left part of the text unread.
  bool Settled() const { return ready_ || readsOutside_; }

  struct TStep;

 private:
  friend double EvaluateEquation(std::string_view, double, IEquationContext&, TEquationProgram&);
  friend std::optional<double> RunEquation(const TEquationProgram&, double);
  std::vector<TStep> steps_;
  bool ready_ = false;
  bool readsOutside_ = false;
  bool ok_ = true;
};

// Evaluates `text` for the input value `x`.  An empty or blank text gives x.
double EvaluateEquation(std::string_view text, double x, IEquationContext& context);
// The same, preparing `program` from this evaluation when the text allows.
double EvaluateEquation(std::string_view text, double x, IEquationContext& context,
                        TEquationProgram& program);
// The value of a prepared equation for `x`, raising as the text's
// evaluation would; nullopt when the program is not ready or when this `x`
// takes the evaluation another way (a division by zero), and the text must
// be evaluated instead.
std::optional<double> RunEquation(const TEquationProgram& program, double x);

}  // namespace qv
