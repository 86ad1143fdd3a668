#pragma once
// What the programs' command lines share: options written "--name VALUE" or
// "--name=VALUE", and the home directory (--home, else the registry's
// "Home" value, else the working directory).
#include <optional>
#include <string>

#include "base/registry.h"
#include "setup/home_directory.h"

namespace qv {

// Walks the arguments after the program's name.
class TArgumentReader {
 public:
  TArgumentReader(int argc, char** argv) : argc_(argc), argv_(argv) {}

  // Steps to the next argument; false after the last.
  bool Next();
  const std::string& Arg() const { return arg_; }
  // Whether the argument is the option `name`, alone or as "name=VALUE".
  bool Is(const std::string& name) const;
  // The value of the option `name`: the text after "=", else the next
  // argument (which is taken); nothing when there is neither.
  std::optional<std::string> Value(const std::string& name);
  // The value of `name` into `out`; an error text ("NAME needs WHAT") when
  // it is missing or empty.
  std::optional<std::string> NonEmptyValue(const std::string& name, const std::string& what,
                                           std::string& out);
  // The status detail level of "--detail 0|1|2" into `level`; an error
  // text otherwise.
  std::optional<std::string> DetailValue(int& level);

 private:
  int argc_;
  char** argv_;
  int index_ = 0;
  std::string arg_;
};

// The home directory, ending in "/": `homeOption` when given (an error text
// in `error` and false when it is not a directory), else what `registry`
// says (see HomeDirectory), else the working directory.  Without a
// registry the machine's registry file is read.
bool ResolveHome(const std::string& homeOption, const IRegistry* registry, std::string& home,
                 std::string& error);

}  // namespace qv
