/*
 * Implements the account cipher and the log-in checks over the registry. The cipher is a byte
 * stream: each character is XORed with bits 8 to 15 of a 32-bit running state, which then advances
 * by the enciphered byte in unsigned arithmetic that wraps, so Encipher and Decipher stay in step
 * only when both process the same characters from the start. Authenticate reads the user's stored
 * values and, on success, writes the access into the shared log-in state that UserStatusText later
 * reads.
 */
#include "users/encrypt.h"

#include <algorithm>
#include <exception>

#include "users/user_seams.h"

namespace qv {
namespace {

// The byte of the running state that is mixed into the current character.
inline std::uint8_t KeyByte(std::uint32_t k) {
  return static_cast<std::uint8_t>(k >> 8);
}

}  // namespace

std::string TEncrypt::Decipher(std::string_view input, std::size_t n) const {
  n = std::min(n, input.size());
  std::string out(n, '\0');
  std::uint32_t k = key;
  for (std::size_t i = 0; i < n; ++i) {
    const auto b = static_cast<std::uint8_t>(input[i]);
    out[i] = static_cast<char>(b ^ KeyByte(k));
    // The state advances by the enciphered input byte b, as Encipher advances by its output c;
    // with key 40213 (0x9D15) the first character is XORed with 0x9D.
    k = (k + b) * const1 + const2;
  }
  return out;
}

std::string TEncrypt::Encipher(std::string_view input) const {
  std::string out(input.size(), '\0');
  std::uint32_t k = key;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(static_cast<std::uint8_t>(input[i]) ^ KeyByte(k));
    out[i] = static_cast<char>(c);
    k = (k + c) * const1 + const2;
  }
  return out;
}

std::string TEncrypt::SplitSecret(std::string_view stored) const {
  const std::string plain = Decipher(stored, kStoredValueLength);
  const std::size_t colon = plain.find(':');
  if (colon == std::string::npos) return {};
  return plain.substr(0, colon);
}

std::optional<std::string> TEncrypt::MakeStoredValue(std::string_view secret,
                                                     std::string_view filler) const {
  if (secret.find(':') != std::string_view::npos || secret.size() >= kStoredValueLength) {
    return std::nullopt;
  }
  // An empty filler would never lengthen the text, so the loop below could not end.
  if (filler.empty()) filler = "0";
  std::string plain(secret);
  plain += ':';
  while (plain.size() < kStoredValueLength) {
    // With secret "ab" the text "ab:" has 3 characters, and filler "xyz" is appended nine times to
    // reach 30.
    plain += filler.substr(0, kStoredValueLength - plain.size());
  }
  return Encipher(plain);
}

bool TEncrypt::ServiceAccountEnabled() const {
  try {
    return registry_.ReadString(kSettingsKey, kServiceAccountValue) == std::string("1");
  } catch (const std::exception&) {
    return false;
  }
}

bool TEncrypt::UserExists(const std::string& user) const {
  if (user == kServiceAccountUser && ServiceAccountEnabled()) return true;
  try {
    if (!registry_.KeyExists(kUsersKey)) return false;
    const auto names = registry_.SubKeyNames(kUsersKey);
    return std::find(names.begin(), names.end(), user) != names.end();
  } catch (const std::exception&) {
    return false;
  }
}

bool TEncrypt::Authenticate(const std::string& user, const std::string& password) {
  if (!UserExists(user)) return false;
  if (user == kServiceAccountUser && password == kServiceAccountPassword &&
      ServiceAccountEnabled()) {
    return true;
  }
  try {
    const std::string userKey = std::string(kUsersKey) + "\\" + user;
    const auto stored = registry_.ReadString(userKey, kPasswordValue);
    if (!stored || SplitSecret(*stored) != password) return false;
    const auto access = registry_.ReadString(userKey, kAccessValue);
    // A user with a matching password but no Access value fails here, and the log-in state is not
    // changed.
    if (!access) return false;
    state_.CurrentAccess = *access;
    state_.AccessFlags = AccessFromCode(SplitSecret(*access));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::string TEncrypt::UserStatusText(const std::string& user) const {
  // "NONE" skips the existence check; the level shown always comes from the log-in state's flags,
  // whoever `user` is.
  if (user != kNoUser && !UserExists(user)) return std::string(kNoUser) + "\\" + kNoUser;
  return user + "\\" + AccessLevelName(state_.AccessFlags);
}

void TEncrypt::ShowUserStatus(const std::string& user, IUserView& view) const {
  view.SetUserStatus(UserStatusText(user));
}

void TEncrypt::WriteCurrentUser(const std::string& user) {
  try {
    registry_.CreateKey(kQuovelleKey);
    registry_.WriteString(kQuovelleKey, kCurrentUserValue, user);
  } catch (const std::exception&) {
    // Another program's view of the current user only; nothing to do.
  }
}

}  // namespace qv
