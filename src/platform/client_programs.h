#pragma once
// Whether a client program runs.  On this platform a client is named by
// its program name (where the receiver's platform names a window title): it
// runs when a process of the same user has that name, as its kernel name
// (comm) or as the base name of its first argument, ignoring case; or when
// a module (shared object) of that name is mapped into this process.
#include <sys/types.h>

#include <string>
#include <string_view>
#include <unordered_map>

#include "base/client_programs.h"

namespace qv {

// The base name of the file that a line of a maps listing ("address perms
// offset device inode   path") maps; "" for an anonymous or special
// mapping ("[heap]") or a line that is not one.
std::string_view MappedModuleName(std::string_view mapsLine);
// True when a line of the maps listing maps a module named `name`
// (ignoring case).
bool MapsHoldModule(std::string_view maps, std::string_view name);
// The base name of the first argument of a NUL-separated command line.
std::string_view FirstArgumentName(std::string_view cmdline);

class TProcClientPrograms : public IClientPrograms {
 public:
  // `procRoot` is where the process file system is mounted.
  explicit TProcClientPrograms(std::string procRoot = "/proc");
  bool IsRunning(const std::string& name) override;

 private:
  // True when the process whose directory is `pidDir` is ours and is named
  // `name`.
  bool ProcessIsNamed(const std::string& pidDir, const std::string& name) const;

  std::string procRoot_;
  uid_t uid_;
  // The process directory that last matched each name: looked at first, so
  // a check while the client keeps running reads two small files.
  std::unordered_map<std::string, std::string> lastMatch_;
};

}  // namespace qv
