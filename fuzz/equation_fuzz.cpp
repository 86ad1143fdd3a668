// Any equation text with any input value: no crash, no hang, no unbounded
// recursion.  Arithmetic errors raise TArithmeticError, which is allowed.
// Input: 8 bytes of X (when present), then the text.
#include <cstddef>
#include <cstdint>
#include <cstring>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  double x = 0;
  if (size >= sizeof x) {
    std::memcpy(&x, data, sizeof x);
    data += sizeof x;
    size -= sizeof x;
  }
  TFuzzContext context;
  try {
    qv::EvaluateEquation(std::string(reinterpret_cast<const char*>(data), size), x, context);
  } catch (const qv::TArithmeticError&) {
  }
  return 0;
}
