#pragma once
// The areas of qvctl, each in its own source file.  Every area function
// takes the runtime directory and the words after the area's name, and
// answers the exit status (0 done, 1 failed, 2 bad usage).
#include <string>
#include <vector>

namespace qvctl {

// "params show" and "params set FIELD VALUE...": the decoder's own setup
// parameters, edited as the parameter dialog edits them.
int Params(const std::string& runtime, const std::vector<std::string>& args);
// "channels list|add|update|delete": the receiver channels and their
// message formats.
int Channels(const std::string& runtime, const std::vector<std::string>& args);

// The usage lines of those areas, for qvctl's help text.
extern const char* const kParamsUsage;
// Prints `problem` and the usage text to standard error; returns 2.
int Usage(const std::string& problem);

// qvctl dde request|poke|watch ... (the decoder's DDE server).
int Dde(const std::string& runtime, const std::vector<std::string>& args);

// qvctl mqtt status (the decoder's broker publisher) and its usage lines.
int Mqtt(const std::string& runtime, const std::vector<std::string>& args);
extern const char* const kMqttUsage;

}  // namespace qvctl

// The automation object of the running decoder (`qvctl com ...`).
int ComCommand(const std::string& runtime, const std::vector<std::string>& args);
extern const char* const kComUsage;

// The OPC Data Access server of the running decoder (`qvctl opc ...`).
int OpcCommand(const std::string& runtime, const std::vector<std::string>& args);
extern const char* const kOpcUsage;
