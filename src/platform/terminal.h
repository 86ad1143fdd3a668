#pragma once
// Reading a secret from the terminal.
#include <optional>
#include <string>

namespace qv {

// Shows `prompt` on standard error and reads one line from standard input,
// without echo when standard input is a terminal; a final CR is dropped.
// Nothing at the end of the input.
std::optional<std::string> ReadHiddenLine(const std::string& prompt);

}  // namespace qv
