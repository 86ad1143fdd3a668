#pragma once
// The machine registry kept in a text file in REGEDIT4 form:
//
//   REGEDIT4
//
//   [HKEY_LOCAL_MACHINE\Software\Orvane Corporation\Quovelle\Settings]
//   "Home"="/opt/quovelle/"
//   "Password"=hex(1):3f,00,c2,00,00,00
//
// Names and texts escape "\" and the quote as \\ and \".  A text holding
// bytes outside printable ASCII is written as hex(1): its bytes as 16-bit
// little-endian code units with a final 00,00, as the family's Windows
// programs write them; both forms are read, as are dword: values (taken as
// decimal text), the default value @, ";" comments, CR LF line ends and
// hex lines continued with a final backslash.  Keys and names compare
// ignoring case.  Only keys below HKEY_LOCAL_MACHINE are read.
//
// A malformed line is skipped and recorded with its line number (see
// Problems()); it never stops the rest of the file from loading.  Every
// change rewrites the whole file atomically.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/registry.h"

namespace qv {

struct TRegistryProblem {
  int Line = 0;
  std::string Text;
};

class TRegistryFile : public TMemoryRegistry {
 public:
  // `mode`: the permission bits the file gets when it is written.
  explicit TRegistryFile(std::string path,
                         std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                       std::filesystem::perms::owner_write |
                                                       std::filesystem::perms::group_read |
                                                       std::filesystem::perms::others_read);

  // Reads the file, replacing what is held.  A missing file is an empty
  // registry.  False (and nothing replaced) when the file exists but
  // cannot be read.
  bool Load();
  // Parses REGEDIT4 text, replacing what is held; never fails.
  void LoadFromText(std::string_view text);
  // The registry as REGEDIT4 text, as it would be written.
  std::string ToText() const;

  const std::string& Path() const { return path_; }
  const std::vector<TRegistryProblem>& Problems() const { return problems_; }
  // Why the last load or write failed.
  const std::string& LastError() const { return lastError_; }

  // Key and value names with control characters cannot be stored in the
  // file: such writes are refused.
  bool CreateKey(const std::string& key) override;
  bool WriteString(const std::string& key, const std::string& name,
                   const std::string& value) override;

 protected:
  bool Changed() override;

 private:
  std::string path_;
  std::filesystem::perms mode_;
  std::vector<TRegistryProblem> problems_;
  std::string lastError_;
  bool loading_ = false;
};

// The registry file's location: $QV_REGISTRY when set, else `systemPath`
// when that file exists, else $XDG_CONFIG_HOME/quovelle/registry.reg
// (with ~/.config when XDG_CONFIG_HOME is unset or empty).  `getEnv`
// answers an environment variable, nullptr when unset.
using TEnvLookup = std::function<const char*(const char*)>;
std::string RegistryFilePath(const TEnvLookup& getEnv,
                             const std::string& systemPath = "/etc/quovelle/registry.reg");
// The same from the process environment.
std::string RegistryFilePath();

}  // namespace qv
