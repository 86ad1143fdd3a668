#pragma once
// The directory-listing seam: the files of a directory that match a mask.
// The platform lists the real directory; tests list what they set up.
#include <string>
#include <vector>

namespace qv {

class IDirectoryLister {
 public:
  virtual ~IDirectoryLister() = default;
  // The names (without directory) of the ordinary files of `directory`
  // ("" for the working directory; may end in "/") whose names match the
  // mask `pattern` ('*' and '?' wildcards, letters matched ignoring case).
  // Directories, hidden files and special files are left out.  A directory
  // that does not exist or cannot be read lists nothing.
  virtual std::vector<std::string> ListFiles(const std::string& directory,
                                             const std::string& pattern) = 0;
};

}  // namespace qv
