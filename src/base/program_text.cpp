/*
 * Writes a program's own command-line texts: problems, with or without the usage, go to standard
 * error with exit code 2, and the asked-for usage goes to standard output with 0.
 */
#include "base/program_text.h"

#include <iostream>

#include "base/version.h"

namespace qv {

int TProgramText::Usage(const std::string& problem) const {
  std::cerr << name_ << ": " << problem << "\n\n" << usage_;
  return 2;
}

int TProgramText::Fail(const std::string& problem) const {
  std::cerr << name_ << ": " << problem << '\n';
  return 2;
}

bool TProgramText::PrintVersion(int argc, char** argv) const {
  return PrintVersionIfAsked(argc, argv, name_, std::cout);
}

int TProgramText::PrintUsage() const {
  std::cout << usage_;
  return 0;
}

}  // namespace qv
