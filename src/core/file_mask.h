#pragma once
// How a file specification of the auto decode path list becomes the
// directory to list and the mask its file names must match: a missing name
// part is "*" and a missing extension is ".RAW", so "raw/" and "raw/*" both
// list "raw/*.RAW" while "raw/*.DAT" is used as it stands.
#include <string>
#include <string_view>

namespace qv {

inline constexpr char kDefaultRawExtension[] = ".RAW";

struct TFileMask {
  std::string Directory;  // the specification up to its last "/", or ""
  std::string Pattern;    // the name mask
};

TFileMask FileMaskOf(std::string_view specification);

// The directory part of a path: everything up to and including its last
// "/"; "" when it has none.
std::string DirectoryPartOf(std::string_view path);

}  // namespace qv
