/*
 * Tests the equation calculator through its Evaluate entry point. Each test feeds equation texts
 * with an X value and checks one of three things: the number returned, a raised TArithmeticError,
 * or the names and parameter keys the calculator asked for. TRecordingCalculator and
 * TParameterServer sit on the two outward paths, name resolution and setup-server parameters, and
 * log each lookup in order, so a test can show which parts of a text were read. Later tests check
 * that prepared programs (TEquationProgram, RunEquation and the calculator's own store) match
 * reading the text with EvaluateEquation. The closing fixture connects a TTables cache over a
 * temporary directory for TABLE and DBTABLE.
 */
#include "decoding/calculator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/format.h"
#include "decoding/equation.h"
#include "decoding/rating_tables.h"
#include "unit/decoding/fake_setup_server.h"

namespace qv {
namespace {

using testing::TParameterServer;

// A calculator that knows a few variables and records every name it is asked.
class TRecordingCalculator : public TCalculator {
 public:
  using TCalculator::TCalculator;
  // Names answered here; any other name goes on to the base ResolveName.
  std::map<std::string, double> Variables;
  // Every name asked, in call order, whether or not it resolved; tests clear it before an
  // evaluation whose lookups they want to check alone.
  std::vector<std::string> Asked;

  // Records the name before the lookup, so names that fail to resolve still appear in Asked.
  bool ResolveName(const std::string& name, double& value) override {
    Asked.push_back(name);
    const auto it = Variables.find(name);
    if (it == Variables.end()) return TCalculator::ResolveName(name, value);
    value = it->second;
    return true;
  }
};

// One evaluation to check: the text, the X it runs with and the value it should give.
struct TCase {
  const char* Equation;
  double X;
  double Expected;
};

// The tolerance is relative above magnitude 1 and absolute below it: an expected 2000 allows 2e-6,
// an expected 0.5 allows 1e-9.
void ExpectCases(TCalculator& calculator, const std::vector<TCase>& cases) {
  for (const TCase& c : cases) {
    const double result = calculator.Evaluate(c.Equation, c.X);
    EXPECT_NEAR(result, c.Expected, 1e-9 * std::max(1.0, std::fabs(c.Expected)))
        << "'" << c.Equation << "' with X " << c.X;
  }
}

// Empty, blank and comment-only texts give X unchanged, a constant replaces X, and a lower-case x
// is X.
TEST(Equation, BlankTextPassesXThrough) {
  TCalculator calculator;
  ExpectCases(calculator, {
                              {"", 7, 7},
                              {"   ", 7, 7},
                              {"{only a comment}", 7, 7},
                              {"  X ", 4.5, 4.5},
                              {"5", 7, 5},
                              {"x", 3, 3},
                          });
}

// Per these cases, comparison binds loosest, then + - OR, then * / AND, with ^ tightest; "2+3*4"
// is 2+12 = 14, and "(2+3)*4" is 5*4 = 20.
TEST(Equation, ArithmeticAndPrecedence) {
  TCalculator calculator;
  ExpectCases(calculator, {
                              {"X*0.5+10", 4, 12},
                              {"2+3*4", 0, 14},
                              {"2*3+4", 0, 10},
                              {"10-2-3", 0, 5},
                              {"100/10/5", 0, 2},
                              {"2*3^2", 0, 18},
                              {"(2+3)*4", 0, 20},
                              {"2^3^2", 0, 8},  // the second power ends the expression
                              {"2^0.5", 0, std::sqrt(2.0)},
                              {"1 + 2 OR 4", 0, 7},   // OR at the level of +, left to right
                              {"1 OR 2 * 4", 0, 9},   // * binds tighter than OR
                              {"2 + 3 AND 1", 0, 3},  // AND at the level of *
                              {"1 + 2 = 3", 0, 1},    // comparison binds loosest
                              {"3 > 2 > 1", 0, 1},    // one comparison; the rest is ignored
                              {"X {comment} + 1", 2, 3},
                              {"X {unclosed comment", 2, 2},
                              {"X\xA0+\xFF 1", 2, 3},  // codes 128 and above are blanks
                              {"\tX", 5, 0},           // a tab is not blank: an empty name
                              {"2E3", 0, 2000},
                              {"1.5E-2*100", 0, 1.5},
                              {".5+X", 1, 1.5},
                              {"X 12 garbage", 3, 3},  // trailing text is ignored
                          });
}

// A comparison gives exactly 1 or 0, so "X > 5" with X 5 gives 0 and "X >= 5" gives 1.
TEST(Equation, ComparisonsGiveOneOrZero) {
  TCalculator calculator;
  ExpectCases(calculator, {
                              {"X > 5", 6, 1},
                              {"X > 5", 5, 0},
                              {"X >= 5", 5, 1},
                              {"X < 5", 4, 1},
                              {"X <= 5", 5, 1},
                              {"X <= 5", 6, 0},
                              {"X <> 5", 6, 1},
                              {"X <> 5", 5, 0},
                              {"X = 5", 5, 1},
                              {"X=5", 4, 0},
                          });
}

// "-7 MOD 3" gives -1 because the minus applies to the whole term: -(7 MOD 3) = -1.
TEST(Equation, UnaryMinusOnlyWhereASumBegins) {
  TCalculator calculator;
  ExpectCases(calculator, {
                              {"-X^2", 3, -9},    // negates the whole first term
                              {"-1^0.5", 0, -1},  // so the power's base is positive
                              {"-X", 3, -3},
                              {"- X", 3, -3},
                              {"  -X", 3, -3},  // leading blanks are skipped first
                              {"(-X)", 3, -3},
                              // After blanks "-" begins a number; '-X' is none, reads
                              // as 0 and leaves the "-" to subtract.
                              {"( -X)", 3, -3},
                              {"2*-X", 3, -3},  // 2*0, then minus X
                              {"1E999", 0, 0},  // out of range: malformed
                              {"X<-1", -2, 1},
                              {"2*-3", 0, -6},
                              {"5 - -3", 0, 8},
                              {"5 -3", 0, 2},
                              {"-7 MOD 3", 0, -1},
                              {"+", 0, 0},  // a malformed number counts as 0
                          });
}

// Operands are truncated toward zero to 64-bit integers: (0-1) is all ones, so a logical SHR 63
// leaves 1, and a shift by 64 gives 0.
TEST(Equation, IntegerOperators) {
  TCalculator calculator;
  ExpectCases(calculator, {
                              {"7 MOD 3", 0, 1},
                              {"6 AND 3", 0, 2},
                              {"5 XOR 1", 0, 4},
                              {"5 OR 2", 0, 7},
                              {"1 SHL 4", 0, 16},
                              {"256 SHR 4", 0, 16},
                              {"(0-1) SHR 63", 0, 1},  // logical shift of the 64-bit pattern
                              {"1 SHL 64", 0, 0},
                              {"2.9 AND 7", 0, 2},
                              {"(0-2.9) AND 7", 0, 6},  // -2 truncated toward zero
                              {"-2.9 AND 7", 0, -2},    // the "-" negates the whole term
                          });
}

// Angles are in degrees (SIN(90) is 1, ARCTAN(1) is 45). ROUND takes halves to the even neighbour:
// 2.5 gives 2, 3.5 gives 4, -2.5 gives -2. A missing parenthesis makes the whole equation 0.
TEST(Equation, Functions) {
  TCalculator calculator;
  ExpectCases(calculator, {
                              {"SIN(90)", 0, 1},
                              {"COS(60)", 0, 0.5},
                              {"TAN(45)", 0, 1},
                              {"ARCTAN(1)", 0, 45},
                              {"LOG(1000)", 0, 3},
                              {"LN(EXP(2))", 0, 2},
                              {"SQRT(16)", 0, 4},
                              {"ABS(-3)", 0, 3},
                              {"ROUND(2.5)", 0, 2},
                              {"ROUND(3.5)", 0, 4},
                              {"ROUND(-2.5)", 0, -2},
                              {"ROUND(2.6)", 0, 3},
                              {"TRUNC(-2.7)", 0, -2},
                              {"INT(-2.7)", 0, -2},
                              {"INT(1E20)", 0, 1e20},  // no 64-bit limit
                              {"abs ( x - 10 )", 4, 6},
                              {"NOT X", 0, 1},
                              {"NOT X", 7, 0},
                              {"NOT 0 + 1", 0, 2},  // NOT binds tighter than every operator
                              {"NOT1", 0, 0},
                              {"ABS(X", -5, 0},  // missing ")"
                              {"ABS X", -5, 0},  // missing "("
                              {"SQRT(9) + ABS(X", 0, 0},
                          });
}

// RND(n) gives a whole number in [0, n); 200 draws test the range, and any bound below 1 gives 0.
TEST(Equation, RandomStaysInRange) {
  TCalculator calculator;
  for (int i = 0; i < 200; ++i) {
    const double r = calculator.Evaluate("RND(10)", 0);
    EXPECT_GE(r, 0);
    EXPECT_LT(r, 10);
    EXPECT_EQ(r, std::trunc(r));
  }
  EXPECT_EQ(calculator.Evaluate("RND(0.5)", 0), 0);
  EXPECT_EQ(calculator.Evaluate("RND(-3)", 0), 0);
}

// A zero divisor gives 0 for the whole equation, even from inside parentheses or before "+ 5".
TEST(Equation, DivisionByZeroMakesTheWholeEquationZero) {
  TRecordingCalculator calculator;
  ExpectCases(calculator, {
                              {"X/0", 5, 0},
                              {"X/0 + 5", 5, 0},
                              {"(X/0) + 5", 5, 0},
                              {"1/(X-5)", 5, 0},
                              {"1/(X-5)", 6, 1},
                          });
  // The term ends at the zero divisor: what follows it in the term is not
  // read, but a following sum operand is.
  calculator.Asked.clear();
  EXPECT_EQ(calculator.Evaluate("X/0*A+B", 1), 0);
  // Neither A nor B is asked: the term stops before "*A", so the sum sees "*" rather than "+" and
  // ends there too.
  EXPECT_EQ(calculator.Asked, std::vector<std::string>{});
  EXPECT_EQ(calculator.Evaluate("X/0+B", 1), 0);
  // Here the "+" comes straight after the zero divisor, so B is read and asked, yet the result
  // stays 0.
  EXPECT_EQ(calculator.Asked, std::vector<std::string>{"B"});
}

// Each text raises: logs of zero or negative values, powers with a zero or negative base, MOD 0,
// results past the double range, integer conversions too large for 64 bits, and the 1E10
// coefficient number of STN_COEFF.
TEST(Equation, ArithmeticErrorsRaise) {
  TCalculator calculator;
  for (const char* equation :
       {"LN(0)", "LN(-1)", "LOG(0)", "LOG(X)", "SQRT(-1)", "0^2", "(0-2)^2", "X^2", "5 MOD 0",
        "EXP(1000)", "1E300*1E300", "-1E308-1E308", "1E300/1E-300", "10^400", "TRUNC(1E30)",
        "ROUND(-1E19)", "1E300 AND 1", "RND(1E20)", "STN_COEFF(S1, 1E10)"}) {
    // X is -1 here, so "LOG(X)" and "X^2" get a negative operand.
    EXPECT_THROW(calculator.Evaluate(equation, -1), TArithmeticError) << equation;
  }
  // Division by zero does not raise.
  EXPECT_NO_THROW(calculator.Evaluate("X/0", 1));
}

// A function or operator word matches only when no letter follows it. COSTA, NOTE, ANDY and ABSENT
// are names, not COS, NOT, AND or ABS. X is the exception: "XOR 1" reads X, then OR 1, so 2 OR 1
// gives 3. In "COS_A" the underscore ends COS, and the missing "(" makes the equation 0.
TEST(Equation, KeywordsNeedANonLetterAfterThem) {
  TRecordingCalculator calculator;
  calculator.Variables = {{"SPEED", 3}, {"COSTA", 4}, {"NOTE", 5}, {"ANDY", 6}, {"ABSENT", 8}};
  ExpectCases(calculator, {
                              {"SPEED", 0, 3},
                              {"COSTA * 2", 0, 8},
                              {"NOTE", 0, 5},
                              {"ABSENT", 0, 8},
                              {"X ANDY", 2, 2},  // not AND: the rest is ignored
                              {"X AND1", 3, 1},  // AND followed by a digit
                              {"X1", 2, 2},      // X needs no non-letter after it
                              {"XOR 1", 2, 3},   // X, then OR
                              {"COS_A", 0, 0},   // COS matches, "(" is missing
                          });
}

// "?NAME" gives 1 if the name resolves and 0 if not, without its value. An unknown name counts as
// 0, so "ABC + 1" is 1.
TEST(Equation, NamesAndQueryPrefix) {
  TRecordingCalculator calculator;
  calculator.Variables = {{"RIVER1.WL", 2.5}, {"$SOMETHING", 4}};
  ExpectCases(calculator, {
                              {"?ABC", 0, 0},
                              {"ABC + 1", 0, 1},
                              {"?RIVER1.WL", 0, 1},
                              {"river1.wl * 2", 0, 5},  // names are upper-cased with the text
                              {"$SOMETHING+X", 1, 5},
                          });
  calculator.Variables["ABC"] = 9;
  EXPECT_EQ(calculator.Evaluate("?ABC", 0), 1);
  calculator.Asked.clear();
  // Names may hold '.' and '_' and stop at operators and at '{'; the log shows B.C and D_1 asked
  // whole.
  calculator.Evaluate("A+B.C*D_1{x}", 0);
  EXPECT_EQ(calculator.Asked, (std::vector<std::string>{"A", "B.C", "D_1"}));
}

// Nesting past kMaxEquationDepth gives 0 instead of deep recursion; 50 levels of "(" or "ABS("
// still evaluate.
TEST(Equation, DeepNestingIsMalformedNotACrash) {
  TCalculator calculator;
  const auto nested = [](int depth, const char* open, const char* inner, const char* close) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    text += inner;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
  };
  EXPECT_EQ(calculator.Evaluate(nested(50, "(", "X", ")"), 3), 3);
  EXPECT_EQ(calculator.Evaluate(nested(50, "ABS(", "X", ")"), -3), 3);
  EXPECT_EQ(calculator.Evaluate(nested(kMaxEquationDepth + 1, "(", "X", ")"), 3), 0);
  EXPECT_EQ(calculator.Evaluate(nested(100000, "(", "X", ")"), 3), 0);
  // Deep chains of NOT and of unclosed "-(" also end as a malformed 0.
  EXPECT_EQ(calculator.Evaluate(nested(100000, "NOT ", "0", ""), 3), 0);
  EXPECT_EQ(calculator.Evaluate(nested(100000, "-(", "1", ""), 3), 0);
}

// Station names are upper-cased. A sensor name splits at its dot into STATION:SENSOR. The number
// is rounded down: 1.7 gives 1, -0.5 gives -1, and a missing number gives 0. A sensor name without
// a dot leaves the sensor part empty, as in "ST:".
TEST(Equation, ParameterFunctionsAskTheirKeys) {
  struct TKeyCase {
    const char* Equation;
    const char* Key;
  };
  const TKeyCase cases[] = {
      {"STN_COEFF(s1, 2)", "STATION:S1,COEFFICIENT2"},
      {"SNS_GPN(S1.WL, 1.7)", "SENSOR:S1:WL,GPNUMBER1"},
      {"SNS_COEFF(S1.WL, 3)", "SENSOR:S1:WL,COEFFICIENT3"},
      {"STN_GPN(S1, -0.5)", "STATION:S1,GPNUMBER-1"},
      {"STN_GPN(S1)", "STATION:S1,GPNUMBER0"},
      {"SHIFT(S1.WL)", "SENSOR:S1:WL,SHIFT"},
      {"OFFSET(S1.WL)", "SENSOR:S1:WL,OFFSET"},
      {"ELEV( S1)", "STATION:S1,ELEVATION"},
      {"SHIFT(ST)", "SENSOR:ST:,SHIFT"},
      {"DBTABLE(S1.WL, X)", "SENSOR:S1:WL,RATINGTABLE"},
  };
  for (const TKeyCase& c : cases) {
    // A fresh server for each case, so Asked holds only that equation's key.
    TParameterServer server;
    TCalculator calculator(&server);
    // Parameters is empty, so the fake answers kNoParameter for every key and each equation comes
    // out 0.
    EXPECT_EQ(calculator.Evaluate(c.Equation, 1), 0) << c.Equation;
    EXPECT_EQ(server.Asked, std::vector<std::string>{c.Key}) << c.Equation;
  }
}

// An answer counts only if all of it is a number, with blanks allowed around it. A decimal comma,
// "inf", trailing text or no answer at all gives 0.
TEST(Equation, ParameterAnswersThatAreNotNumbersCountAsZero) {
  struct TAnswerCase {
    const char* Answer;
    double Expected;
  };
  const TAnswerCase cases[] = {
      {"12.5", 12.5}, {" -3 ", -3}, {"1E2", 100}, {"ERROR", 0}, {"abc", 0},
      {"1,5", 0},     {"", 0},      {"inf", 0},   {"12.5x", 0},
  };
  for (const TAnswerCase& c : cases) {
    TParameterServer server;
    server.Parameters["STATION:S1,ELEVATION"] = c.Answer;
    TCalculator calculator(&server);
    EXPECT_EQ(calculator.Evaluate("ELEV(S1) + 1", 0), c.Expected + 1) << "'" << c.Answer << "'";
  }
  // A server that fails and a calculator with no server both make ELEV give 0, so the sum is 1.
  TParameterServer failing;
  failing.Fail = true;
  TCalculator calculator(&failing);
  EXPECT_EQ(calculator.Evaluate("ELEV(S1) + 1", 0), 1);
  TCalculator unconnected;
  EXPECT_EQ(unconnected.Evaluate("ELEV(S1) + 1", 0), 1);
}

// Parameters are not kept between evaluations: the second call sees the new 2, and the server is
// asked twice.
TEST(Equation, EveryEvaluationAsksAgain) {
  TParameterServer server;
  TCalculator calculator(&server);
  server.Parameters["SENSOR:S1:WL,OFFSET"] = "1.5";
  EXPECT_EQ(calculator.Evaluate("X + OFFSET(S1.WL)", 10), 11.5);
  server.Parameters["SENSOR:S1:WL,OFFSET"] = "2";
  EXPECT_EQ(calculator.Evaluate("X + OFFSET(S1.WL)", 10), 12);
  EXPECT_EQ(server.Asked.size(), 2u);
}

// Without ")" the whole equation is 0, even though the server would answer 4.
TEST(Equation, ParameterFunctionWithoutClosingParenthesisIsZero) {
  TParameterServer server;
  server.Parameters["STATION:S1,COEFFICIENT2"] = "4";
  TCalculator calculator(&server);
  EXPECT_EQ(calculator.Evaluate("STN_COEFF(S1, 2)", 0), 4);
  EXPECT_EQ(calculator.Evaluate("STN_COEFF(S1, 2", 0), 0);
  EXPECT_EQ(calculator.Evaluate("STN_COEFF(S1", 0), 0);
}

// Resolves only RIVER1.WL, to 7, and logs every name it is asked for.
class TDecoderVariables : public IVariableResolver {
 public:
  std::vector<std::string> Asked;
  bool ResolveVariable(const std::string& name, double& value) override {
    Asked.push_back(name);
    if (name != "RIVER1.WL") return false;
    value = 7;
    return true;
  }
};

// --- Prepared equations ---

// Answers nothing from outside, as a calculator without a setup server.
class TSilentContext : public IEquationContext {
 public:
  // Every name fails, with the value set to 0.
  bool ResolveName(const std::string&, double& value) override {
    value = 0;
    return false;
  }
  std::optional<std::string> GetParameter(const std::string&) override { return std::nullopt; }
  // Tables pass x through unchanged, and Random always gives 0.
  double TableLookup(const std::string&, double x) override { return x; }
  std::int64_t Random(std::int64_t) override { return 0; }
};

// What an evaluation gives: its value's bits, or the text it raised.
std::string Outcome(const std::function<double()>& evaluate) {
  try {
    const double v = evaluate();
    // The outcome text holds both 32-bit halves of the value's bits, so results match only bit for
    // bit; -0.0 and 0 differ, for one.
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return FormatText("%x (%i %i)", {v, static_cast<std::int32_t>(bits >> 32),
                                     static_cast<std::int32_t>(bits & 0xFFFFFFFF)});
  } catch (const TArithmeticError& e) {
    // Errors are compared by message, so both paths must raise with the same text.
    return std::string("raised ") + e.what();
  }
}

// A calculator keeps equations prepared after their first evaluation; for
// every X, over and over, it gives what reading the text gives, raising
// the same errors, including where X decides the course (a division by
// zero ends a term and the rest of the text is read from there).
TEST(Equation, PreparedEquationsGiveWhatReadingTheTextGives) {
  // The texts cover zero divisors that depend on X, domain errors, malformed and unclosed texts,
  // overflow, unknown names, the "?" prefix and a parameter function.
  const char* equations[] = {
      "X*0.01 + 1.5",
      "-X",
      "- X",
      "X - -2",
      "(X+1)*(X-1)/4",
      "X/(X-5)*3 + 1",
      "(1/(X-5)*2)+LN(X)",
      "1/X*LN(X)",
      "X MOD 3",
      "X MOD (X-5)",
      "X AND 6 OR 1 XOR 3",
      "X SHL 2 SHR 1",
      "X^2",
      "X^0.5 + 2^X",
      "(X-5)^2",
      "NOT X",
      "NOT (X-5)",
      "X < 5",
      "X <= 5",
      "X <> 5",
      "X = 5",
      "X >= 5",
      "X > 5",
      "ABS(X) + SQRT(ABS(X))",
      "SQRT(X)",
      "ARCTAN(X) + COS(X) + SIN(X)",
      "TAN(X*45)",
      "EXP(X) - LN(X+10) + LOG(X+10)",
      "INT(X/3) + TRUNC(X/3) + ROUND(X/2)",
      "SQRT X",
      "ABS(X",
      "(X+1",
      "X {note} + 1 {open",
      "X ** 2",
      "X + ",
      "1E400",
      "X*1E308*10",
      "((((((((((((X))))))))))))",
      "",
      "  ",
      "5",
      "SHIFT(R1.WL) + X",
      "UNKNOWN + X",
      "?X + X",
      "x*2+ABS(x)",
  };
  // 5 makes X-5 zero, negative values hit LN and SQRT, ±1e300 overflow, and -0.0 checks the sign
  // bit.
  const double xs[] = {0, 5, -5, 1, 2.5, -2.5, 7, 1e300, -1e300, 1e-300, 65535, -0.0};
  TCalculator calculator;
  TSilentContext context;
  // The first pass evaluates and prepares each text. The second runs the prepared programs. The
  // expected outcome always comes from EvaluateEquation reading the text.
  for (int pass = 0; pass < 2; ++pass) {
    for (const char* equation : equations) {
      for (double x : xs) {
        const std::string expected =
            Outcome([&] { return EvaluateEquation(equation, x, context); });
        EXPECT_EQ(Outcome([&] { return calculator.Evaluate(equation, x); }), expected)
            << "'" << equation << "' with X " << x;
      }
    }
  }
  // A deep nesting is prepared too, past the depth where the text stops
  // being well formed.
  std::string deep = std::string(150, '(') + "X" + std::string(150, ')');
  for (double x : xs) {
    EXPECT_EQ(Outcome([&] { return calculator.Evaluate(deep, x); }),
              Outcome([&] { return EvaluateEquation(deep, x, context); }));
  }
}

// More texts than a calculator keeps: it starts afresh and every text
// still gives its own value, the last one and any other.
TEST(Equation, ACalculatorFullOfPreparedEquationsStartsAfresh) {
  TCalculator calculator;
  // kMaxPrograms + 100 distinct texts overflow the store. Calling "X*2" between them checks that a
  // text used again still gives its value after the store starts afresh.
  const int count = static_cast<int>(TCalculator::kMaxPrograms) + 100;
  for (int pass = 0; pass < 2; ++pass) {
    for (int k = 0; k < count; ++k) {
      const std::string equation = "X + " + std::to_string(k);
      // ASSERT stops at the first mismatch rather than failing thousands of times.
      ASSERT_EQ(calculator.Evaluate(equation, 0.5), k + 0.5) << equation;
      ASSERT_EQ(calculator.Evaluate(equation, 1.5), k + 1.5) << equation;
      ASSERT_EQ(calculator.Evaluate("X*2", k), 2.0 * k);
    }
  }
}

// Per these cases, Ready needs the text read to its end with no call to the context. Settled only
// needs the text read to its end. RND, TABLE, parameters and names therefore leave a program
// settled but not ready.
TEST(Equation, OnlyEquationsThatStayWithinThemselvesArePrepared) {
  TSilentContext context;
  struct Case {
    const char* equation;
    double x;
    bool ready;
    bool settled;
  };
  const Case cases[] = {
      {"X*2+1", 1, true, true},
      {"X/(X-5)", 1, true, true},
      {"X/(X-5)", 5, false, false},  // this X cut the text short
      {"LN(X)", -1, false, false},   // raised before the end
      {"RND(X)", 9, false, true},
      {"TABLE(Q1, X)", 1, false, true},
      {"STN_COEFF(R1, 1)", 1, false, true},
      {"LEVEL*X", 1, false, true},
      {"?LEVEL", 1, false, true},
  };
  for (const Case& c : cases) {
    TEquationProgram program;
    try {
      // LN(-1) raises; the error is dropped because the program's state is what is checked.
      EvaluateEquation(c.equation, c.x, context, program);
    } catch (const TArithmeticError&) {
    }
    EXPECT_EQ(program.Ready(), c.ready) << c.equation;
    EXPECT_EQ(program.Settled(), c.settled) << c.equation;
    if (!c.ready) {
      // A program that is not ready gives nullopt, which tells the caller to read the text.
      EXPECT_EQ(RunEquation(program, c.x), std::nullopt) << c.equation;
    }
  }
  TEquationProgram program;
  EvaluateEquation("X/(X-5)", 1, context, program);
  // Prepared at X 1; at X 7 it runs to 7/(7-5) = 3.5.
  EXPECT_EQ(RunEquation(program, 7), 3.5);
  EXPECT_EQ(RunEquation(program, 5), std::nullopt);  // the text must be read for this X
}

// RTU resolves to 0 without asking the decoder, and "rtu" is upper-cased to it. Other names go to
// the decoder: RIVER1.WL is asked for its value and again for "?", and RIVER2.WL is asked once and
// gives 0.
TEST(DcdCalculator, ResolvesRtuThenTheDecodersVariables) {
  TDecoderVariables decoder;
  TDcdCalculator calculator(&decoder);
  ExpectCases(calculator, {
                              {"rtu", 5, 0},
                              {"RTU + X", 5, 5},
                              {"?RTU", 0, 1},
                              {"RIVER1.WL * 2", 0, 14},
                              {"?RIVER1.WL", 0, 1},
                              {"?RIVER2.WL", 0, 0},
                          });
  EXPECT_EQ(decoder.Asked, (std::vector<std::string>{"RIVER1.WL", "RIVER1.WL", "RIVER2.WL"}));
}

// Rating tables through equations.
class EquationTables : public ::testing::Test {
 protected:
  // The directory name holds the random seed and test name, and is removed first so leftovers from
  // an earlier run cannot answer. Q1 runs from (0,0) to (10,100), so it gives 10x.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("qv_calc_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "Q1.TBL") << "LINEAR\n0,0\n10,100\n";
    // The path source captures this and hands out dir_ when a table loads.
    tables_.SetTablePathSource([this] { return dir_.string(); });
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  TTables tables_;
};

// The stored path names Q1.TBL, and X 2 gives 20 plus 1, so the Q1 table from the temporary
// directory answers DBTABLE. "TABLE(Q1 , X)" asks for a name with a trailing blank, which no file
// matches.
TEST_F(EquationTables, TableAndDbTable) {
  TParameterServer server;
  server.Parameters["SENSOR:S1:WL,RATINGTABLE"] = "C:\\QV\\TABLES\\Q1.TBL";
  TCalculator calculator(&server, &tables_);
  ExpectCases(calculator, {
                              {"TABLE(Q1, X*0.01)", 500, 50},
                              {"table( q1,X)", 5, 50},   // the name is upper-cased
                              {"TABLE(NONE, X)", 5, 5},  // a missing table passes through
                              {"TABLE(Q1 , X)", 5, 5},   // inner blanks belong to the name
                              {"DBTABLE(S1.WL, X) + 1", 2, 21},
                              {"DBTABLE(S2.WL, X)", 2, 0},  // no key: 0, not the input
                              {"TABLE(Q1, X", 5, 0},        // missing ")"
                          });
}

}  // namespace
}  // namespace qv
