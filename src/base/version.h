#pragma once
// The product version, set once in the build (the CMake project version)
// and shown by every program's --version and the about box.
#include <ostream>
#include <string>
#include <string_view>

namespace qv {

// The product name shown beside the version.
inline constexpr char kProductName[] = "QV EUMETSAT Decode";

// "0.1.0".
const char* ProductVersion();

// The first line of --version: "qvdecode (QV EUMETSAT Decode) 0.1.0".
std::string VersionLine(std::string_view program);

// True when the command line asks for the version: a "--version" among the
// arguments before a "--".
bool WantsVersion(int argc, const char* const* argv);

// For main(): prints the version line to `out` and answers true when the
// command line asks for it, so that
//   if (qv::PrintVersionIfAsked(argc, argv, "qvdecode", std::cout)) return 0;
// is all a program needs.
bool PrintVersionIfAsked(int argc, const char* const* argv, std::string_view program,
                         std::ostream& out);

}  // namespace qv
