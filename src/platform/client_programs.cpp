/*
 * Answers IsRunning from the process file system under procRoot_. It looks first at the process
 * directory that last matched the name, then at this process's own maps listing for a mapped
 * module of that name, then scans the numeric directories until a process matches. A match must
 * belong to this user, carry the name as its comm or as the base name of its first argument,
 * ignoring case, and be neither a zombie nor dying. lastMatch_, keyed by the lowered name, holds
 * only directories found by the scan.
 */
#include "platform/client_programs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/text_utils.h"

namespace qv {
namespace {

// Reads at most `limit` bytes of a (proc) file; "" when it cannot be read.
std::string ReadSmallFile(const std::string& path, std::size_t limit) {
  std::string text;
  // O_CLOEXEC keeps the descriptor out of any program that is started while the file is open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  // Reads 4 KiB at a time until the limit is passed, end of file is reached (0) or an error occurs
  // (negative), keeping what was read. Overshoot is trimmed below.
  while (text.size() < limit) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (text.size() > limit) text.resize(limit);
  return text;
}

std::string_view BaseName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  // "/usr/lib/libx.so" gives "libx.so", and a text with no slash is returned whole.
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool AllDigits(std::string_view text) {
  // An empty name is not taken for a process ID.
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A maps listing of a big process stays well below this.
constexpr std::size_t kMapsLimit = 8 * 1024 * 1024;

}  // namespace

std::string_view MappedModuleName(std::string_view line) {
  // Five fields (address, perms, offset, device, inode), then the path.
  std::size_t at = 0;
  // Each pass skips the spaces and then one field. A line that ends before the fifth field has
  // been passed gives "".
  for (int field = 0; field < 5; ++field) {
    while (at < line.size() && line[at] == ' ') ++at;
    if (at == line.size()) return {};
    while (at < line.size() && line[at] != ' ') ++at;
  }
  while (at < line.size() && line[at] == ' ') ++at;
  const std::string_view path = line.substr(at);
  // Only mappings of real files start with '/'. "[heap]", "[vdso]" and anonymous lines, which have
  // no path, give "".
  if (path.empty() || path.front() != '/') return {};
  return BaseName(path);
}

bool MapsHoldModule(std::string_view maps, std::string_view name) {
  while (!maps.empty()) {
    const std::size_t end = maps.find('\n');
    const std::string_view line = maps.substr(0, end);
    if (SameTextIgnoringCase(MappedModuleName(line), name)) return true;
    if (end == std::string_view::npos) break;
    maps.remove_prefix(end + 1);
  }
  return false;
}

std::string_view FirstArgumentName(std::string_view cmdline) {
  // "/usr/bin/client\0-x\0" gives "client". An empty command line gives "".
  return BaseName(cmdline.substr(0, cmdline.find('\0')));
}

TProcClientPrograms::TProcClientPrograms(std::string procRoot)
    : procRoot_(std::move(procRoot)), uid_(::getuid()) {}

bool TProcClientPrograms::ProcessIsNamed(const std::string& pidDir, const std::string& name) const {
  struct stat st {};
  // A stat failure, such as a process that has already gone, or an owner other than this process's
  // real user rejects the directory.
  if (::stat(pidDir.c_str(), &st) != 0 || st.st_uid != uid_) return false;
  std::string comm = ReadSmallFile(pidDir + "/comm", 64);
  while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0')) comm.pop_back();
  // The kernel name is cut to 15 characters: the first argument names long
  // programs.
  if (!SameTextIgnoringCase(comm, name) &&
      !SameTextIgnoringCase(FirstArgumentName(ReadSmallFile(pidDir + "/cmdline", 4096)), name)) {
    return false;
  }
  // A process that ended but was not yet reaped (state Z) or is dying (X)
  // does not run.
  const std::string stat = ReadSmallFile(pidDir + "/stat", 512);
  // The name in parentheses may itself hold ')', so the last one is used. In "12 (a) b) S 1" the
  // state is the 'S' two characters after it.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  const char state = stat[close + 2];
  return state != 'Z' && state != 'X' && state != 'x';
}

bool TProcClientPrograms::IsRunning(const std::string& name) {
  if (name.empty()) return false;
  // Lowering the name means "Client" and "client" share one cache entry.
  const std::string key = LowerCaseText(name);
  const auto last = lastMatch_.find(key);
  if (last != lastMatch_.end()) {
    // The cached directory is checked again because its process may have ended or its number been
    // reused. On a mismatch the entry is dropped.
    if (ProcessIsNamed(last->second, name)) return true;
    lastMatch_.erase(last);
  }
  // A module mapped into this very process counts as running, and this result is not cached.
  if (MapsHoldModule(ReadSmallFile(procRoot_ + "/self/maps", kMapsLimit), name)) return true;

  DIR* dir = ::opendir(procRoot_.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(dir)) {
    if (!AllDigits(entry->d_name)) continue;
    std::string pidDir = procRoot_ + "/" + entry->d_name;
    if (ProcessIsNamed(pidDir, name)) {
      lastMatch_[key] = std::move(pidDir);
      found = true;
      // The scan stops at the first match, and that directory is remembered for the next call.
      break;
    }
  }
  ::closedir(dir);
  return found;
}

}  // namespace qv
