#pragma once
// The files of a directory that match a mask, as the receiver's platform
// lists them: ordinary files only (no directories, no hidden dot-files, no
// devices, pipes or sockets; a link counts as what it points to), names
// matched ignoring the case of ASCII letters, in name order ignoring case
// (names equal but for case in byte order).
#include <string>
#include <string_view>
#include <vector>

#include "base/directory_lister.h"

namespace qv {

// True when `name` matches `mask`: '*' stands for any run of characters,
// '?' for one character, every other character for itself ignoring case.
// As on the receiver's platform, "*.*" matches every name and a mask that
// ends in "." also matches the name without that dot when the name holds
// no dot ("*." lists the names without extension).
bool MaskMatches(std::string_view name, std::string_view mask);

class TDirectoryLister : public IDirectoryLister {
 public:
  std::vector<std::string> ListFiles(const std::string& directory,
                                     const std::string& pattern) override;
};

}  // namespace qv
