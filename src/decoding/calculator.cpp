#include "decoding/calculator.h"

#include <chrono>
#include <random>

#include "decoding/rating_tables.h"
#include "setup/setup_server.h"

namespace qv {

namespace {

std::mt19937_64& Generator() {
  static std::mt19937_64 generator(
      static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
  return generator;
}

}  // namespace

std::int64_t EquationRandom(std::int64_t range) {
  if (range <= 0) return 0;
  std::uniform_int_distribution<std::int64_t> distribution(0, range - 1);
  return distribution(Generator());
}

void ReseedEquationRandom(std::uint64_t seed) {
  Generator().seed(seed);
}

// The calculator's view of the outside world during one evaluation.
class TCalculator::TContext : public IEquationContext {
 public:
  explicit TContext(TCalculator& calculator) : calculator_(calculator) {}

  bool ResolveName(const std::string& name, double& value) override {
    value = 0;
    return calculator_.ResolveName(name, value);
  }
  std::optional<std::string> GetParameter(const std::string& key) override {
    if (!calculator_.setup_) return std::nullopt;
    return calculator_.setup_->GetParameter(key);
  }
  double TableLookup(const std::string& name, double x) override {
    TTables& tables = calculator_.tables_ ? *calculator_.tables_ : Tables();
    return tables.TableLookup(name, x);
  }
  std::int64_t Random(std::int64_t range) override { return EquationRandom(range); }

 private:
  TCalculator& calculator_;
};

TCalculator::TCalculator(ISetupServer* setup, TTables* tables) : setup_(setup), tables_(tables) {}

bool TCalculator::ResolveName(const std::string& /*name*/, double& value) {
  value = 0;
  return false;
}

double TCalculator::Evaluate(std::string_view equation, double x) {
  // A sensor's values come one after the other: its equation is mostly the
  // one evaluated last.
  const TEquationProgram* known = nullptr;
  if (last_ != nullptr && last_->first == equation) {
    known = &last_->second;
  } else if (const auto it = programs_.find(equation); it != programs_.end()) {
    last_ = &*it;
    known = &it->second;
  }
  if (known != nullptr) {
    if (const std::optional<double> value = RunEquation(*known, x)) return *value;
    TContext context(*this);
    return EvaluateEquation(equation, x, context);
  }
  // A text seen for the first time is prepared while it is evaluated; it
  // is kept once that settled what it is (a raise leaves it unkept).
  TEquationProgram program;
  TContext context(*this);
  const double value = EvaluateEquation(equation, x, context, program);
  if (program.Settled()) {
    if (programs_.size() >= kMaxPrograms) programs_.clear();
    last_ = &*programs_.emplace(std::string(equation), std::move(program)).first;
  }
  return value;
}

TDcdCalculator::TDcdCalculator(IVariableResolver* decoder, ISetupServer* setup, TTables* tables)
    : TCalculator(setup, tables), decoder_(decoder) {}

bool TDcdCalculator::ResolveName(const std::string& name, double& value) {
  if (name == "RTU") {
    value = 0;
    return true;
  }
  if (TCalculator::ResolveName(name, value)) return true;
  value = 0;
  return decoder_ != nullptr && decoder_->ResolveVariable(name, value);
}

}  // namespace qv
