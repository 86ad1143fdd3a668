/*
 * Builds the version line from the build-set QV_VERSION and kProductName, and scans the command
 * line for a --version request that main() can answer first.
 */
#include "base/version.h"

#include "qv_version.h"

namespace qv {

const char* ProductVersion() {
  return QV_VERSION;
}

std::string VersionLine(std::string_view program) {
  std::string line(program);
  line += " (";
  line += kProductName;
  line += ") ";
  line += ProductVersion();
  return line;
}

// argv[0] is skipped, and the scan stops at "--", at argc or at a null entry.
bool WantsVersion(int argc, const char* const* argv) {
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") return false;
    if (arg == "--version") return true;
  }
  return false;
}

bool PrintVersionIfAsked(int argc, const char* const* argv, std::string_view program,
                         std::ostream& out) {
  if (!WantsVersion(argc, argv)) return false;
  out << VersionLine(program) << std::endl;
  return true;
}

}  // namespace qv
