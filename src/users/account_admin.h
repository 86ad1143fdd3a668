#pragma once
// Managing the user accounts: listing, adding, changing passwords and access
// codes, removing.  The accounts are stored the way the family's programs read
// them (see encrypt.h), so the log-in of every program accepts them.
#include <string>
#include <vector>

#include "base/registry.h"

namespace qv {

struct TAccountInfo {
  std::string Name;
  // The deciphered access code; empty when the account has no "Access" value.
  std::string Code;
  bool HasAccess = false;
  bool HasPassword = false;
};

class TAccountAdmin {
 public:
  explicit TAccountAdmin(IRegistry& registry);

  // Every account, in the registry's order.
  std::vector<TAccountInfo> List() const;

  // Each change answers "" when done, else what is wrong.
  std::string Add(const std::string& name, const std::string& password, const std::string& code);
  std::string SetPassword(const std::string& name, const std::string& password);
  std::string SetAccess(const std::string& name, const std::string& code);
  std::string Remove(const std::string& name);

  // "" when the value may be stored, else what is wrong with it.
  static std::string CheckName(const std::string& name);
  static std::string CheckPassword(const std::string& password);
  static std::string CheckCode(const std::string& code);
  // "" when `name` may be added: a valid name that no account has, in any case.
  std::string CheckNewName(const std::string& name) const;
  // "" when `name` is an account (exact case), else the message.
  std::string CheckExisting(const std::string& name) const;

 private:
  std::string Store(const std::string& name, const char* value, const std::string& secret);

  IRegistry& registry_;
};

}  // namespace qv
