#pragma once
// What a program prints about its own command line: the usage with a
// problem, a failure, --version and --help.
#include <optional>
#include <string>
#include <string_view>

namespace qv {

class TProgramText {
 public:
  constexpr TProgramText(std::string_view name, std::string_view usage)
      : name_(name), usage_(usage) {}

  // "NAME: PROBLEM", a blank line and the usage on standard error; 2, the
  // exit code for a command line that cannot be used.
  int Usage(const std::string& problem) const;
  // "NAME: PROBLEM" on standard error; 2.
  int Fail(const std::string& problem) const;

  // The start the programs share: "--version" prints the version, a command
  // line `parse` cannot read prints its problem with the usage, "--help"
  // prints the usage.  `parse(help)` reads the options, sets `help` when
  // asked and answers an error text or nothing.  Answers the exit code when
  // the program is done, nothing when it goes on.
  template <class TParse>
  std::optional<int> Start(int argc, char** argv, TParse&& parse) const {
    if (PrintVersion(argc, argv)) return 0;
    bool help = false;
    if (const std::optional<std::string> problem = parse(help)) return Usage(*problem);
    if (help) return PrintUsage();
    return std::nullopt;
  }

 private:
  bool PrintVersion(int argc, char** argv) const;
  int PrintUsage() const;

  std::string_view name_;
  std::string_view usage_;
};

}  // namespace qv
