/*
 * Parses command-line options written as "--name VALUE" or "--name=VALUE", and decides the home
 * directory. TArgumentReader keeps a cursor into argv: Next advances it, and Is and Value inspect
 * the current argument. Value may also consume the following argument, so callers test with Is
 * before asking for a value.
 */
#include "platform/program_options.h"

#include <filesystem>
#include <system_error>

#include "platform/registry_file.h"

namespace qv {

bool TArgumentReader::Next() {
  // index_ starts at 0, the program's name, so the first Next yields argv[1].
  if (index_ + 1 >= argc_) return false;
  arg_ = argv_[++index_];
  return true;
}

bool TArgumentReader::Is(const std::string& name) const {
  return arg_ == name || arg_.rfind(name + "=", 0) == 0;
}

std::optional<std::string> TArgumentReader::Value(const std::string& name) {
  const std::string prefix = name + "=";
  if (arg_.rfind(prefix, 0) == 0) return arg_.substr(prefix.size());
  // A bare "--name" takes the next argument as its value and moves the cursor past it, so the
  // following Next skips it.
  if (arg_ == name && index_ + 1 < argc_) return std::string(argv_[++index_]);
  return std::nullopt;
}

std::optional<std::string> TArgumentReader::NonEmptyValue(const std::string& name,
                                                          const std::string& what,
                                                          std::string& out) {
  const auto value = Value(name);
  if (!value || value->empty()) return name + " needs " + what;
  out = *value;
  return std::nullopt;
}

std::optional<std::string> TArgumentReader::DetailValue(int& level) {
  const auto value = Value("--detail");
  if (!value || (*value != "0" && *value != "1" && *value != "2")) {
    return "--detail needs 0, 1 or 2";
  }
  // Only "0", "1" or "2" reach here, so subtracting '0' gives 0, 1 or 2.
  level = (*value)[0] - '0';
  return std::nullopt;
}

bool ResolveHome(const std::string& homeOption, const IRegistry* registry, std::string& home,
                 std::string& error) {
  std::error_code ec;
  if (!homeOption.empty()) {
    // A given home that is not a directory is an error; the registry and the working directory are
    // then not consulted.
    if (!std::filesystem::is_directory(homeOption, ec)) {
      error = "the home directory " + homeOption + " does not exist";
      return false;
    }
    home = WithFinalSlash(homeOption);
    return true;
  }
  const std::string working = std::filesystem::current_path(ec).string();
  if (registry != nullptr) {
    home = HomeDirectory(*registry, working);
    return true;
  }
  TRegistryFile file(RegistryFilePath());
  file.Load();  // an unreadable registry leaves the working directory
  home = HomeDirectory(file, working);
  return true;
}

}  // namespace qv
