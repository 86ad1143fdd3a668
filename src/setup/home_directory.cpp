/*
 * Chooses the home directory: the registry's Home value when it names an existing directory, else
 * the working directory, with a final slash either way.
 */
#include "setup/home_directory.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace qv {

std::string WithFinalSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

std::string HomeDirectory(const IRegistry& registry, const std::string& workingDirectory) {
  if (auto home = registry.ReadString(kSettingsKey, "Home"); home && !home->empty()) {
    std::replace(home->begin(), home->end(), '\\', '/');
    std::error_code ec;
    if (std::filesystem::is_directory(*home, ec)) return WithFinalSlash(*home);
  }
  return WithFinalSlash(workingDirectory);
}

}  // namespace qv
