#pragma once
// The account store and its cipher.
//
// The family keeps its user accounts in the machine registry: one sub-key per
// user below the users key (the sub-key's name is the user name, compared
// with exact case), each with two string values, "Password" and "Access".
// Both are stored enciphered by a small stream cipher of the family's own: a
// stored value is 30 enciphered characters, the secret, ":", and filler.
//
// The cipher keeps the family's stored format; it is obfuscation, not
// protection.  What protects the accounts is the registry file's permissions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/registry.h"
#include "users/access_flags.h"

namespace qv {

class IUserView;

// Registry keys and values of the accounts.
inline constexpr char kQuovelleKey[] = "Software\\Orvane Corporation\\Quovelle";
inline constexpr char kUsersKey[] = "Software\\Orvane Corporation\\Quovelle\\Users";
inline constexpr char kPasswordValue[] = "Password";
inline constexpr char kAccessValue[] = "Access";
inline constexpr char kCurrentUserValue[] = "Current_User";
// "ServiceAccount"="1" under the settings key switches the built-in service
// account on; without it that name is an ordinary user.
inline constexpr char kServiceAccountValue[] = "ServiceAccount";
inline constexpr char kServiceAccountUser[] = "LydmaruzFpeupqx";
inline constexpr char kServiceAccountPassword[] = "VztgvqkiQinlnfs";

// The user name that stands for "nobody is logged in".
inline constexpr char kNoUser[] = "NONE";

// A stored value holds this many enciphered characters.
inline constexpr std::size_t kStoredValueLength = 30;

// The program-wide log-in state.
struct TLoginState {
  std::string CurrentUser = kNoUser;
  // The current user's "Access" value as stored (enciphered); empty after a
  // log-off.
  std::string CurrentAccess;
  // Empty at start, so the operator check passes until a user or the setup
  // server sets it.
  TAccessFlags AccessFlags = 0;
};

class TEncrypt {
 public:
  // The account operations read `registry` and set `state`.
  TEncrypt(IRegistry& registry, TLoginState& state) : registry_(registry), state_(state) {}
  virtual ~TEncrypt() = default;
  TEncrypt(const TEncrypt&) = delete;
  TEncrypt& operator=(const TEncrypt&) = delete;

  // The cipher's constants.
  std::uint32_t key = 40213;
  std::uint32_t const1 = 50261;
  std::uint32_t const2 = 24619;

  // Deciphers the first `n` characters of `input` (all of them when the
  // input is shorter).
  std::string Decipher(std::string_view input, std::size_t n) const;
  // The matching encipher step: Decipher(Encipher(text), size) == text.
  std::string Encipher(std::string_view input) const;
  // The secret of a stored value: its first 30 characters deciphered, up to
  // the first ":"; empty when there is no ":".  A shorter stored value
  // deciphers only the characters present.
  std::string SplitSecret(std::string_view stored) const;
  // The stored value of `secret`: the secret, ":", and `filler` (repeated or
  // cut to fill 30 characters; "0" when empty), enciphered.  Nothing when the
  // secret holds ":" or is longer than 29 characters.
  std::optional<std::string> MakeStoredValue(std::string_view secret,
                                             std::string_view filler) const;

  // True when the built-in service account is switched on in the registry.
  bool ServiceAccountEnabled() const;
  // True for the service account (when switched on) and for every user whose
  // sub-key name equals `user` with exact case; false on any registry failure.
  bool UserExists(const std::string& user) const;
  // Checks `password` against the user's stored one (exact case).  On success
  // the user's "Access" value becomes CurrentAccess and sets AccessFlags; the
  // service account leaves both as they were.  Failures leave them alone.
  bool Authenticate(const std::string& user, const std::string& password);
  // The status-bar text of `user`: the name, a backslash and the access level
  // ("NONE\FULL") for "NONE" and every existing user; "NONE\NONE" otherwise.
  std::string UserStatusText(const std::string& user) const;
  // Shows UserStatusText in the first status-bar panel.
  void ShowUserStatus(const std::string& user, IUserView& view) const;
  // Writes "Current_User"; failures are ignored.
  void WriteCurrentUser(const std::string& user);

  IRegistry& Registry() { return registry_; }

 private:
  IRegistry& registry_;
  TLoginState& state_;
};

// The class the main window creates.
class TXEncrypt : public TEncrypt {
 public:
  using TEncrypt::TEncrypt;
};

}  // namespace qv
