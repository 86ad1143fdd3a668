/*
 * Manages the accounts kept under the users key: each change validates its input with the static
 * checks, then enciphers the secret through MakeValue and writes it as the account's Access or
 * Password value. The name checks compare folded names, because names that differ only in case
 * would share one registry key, while CheckExisting demands the exact case. List deciphers each
 * Access value back to its code. The cipher objects are built over an empty in-memory registry and
 * a scratch log-in state, since only their cipher methods are called here.
 */
#include "users/account_admin.h"

#include <algorithm>
#include <random>

#include "users/access_flags.h"
#include "users/encrypt.h"

namespace qv {
namespace {

std::string UserKey(const std::string& name) {
  return std::string(kUsersKey) + "\\" + name;
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return FoldRegistryName(a) == FoldRegistryName(b);
}

// Filler characters; the stored value is re-drawn until no enciphered byte
// after the secret is zero, so the value survives stores that end texts at a
// zero byte.
constexpr char kFillerAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Returns the enciphered 30-character value of `secret`; callers pass only secrets that
// CheckPassword or CheckCode accepted, so MakeStoredValue yields a value here. If all 100 draws
// put a zero byte past the secret, the last value is returned as it is.
std::string MakeValue(const std::string& secret) {
  static std::mt19937 random{std::random_device{}()};
  // sizeof counts the closing zero, so the top index is 61, the last of the 62 letters and digits.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof(kFillerAlphabet) - 2);
  TMemoryRegistry none;
  TLoginState state;
  const TEncrypt cipher(none, state);
  std::string value;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string filler(kStoredValueLength, ' ');
    for (char& c : filler) c = kFillerAlphabet[pick(random)];
    value = *cipher.MakeStoredValue(secret, filler);
    // The search starts at the secret's length, so only the bytes from there to the end are
    // checked.
    if (value.find('\0', secret.size()) == std::string::npos) break;
  }
  return value;
}

}  // namespace

TAccountAdmin::TAccountAdmin(IRegistry& registry) : registry_(registry) {}

std::vector<TAccountInfo> TAccountAdmin::List() const {
  TMemoryRegistry none;
  TLoginState state;
  const TEncrypt cipher(none, state);
  std::vector<TAccountInfo> accounts;
  for (const std::string& name : registry_.SubKeyNames(kUsersKey)) {
    TAccountInfo info;
    info.Name = name;
    const auto access = registry_.ReadString(UserKey(name), kAccessValue);
    info.HasAccess = access.has_value();
    // SplitSecret gives an empty code when the deciphered value has no ':'.
    if (access) info.Code = cipher.SplitSecret(*access);
    info.HasPassword = registry_.ReadString(UserKey(name), kPasswordValue).has_value();
    accounts.push_back(std::move(info));
  }
  return accounts;
}

std::string TAccountAdmin::CheckName(const std::string& name) {
  if (name.empty()) return "the user name is empty";
  // kNoUser marks that nobody is logged in, so an account by that name would be confused with it.
  if (name == kNoUser) return "\"NONE\" stands for nobody and cannot be a user name";
  for (const char c : name) {
    // A backslash would make UserKey point at a nested sub-key.
    if (c == '\\') return "a user name cannot hold a backslash";
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      return "a user name cannot hold control characters";
    }
  }
  return {};
}

std::string TAccountAdmin::CheckPassword(const std::string& password) {
  if (password.empty()) return "the password is empty";
  if (password.find(':') != std::string::npos) return "a password cannot hold \":\"";
  // The secret and its ':' must fit in the 30 stored characters, so 29 is the longest password.
  if (password.size() >= kStoredValueLength) {
    return "a password can have at most " + std::to_string(kStoredValueLength - 1) + " characters";
  }
  for (const char c : password) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      return "a password cannot hold control characters";
    }
  }
  return {};
}

std::string TAccountAdmin::CheckCode(const std::string& code) {
  if (ValidAccessCode(code)) return {};
  return "invalid access code \"" + code +
         "\": use 1 (full), 2 (read-only), or 3 (custom) followed by up to ten slots of "
         "0 (none), 1 (full) or 2 (read-only); this program reads slot 7";
}

std::string TAccountAdmin::CheckNewName(const std::string& name) const {
  std::string problem = CheckName(name);
  if (!problem.empty()) return problem;
  for (const auto& other : registry_.SubKeyNames(kUsersKey)) {
    if (other == name) return "user \"" + name + "\" already exists";
    if (SameIgnoringCase(other, name)) {
      return "user \"" + other + "\" already exists; names that differ only in case share " +
             "one registry key";
    }
  }
  return {};
}

std::string TAccountAdmin::CheckExisting(const std::string& name) const {
  const auto names = registry_.SubKeyNames(kUsersKey);
  // The exact name passes; a name matching only when case is ignored just shapes the message.
  if (std::find(names.begin(), names.end(), name) != names.end()) return {};
  for (const auto& other : names) {
    if (SameIgnoringCase(other, name)) {
      return "no user \"" + name + "\" (user names are case sensitive; there is \"" + other + "\")";
    }
  }
  return "no user \"" + name + "\"";
}

std::string TAccountAdmin::Store(const std::string& name, const char* value,
                                 const std::string& secret) {
  if (!registry_.WriteString(UserKey(name), value, MakeValue(secret))) {
    return std::string("cannot store the ") + value + " of \"" + name + "\"";
  }
  return {};
}

std::string TAccountAdmin::Add(const std::string& name, const std::string& password,
                               const std::string& code) {
  // All three checks run before the loop; the first problem in the order name, password, code is
  // the one reported.
  for (const std::string& problem :
       {CheckNewName(name), CheckPassword(password), CheckCode(code)}) {
    if (!problem.empty()) return problem;
  }
  // The access first: an account without a password cannot log in, so a
  // failure half-way leaves nothing that opens.
  std::string problem = Store(name, kAccessValue, code);
  if (problem.empty()) problem = Store(name, kPasswordValue, password);
  // Deleting the whole key also removes an Access value that was written before the Password store
  // failed.
  if (!problem.empty()) registry_.DeleteKey(UserKey(name));
  return problem;
}

std::string TAccountAdmin::SetPassword(const std::string& name, const std::string& password) {
  std::string problem = CheckExisting(name);
  if (problem.empty()) problem = CheckPassword(password);
  if (problem.empty()) problem = Store(name, kPasswordValue, password);
  return problem;
}

std::string TAccountAdmin::SetAccess(const std::string& name, const std::string& code) {
  std::string problem = CheckExisting(name);
  if (problem.empty()) problem = CheckCode(code);
  if (problem.empty()) problem = Store(name, kAccessValue, code);
  return problem;
}

std::string TAccountAdmin::Remove(const std::string& name) {
  std::string problem = CheckExisting(name);
  if (problem.empty() && !registry_.DeleteKey(UserKey(name))) {
    problem = "cannot remove \"" + name + "\"";
  }
  return problem;
}

}  // namespace qv
