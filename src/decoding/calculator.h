#pragma once
// The sensors' equation evaluator.  TCalculator evaluates an equation text
// for one input value X (see equation.h for the language); TDcdCalculator is
// the variant bound to a decoder, which resolves the names that the
// calculator does not know through the decoder's variables.
//
// An equation that uses parameters, tables, names or random numbers is read
// again at every evaluation and asks again for what it uses, since the
// answers may change between two values.  Any other equation is prepared
// once (equation.h) and then runs without reading its text.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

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

  // At most this many equation texts are kept prepared; beyond that the
  // calculator starts afresh.
  static constexpr std::size_t kMaxPrograms = 8192;

 private:
  class TContext;
  struct TTextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  ISetupServer* setup_;
  TTables* tables_;
  // The texts evaluated so far, with their prepared form (not ready for a
  // text that cannot be prepared).
  using TPrograms = std::unordered_map<std::string, TEquationProgram, TTextHash, std::equal_to<>>;
  TPrograms programs_;
  // The one found or kept last (elements stay where they are until the
  // map is cleared, which is followed by a new one at once), or null.
  TPrograms::value_type* last_ = nullptr;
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
