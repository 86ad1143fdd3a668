// Any equation text with any input value: no crash, no hang, no unbounded
// recursion.  Arithmetic errors raise TArithmeticError, which is allowed.
// The equation prepared from the evaluation must agree with the text's
// evaluation for other input values.
// Input: 8 bytes of X (when present), then the text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "decoding/equation.h"
#include "decoding/rating_tables.h"

namespace {

// Answers that cover every path of the evaluator without touching files.
class TFuzzContext : public qv::IEquationContext {
 public:
  TFuzzContext() {
    table_.ReadText("GSLOGLOG\n0.5,1.2,0.1,0.2\n1.0,4.8,0.2,0\n2.0,19.6,0.3,-0.1\n");
  }
  bool ResolveName(const std::string& name, double& value) override {
    value = static_cast<double>(name.size()) * 1.5;
    return name.size() % 2 == 0;
  }
  std::optional<std::string> GetParameter(const std::string& key) override {
    switch (key.size() % 5) {
      case 0:
        return std::nullopt;
      case 1:
        return std::string("ERROR");
      case 2:
        return std::string("12.5");
      case 3:
        return std::string("C:\\TABLES\\Q1.TBL");
      default:
        return key;
    }
  }
  double TableLookup(const std::string& /*name*/, double x) override { return table_.Lookup(x); }
  std::int64_t Random(std::int64_t range) override { return range / 2; }

 private:
  qv::TTable table_{"Q1"};
};

// A value's bits as text, so that results compare exactly.
std::string Bits(double v) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  return std::to_string(bits);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  double x = 0;
  if (size >= sizeof x) {
    std::memcpy(&x, data, sizeof x);
    data += sizeof x;
    size -= sizeof x;
  }
  TFuzzContext context;
  const std::string text(reinterpret_cast<const char*>(data), size);
  qv::TEquationProgram program;
  try {
    qv::EvaluateEquation(text, x, context, program);
  } catch (const qv::TArithmeticError&) {
  }
  // A prepared equation gives, for other values of X, exactly what reading
  // the text gives, or asks for the text to be read.
  for (const double other : {x, -x, x + 1, 0.0, 1.0, 5.0}) {
    std::string prepared = "unprepared";
    try {
      if (const std::optional<double> v = qv::RunEquation(program, other)) prepared = Bits(*v);
    } catch (const qv::TArithmeticError& e) {
      prepared = e.what();
    }
    if (prepared == "unprepared") continue;
    std::string read;
    try {
      read = Bits(qv::EvaluateEquation(text, other, context));
    } catch (const qv::TArithmeticError& e) {
      read = e.what();
    }
    if (prepared != read) __builtin_trap();
  }
  return 0;
}
