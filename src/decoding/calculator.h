#pragma once
// The sensors' equation evaluator.  TCalculator evaluates an equation text
// for one input value X (see equation.h for the language); TDcdCalculator is
// the variant bound to a decoder, which resolves the names that the
// calculator does not know through the decoder's variables.
//
// Every evaluation reads the text again and asks the setup server again for
// the parameters it uses, since they may change between two values.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "decoding/equation.h"

namespace qv {

class ISetupServer;
class TTables;

class TCalculator {
 public:
  // `setup` answers the parameter functions (none answer when it is null);
  // `tables` is the rating-table cache (the process-wide one when null).
  // Neither is owned.
  explicit TCalculator(ISetupServer* setup = nullptr, TTables* tables = nullptr);
  virtual ~TCalculator() = default;
  TCalculator(const TCalculator&) = delete;
  TCalculator& operator=(const TCalculator&) = delete;

  // A name of the text that is not a keyword: false (value 0) here.
  virtual bool ResolveName(const std::string& name, double& value);
  // The value of `equation` for the input `x`; raises TArithmeticError.
  virtual double Evaluate(std::string_view equation, double x);

  void SetSetupServer(ISetupServer* setup) { setup_ = setup; }

 private:
  class TContext;
  ISetupServer* setup_;
  TTables* tables_;
};

// Where a decoder's calculator finds the names it does not know itself.
class IVariableResolver {
 public:
  virtual ~IVariableResolver() = default;
  virtual bool ResolveVariable(const std::string& name, double& value) = 0;
};

class TDcdCalculator : public TCalculator {
 public:
  // `decoder` is the decoder the calculator belongs to (not owned).
  explicit TDcdCalculator(IVariableResolver* decoder, ISetupServer* setup = nullptr,
                          TTables* tables = nullptr);

  // "RTU" is 0; other names go to the base operation, then to the decoder.
  bool ResolveName(const std::string& name, double& value) override;

 private:
  IVariableResolver* decoder_;
};

// The random generator of RND, seeded from the clock at program start and
// shared by every calculator.  Reseed makes a run repeatable.
std::int64_t EquationRandom(std::int64_t range);
void ReseedEquationRandom(std::uint64_t seed);

}  // namespace qv
