// Stored account values come from the registry file, which anyone with write
// access may have edited: splitting and reading them must hold for any bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/registry.h"
#include "users/access_flags.h"
#include "users/encrypt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static qv::TMemoryRegistry registry;
  static qv::TLoginState state;
  static const qv::TXEncrypt cipher(registry, state);
  const std::string_view stored(reinterpret_cast<const char*>(data), size);
  const std::string secret = cipher.SplitSecret(stored);
  if (secret.size() >= qv::kStoredValueLength || secret.find(':') != std::string::npos) {
    __builtin_trap();
  }
  const qv::TAccessFlags flags = qv::AccessFromCode(secret);
  if (qv::AccessLevelName(flags).empty()) __builtin_trap();
  if (qv::ValidAccessCode(secret) && secret != "1" && secret != "2" &&
      (flags & (qv::afNone | qv::afFull | qv::afReadOnly)) != 0) {
    __builtin_trap();
  }
  // Whatever the bytes, enciphering and deciphering gives them back.
  if (cipher.Decipher(cipher.Encipher(stored), size) != stored) __builtin_trap();
  return 0;
}
