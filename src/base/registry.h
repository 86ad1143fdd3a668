#pragma once
// The registry seam: the machine-wide key/value store that holds the home
// directory and the user accounts.  Keys are paths below
// HKEY_LOCAL_MACHINE written with backslashes
// ("Software\\Orvane Corporation\\Quovelle\\Settings"); key and value names
// compare ignoring case.  Values are byte strings.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// The key of the local settings: the home directory and the switches of
// the user accounts.
inline constexpr char kSettingsKey[] = "Software\\Orvane Corporation\\Quovelle\\Settings";

class IRegistry {
 public:
  virtual ~IRegistry() = default;
  virtual bool KeyExists(const std::string& key) const = 0;
  // The value, or nothing when the key or the value does not exist.
  virtual std::optional<std::string> ReadString(const std::string& key,
                                                const std::string& name) const = 0;
  // The names of the direct sub-keys of `key`, spelled as stored.
  virtual std::vector<std::string> SubKeyNames(const std::string& key) const = 0;
  // The names of the values of `key`, spelled as stored.
  virtual std::vector<std::string> ValueNames(const std::string& key) const = 0;
  // Creates the key (and its parents) when missing.  False when the change
  // could not be stored.
  virtual bool CreateKey(const std::string& key) = 0;
  virtual bool WriteString(const std::string& key, const std::string& name,
                           const std::string& value) = 0;
  virtual bool DeleteValue(const std::string& key, const std::string& name) = 0;
  // Deletes the key with its values and sub-keys.
  virtual bool DeleteKey(const std::string& key) = 0;
};

// Folds a registry key or value name for case-insensitive comparison
// (ASCII letters only) and removes a leading or trailing backslash.
std::string FoldRegistryName(const std::string& name);

// A registry held in memory: for tests, and the base of the registry file.
class TMemoryRegistry : public IRegistry {
 public:
  bool KeyExists(const std::string& key) const override;
  std::optional<std::string> ReadString(const std::string& key,
                                        const std::string& name) const override;
  std::vector<std::string> SubKeyNames(const std::string& key) const override;
  std::vector<std::string> ValueNames(const std::string& key) const override;
  bool CreateKey(const std::string& key) override;
  bool WriteString(const std::string& key, const std::string& name,
                   const std::string& value) override;
  bool DeleteValue(const std::string& key, const std::string& name) override;
  bool DeleteKey(const std::string& key) override;

 protected:
  struct TValue {
    std::string Name;  // as first written
    std::string Data;
  };
  struct TKey {
    std::string Name;  // full path as first created, without surrounding backslashes
    std::map<std::string, TValue> Values;  // by folded name
  };
  // Called after every successful change; the registry file stores itself.
  virtual bool Changed() { return true; }
  std::map<std::string, TKey> keys_;  // by folded full path
};

}  // namespace qv
