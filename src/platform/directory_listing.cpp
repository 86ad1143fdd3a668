/*
 * Lists the regular files of a directory whose names match a wildcard mask, ignoring ASCII case.
 * MaskMatches adds the "*.*" and trailing-dot rules on top of WildcardMatches. ListFiles reads the
 * directory, skips dot names, and resolves links and unknown entry types with fstatat. It then
 * sorts the names ignoring case, with byte order breaking ties.
 */
#include "platform/directory_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace qv {
namespace {

// Only ASCII capitals are folded; every other byte is returned unchanged.
constexpr char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Wildcard match with one remembered star: linear back-tracking, no
// recursion, whatever the mask holds.
bool WildcardMatches(std::string_view name, std::string_view mask) {
  std::size_t n = 0;
  std::size_t m = 0;
  std::size_t starMask = std::string_view::npos;
  std::size_t starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      // Remembers the star and where the name stood, then first tries letting the star match
      // nothing.
      starMask = m++;
      starName = n;
    } else if (m < mask.size() && (mask[m] == '?' || Lower(mask[m]) == Lower(name[n]))) {
      ++m;
      ++n;
    } else if (starMask != std::string_view::npos) {
      // On a mismatch after a star, the star absorbs one more name character and matching restarts
      // just past it. For "ab.txt" against "*.txt", the star takes "a", then "ab", and then ".txt"
      // matches.
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

}  // namespace

bool MaskMatches(std::string_view name, std::string_view mask) {
  if (mask == "*.*") return true;
  if (WildcardMatches(name, mask)) return true;
  // With mask "*.", the name "readme" is retried against "*" and matches. "a.b" holds a dot, so it
  // does not.
  return mask.size() > 1 && mask.back() == '.' && name.find('.') == std::string_view::npos &&
         WildcardMatches(name, mask.substr(0, mask.size() - 1));
}

std::vector<std::string> TDirectoryLister::ListFiles(const std::string& directory,
                                                     const std::string& pattern) {
  std::vector<std::string> names;
  // An empty directory means the current one; a directory that cannot be opened gives an empty
  // list.
  DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return names;
  const int dirFd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.empty() || name.front() == '.') continue;  // hidden, "." and ".."
    if (!MaskMatches(name, pattern)) continue;
    bool regular = entry->d_type == DT_REG;
    // fstatat with flag 0 follows links, so a link counts as its target; a broken link fails the
    // stat and is left out.
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      regular = ::fstatat(dirFd, entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
    }
    if (regular) names.emplace_back(name);
  }
  ::closedir(dir);
  // Names equal ignoring case fall back to byte order, so "README" comes before "readme" ('R' <
  // 'r') and the order stays total.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const auto lowerLess = [](char x, char y) {
      return static_cast<unsigned char>(Lower(x)) < static_cast<unsigned char>(Lower(y));
    };
    if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), lowerLess)) {
      return true;
    }
    if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), lowerLess)) {
      return false;
    }
    return a < b;
  });
  return names;
}

}  // namespace qv
