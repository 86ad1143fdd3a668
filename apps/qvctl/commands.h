#pragma once
// The areas of qvctl beside the setup server's: each takes the runtime
// directory and the arguments after its name, and answers the exit status
// (0 done, 1 the server is missing or the call failed, 2 bad usage).
#include <string>
#include <vector>

// The automation object of the running decoder (`qvctl com ...`).
int ComCommand(const std::string& runtime, const std::vector<std::string>& args);
extern const char* const kComUsage;
