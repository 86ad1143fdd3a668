#pragma once
// The home directory: where the status trace files, the help, the setup
// server program and the item database files live.
#include <string>

#include "base/registry.h"

namespace qv {

// The registry's "Home" value of kSettingsKey (base/registry.h) when it names an existing
// directory (backslashes read as "/"), else `workingDirectory`; always
// ending in "/".
std::string HomeDirectory(const IRegistry& registry, const std::string& workingDirectory);

// `dir` with one "/" at its end.
std::string WithFinalSlash(std::string dir);

}  // namespace qv
