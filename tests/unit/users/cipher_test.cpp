/*
 * Pins TXEncrypt's stream cipher to hand-worked bytes and round trips, then checks the fixed
 * 30-character stored value and how a secret is split back out at the first colon, how access
 * codes decode into flags and level names, and login against accounts kept in an in-memory
 * registry, with exact-case names, missing values and a service account that exists only when a
 * setting is exactly 1.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/registry.h"
#include "users/access_flags.h"
#include "users/encrypt.h"

namespace qv {
namespace {

// Builds bytes from unsigned values so those above 0x7F are written without narrowing casts.
std::string Bytes(std::initializer_list<unsigned char> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

class CipherTest : public ::testing::Test {
 protected:
  TMemoryRegistry registry;
  TLoginState state;
  // The cipher reads accounts from registry and writes login results into state, so tests reset
  // state between logins.
  TXEncrypt cipher{registry, state};
};

// Worked by hand from the rule: k = 40213, so the first key byte is
// (40213 >> 8) & 255 = 0x9D and 'A' (0x41) becomes 0xDC; then
// k = (40213 + 0xDC) * 50261 + 24619 = 2032227632, whose second byte is 0x55,
// so 'B' (0x42) becomes 0x17.
TEST_F(CipherTest, EnciphersAFixedVector) {
  EXPECT_EQ(cipher.Encipher("AB:"), Bytes({0xDC, 0x17, 0x36}));
  EXPECT_EQ(cipher.Encipher("secret:"), Bytes({0xEE, 0x46, 0x87, 0x15, 0x36, 0x3F, 0xF2}));
  EXPECT_EQ(cipher.Decipher(Bytes({0xDC, 0x17, 0x36}), 3), "AB:");
  // SplitSecret deciphers the value and keeps what stands before the colon.
  EXPECT_EQ(cipher.SplitSecret(Bytes({0xDC, 0x17, 0x36})), "AB");
}

TEST_F(CipherTest, RoundTripsEveryByteAndHonoursItsConstants) {
  std::string all;
  // Every byte value, 0 included, must survive, so no byte may end the text early.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::vector<std::string> texts = {"", ":", "Password1:0000", all, std::string(300, '\xff')};
  for (const auto& text : texts) {
    // One key byte per character: the output is always as long as the input.
    const std::string enciphered = cipher.Encipher(text);
    ASSERT_EQ(enciphered.size(), text.size());
    EXPECT_EQ(cipher.Decipher(enciphered, text.size()), text);
  }
  // Decipher stops after n characters, and at the end of a shorter input.
  const std::string enciphered = cipher.Encipher("abcdef");
  EXPECT_EQ(cipher.Decipher(enciphered, 4), "abcd");
  EXPECT_EQ(cipher.Decipher(enciphered, 99), "abcdef");
  // Another key gives another stream.
  TXEncrypt other{registry, state};
  // Changing key alone must change the output, and the pair must still round trip.
  other.key = 1;
  EXPECT_NE(other.Encipher("AB:"), cipher.Encipher("AB:"));
  EXPECT_EQ(other.Decipher(other.Encipher("AB:"), 3), "AB:");
}

TEST_F(CipherTest, SplitSecretReadsThirtyCharactersUpToTheColon) {
  struct Case {
    std::string plain;
    std::string secret;
  };
  // A colon first and 19 filler characters make a 20-character value whose secret is empty.
  const std::string filler19(19, '7');
  // The window is 30 characters: a colon at index 29 still ends the secret, one at index 30 is
  // outside it and the result is empty.
  const Case cases[] = {
      {"pass:" + std::string(25, 'x'), "pass"},
      {std::string(29, 'p') + ":", std::string(29, 'p')},
      {"no colon at all, thirty chars.", ""},  // accepts an empty password
      {"", ""},
      {"short:", "short"},               // a shorter value deciphers what is there
      {"ab:cd:ef", "ab"},                // the first colon ends the secret
      {std::string(30, 'z') + ":", ""},  // a colon after 30 characters is not read
      {":" + filler19, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cipher.SplitSecret(cipher.Encipher(c.plain)), c.secret) << c.plain;
  }
}

TEST_F(CipherTest, MakeStoredValueBuildsThirtyCharactersThatSplitBack) {
  const std::string secrets[] = {"", "a", "Secret Pass 1", std::string(29, 'q')};
  for (const std::string& secret : secrets) {
    // Whatever the secret's length, from 0 to 29, the filler pads the value to 30 characters.
    const auto stored = cipher.MakeStoredValue(secret, "Zx9");
    ASSERT_TRUE(stored) << secret;
    EXPECT_EQ(stored->size(), kStoredValueLength);
    EXPECT_EQ(cipher.SplitSecret(*stored), secret);
  }
  // "ab" and its colon take 3 characters, and the other 27 are "xyz" repeated nine times.
  EXPECT_EQ(cipher.Decipher(*cipher.MakeStoredValue("ab", "xyz"), 30),
            "ab:xyzxyzxyzxyzxyzxyzxyzxyzxyz");
  // Refused: a colon in the secret would end it early, and 30 characters leave no room for the
  // colon.
  EXPECT_FALSE(cipher.MakeStoredValue("a:b", "x"));
  EXPECT_FALSE(cipher.MakeStoredValue(std::string(30, 'q'), "x"));
}

TEST(AccessFromCode, EveryKindOfCode) {
  struct Case {
    const char* code;
    TAccessFlags flags;
    const char* level;
  };
  // A leading 1 or 2 decides alone ("1222" is full); after a 3, up to ten slot characters follow,
  // where 1 or 2 sets that slot's full or read-only bit and anything else sets nothing; more than
  // ten give no access. Slot n's full bit is 1 << (2n + 1) and its read-only bit the next one up,
  // so slot 7 gives 0x8000 and 0x10000, slot 10 gives 1 << 21 and 1 << 22.
  const Case cases[] = {
      {"", afNone, "NONE"},
      {"1", afFull, "FULL"},
      {"1222", afFull, "FULL"},
      {"2", afReadOnly, "READ-ONLY"},
      {"0", afNone, "NONE"},
      {"4", afNone, "NONE"},
      {"x31", afNone, "NONE"},
      {"3", 0, "NONE"},  // custom without any slot: an empty set
      {"30000000000", 0, "NONE"},
      {"31", 8, "CUSTOM"},
      {"32", 16, "CUSTOM"},
      {"301", 32, "CUSTOM"},
      {"302", 64, "CUSTOM"},
      {"3000000100", 0x8000, "CUSTOM"},
      {"3000000200", 0x10000, "CUSTOM"},
      {"30000000001", 1u << 21, "CUSTOM"},
      {"30000000002", 1u << 22, "CUSTOM"},
      {"300000000001", 0, "NONE"},  // an eleventh slot does not exist
      {"3x1a2", 32 | (1u << 10), "CUSTOM"},
      {"31212121212",
       8 | 64 | 128 | 1024 | 2048 | 0x4000 | 0x8000 | (1u << 18) | (1u << 19) | (1u << 22),
       "CUSTOM"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AccessFromCode(c.code), c.flags) << '"' << c.code << '"';
    EXPECT_EQ(AccessLevelName(AccessFromCode(c.code)), c.level) << '"' << c.code << '"';
  }
  // With several level bits set, NONE wins over FULL, FULL over READ-ONLY, and READ-ONLY over slot
  // bits.
  EXPECT_EQ(AccessLevelName(afNone | afFull), "NONE");
  EXPECT_EQ(AccessLevelName(afFull | afReadOnly), "FULL");
  EXPECT_EQ(AccessLevelName(afReadOnly | 0x8000), "READ-ONLY");
}

TEST(ValidAccessCode, AcceptsOnlyWhatAnAccountMayStore) {
  // Valid means 1, 2, or 3 followed by at most ten digits each 0, 1 or 2; unlike AccessFromCode,
  // nothing may follow a 1 or 2.
  for (const char* good : {"1", "2", "3", "30000001", "31202120212", "30000000000"}) {
    EXPECT_TRUE(ValidAccessCode(good)) << good;
  }
  for (const char* bad : {"", "0", "4", "11", "2 ", "312021202120", "3a", "3-1", " 1", "FULL"}) {
    EXPECT_FALSE(ValidAccessCode(bad)) << bad;
  }
}

// The account store in the registry.
class AccountTest : public CipherTest {
 protected:
  void AddUser(const std::string& name, const std::string& password, const std::string& code) {
    const std::string key = std::string(kUsersKey) + "\\" + name;
    // Each value is padded to 30 characters with its own filler.
    registry.WriteString(key, kPasswordValue, *cipher.MakeStoredValue(password, "filler"));
    registry.WriteString(key, kAccessValue, *cipher.MakeStoredValue(code, "0123456789"));
  }
};

TEST_F(AccountTest, AuthenticateChecksNameAndPasswordWithExactCase) {
  AddUser("Alice", "Wonder", "2");
  struct Case {
    const char* user;
    const char* password;
    bool ok;
  };
  const Case cases[] = {
      {"Alice", "Wonder", true},
      {"alice", "Wonder", false},
      {"ALICE", "Wonder", false},
      {"Alice", "wonder", false},
      {"Alice", "", false},
      {"Alice", "Wonder ", false},
      {"Bob", "Wonder", false},
      {"", "", false},
      {"Users\\Alice", "Wonder", false},
  };
  for (const auto& c : cases) {
    // Reset each time, so a failed login is seen to leave flags at 0 and CurrentAccess empty.
    state = TLoginState{};
    EXPECT_EQ(cipher.Authenticate(c.user, c.password), c.ok) << c.user << "/" << c.password;
    EXPECT_EQ(state.AccessFlags, c.ok ? afReadOnly : 0u) << c.user << "/" << c.password;
    EXPECT_EQ(state.CurrentAccess.empty(), !c.ok);
  }
  EXPECT_TRUE(cipher.UserExists("Alice"));
  EXPECT_FALSE(cipher.UserExists("alice"));
}

TEST_F(AccountTest, AuthenticateKeepsTheStoredAccessValueAndFailsWithoutOne) {
  AddUser("op", "pw", "3000000100");
  ASSERT_TRUE(cipher.Authenticate("op", "pw"));
  // CurrentAccess keeps the stored value as it is in the registry, still enciphered, not the
  // decoded code.
  EXPECT_EQ(state.CurrentAccess, *registry.ReadString(std::string(kUsersKey) + "\\op", "Access"));
  EXPECT_EQ(state.AccessFlags, 0x8000u);
  EXPECT_EQ(cipher.UserStatusText("op"), "op\\CUSTOM");

  registry.DeleteValue(std::string(kUsersKey) + "\\op", kAccessValue);
  state = TLoginState{};
  // Without an Access value the login fails even with the right password.
  EXPECT_FALSE(cipher.Authenticate("op", "pw"));
  EXPECT_EQ(state.AccessFlags, 0u);
  registry.DeleteValue(std::string(kUsersKey) + "\\op", kPasswordValue);
  EXPECT_FALSE(cipher.Authenticate("op", ""));
}

TEST_F(AccountTest, AValueWithoutColonAcceptsAnEmptyPassword) {
  const std::string key = std::string(kUsersKey) + "\\blank";
  // Enciphered without a colon, the value has no secret part, so only an empty password matches,
  // not the stored text.
  registry.WriteString(key, kPasswordValue, cipher.Encipher("no separator here"));
  registry.WriteString(key, kAccessValue, *cipher.MakeStoredValue("1", "x"));
  EXPECT_FALSE(cipher.Authenticate("blank", "no separator here"));
  EXPECT_TRUE(cipher.Authenticate("blank", ""));
  EXPECT_EQ(state.AccessFlags, afFull);
}

TEST_F(AccountTest, ServiceAccountIsAnOrdinaryNameUnlessSwitchedOn) {
  AddUser("Alice", "Wonder", "1");
  state.AccessFlags = afNone;
  // With the setting absent, the service name is looked up like any other unknown user.
  EXPECT_FALSE(cipher.UserExists(kServiceAccountUser));
  EXPECT_FALSE(cipher.Authenticate(kServiceAccountUser, kServiceAccountPassword));
  EXPECT_EQ(cipher.UserStatusText(kServiceAccountUser), "NONE\\NONE");

  // Only the exact text 1 switches it on: 0, empty, yes and 1 with a trailing space do not.
  for (const char* notOn : {"0", "", "yes", "1 "}) {
    registry.WriteString(kSettingsKey, kServiceAccountValue, notOn);
    EXPECT_FALSE(cipher.Authenticate(kServiceAccountUser, kServiceAccountPassword)) << notOn;
  }
  registry.WriteString(kSettingsKey, kServiceAccountValue, "1");
  EXPECT_TRUE(cipher.UserExists(kServiceAccountUser));
  EXPECT_FALSE(cipher.Authenticate(kServiceAccountUser, "guess"));
  EXPECT_TRUE(cipher.Authenticate(kServiceAccountUser, kServiceAccountPassword));
  // A service login sets no access, so flags and CurrentAccess keep what they held.
  EXPECT_EQ(state.AccessFlags, afNone);  // left as it was
  EXPECT_EQ(state.CurrentAccess, "");
  EXPECT_EQ(cipher.UserStatusText(kServiceAccountUser),
            std::string(kServiceAccountUser) + "\\NONE");
}

TEST_F(AccountTest, StatusTextAndCurrentUserRecord) {
  AddUser("Alice", "Wonder", "1");
  state.AccessFlags = afFull;
  // The name NONE reports the level of the current flags, while an unknown user reports NONE\NONE.
  EXPECT_EQ(cipher.UserStatusText("NONE"), "NONE\\FULL");
  EXPECT_EQ(cipher.UserStatusText("Alice"), "Alice\\FULL");
  EXPECT_EQ(cipher.UserStatusText("Ghost"), "NONE\\NONE");
  state.AccessFlags = 0;
  EXPECT_EQ(cipher.UserStatusText("NONE"), "NONE\\NONE");

  // The name is written unchanged and reads straight back from the current-user value.
  cipher.WriteCurrentUser("NONE");
  EXPECT_EQ(registry.ReadString(kQuovelleKey, kCurrentUserValue), std::string("NONE"));
}

}  // namespace
}  // namespace qv
