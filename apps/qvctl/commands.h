#pragma once
// The areas of qvctl beside the setup server's: each runs one command of
// its area and returns the exit status (0 done, 1 failed, 2 bad usage).
#include <string>
#include <vector>

namespace qvctl {

// Prints `problem` and the usage text to standard error; returns 2.
int Usage(const std::string& problem);

// qvctl dde request|poke|watch ... (the decoder's DDE server).
int Dde(const std::string& runtime, const std::vector<std::string>& args);

}  // namespace qvctl
