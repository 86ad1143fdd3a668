/*
 * Checks TAccountAdmin against the login path of TXEncrypt: added accounts must log in with their
 * password and get the flags of their access code, stored values must have a fixed length and hide
 * the password, each change must touch only its account, bad names, passwords and codes must be
 * refused with a reason, and an add that fails partway must leave nothing. Admin and cipher share
 * one FailingRegistry, so the store can be made to fail after a chosen number of changes.
 */
#include "users/account_admin.h"

#include <gtest/gtest.h>

#include <string>

#include "base/registry.h"
#include "users/encrypt.h"

namespace qv {
namespace {

// A registry whose store starts failing after a number of changes.
class FailingRegistry : public TMemoryRegistry {
 public:
  int ChangesLeft = 1000;

 protected:
  // Post-decrement: with ChangesLeft at n, the first n changes succeed and every later one fails
  // until the test resets it.
  bool Changed() override { return ChangesLeft-- > 0; }
};

class AccountAdminTest : public ::testing::Test {
 protected:
  // Logs in the way every program of the family does.
  bool LogsIn(const std::string& user, const std::string& password) {
    // Cleared first so flags from an earlier login cannot carry into the next check.
    state = TLoginState{};
    return cipher.Authenticate(user, password);
  }

  FailingRegistry registry;
  TAccountAdmin admin{registry};
  TLoginState state;
  TXEncrypt cipher{registry, state};
};

TEST_F(AccountAdminTest, AddedAccountsLogInWithTheirAccess) {
  // An empty string from Add means success; otherwise it is the reason for refusal.
  ASSERT_EQ(admin.Add("Alice", "Wonder land", "1"), "");
  ASSERT_EQ(admin.Add("bob", "b0b", "3010000100"), "");
  EXPECT_TRUE(LogsIn("Alice", "Wonder land"));
  EXPECT_EQ(state.AccessFlags, afFull);
  EXPECT_TRUE(LogsIn("bob", "b0b"));
  // After the leading 3, the 1 digits in slots 2 and 7 give full access on just those slots.
  EXPECT_EQ(state.AccessFlags, SlotFullFlag(2) | SlotFullFlag(7));
  EXPECT_FALSE(LogsIn("bob", "B0B"));

  const std::string key = std::string(kUsersKey) + "\\Alice";
  for (const char* value : {kPasswordValue, kAccessValue}) {
    const auto stored = registry.ReadString(key, value);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), kStoredValueLength);
    EXPECT_EQ(stored->find("Wonder"), std::string::npos);
    EXPECT_EQ(stored->find('\0', 12), std::string::npos) << "filler must not end a text early";
  }
  const auto list = admin.List();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Name, "Alice");
  EXPECT_EQ(list[0].Code, "1");
  EXPECT_EQ(list[1].Name, "bob");
  EXPECT_EQ(list[1].Code, "3010000100");
}

TEST_F(AccountAdminTest, PasswordAccessAndRemovalChangeOnlyTheirAccount) {
  ASSERT_EQ(admin.Add("Alice", "one", "2"), "");
  ASSERT_EQ(admin.Add("Bob", "two", "2"), "");
  EXPECT_EQ(admin.SetPassword("Alice", "three"), "");
  EXPECT_FALSE(LogsIn("Alice", "one"));
  EXPECT_TRUE(LogsIn("Alice", "three"));
  EXPECT_EQ(admin.SetAccess("Alice", "3000000200"), "");
  EXPECT_TRUE(LogsIn("Alice", "three"));
  // A 2 in slot 7 gives read-only on that slot, where a 1 gave full.
  EXPECT_EQ(state.AccessFlags, SlotReadOnlyFlag(7));
  EXPECT_EQ(admin.Remove("Alice"), "");
  EXPECT_FALSE(LogsIn("Alice", "three"));
  EXPECT_TRUE(LogsIn("Bob", "two"));
  EXPECT_EQ(state.AccessFlags, afReadOnly);
}

TEST_F(AccountAdminTest, RefusesWhatCannotBeStoredOrFound) {
  ASSERT_EQ(admin.Add("Alice", "pw", "1"), "");
  struct Case {
    std::string (*change)(TAccountAdmin&);
    const char* expected;
  };
  // Duplicate names are found whatever their case, while lookups for changes and removal are exact
  // and point at the near miss.
  const Case cases[] = {
      {[](TAccountAdmin& a) { return a.Add("alice", "pw", "1"); }, "already exists"},
      {[](TAccountAdmin& a) { return a.Add("Alice", "pw", "1"); }, "already exists"},
      {[](TAccountAdmin& a) { return a.Add("", "pw", "1"); }, "empty"},
      {[](TAccountAdmin& a) { return a.Add("NONE", "pw", "1"); }, "nobody"},
      {[](TAccountAdmin& a) { return a.Add("a\\b", "pw", "1"); }, "backslash"},
      {[](TAccountAdmin& a) { return a.Add("a\tb", "pw", "1"); }, "control"},
      {[](TAccountAdmin& a) { return a.Add("Carl", "", "1"); }, "empty"},
      {[](TAccountAdmin& a) { return a.Add("Carl", "a:b", "1"); }, ":"},
      {[](TAccountAdmin& a) { return a.Add("Carl", std::string(30, 'p'), "1"); }, "at most 29"},
      {[](TAccountAdmin& a) { return a.Add("Carl", "pw", "4"); }, "invalid access code \"4\""},
      {[](TAccountAdmin& a) { return a.Add("Carl", "pw", "312345"); }, "invalid access code"},
      {[](TAccountAdmin& a) { return a.SetAccess("Alice", ""); }, "invalid access code"},
      {[](TAccountAdmin& a) { return a.SetPassword("alice", "x"); }, "there is \"Alice\""},
      {[](TAccountAdmin& a) { return a.SetAccess("Nobody", "1"); }, "no user \"Nobody\""},
      {[](TAccountAdmin& a) { return a.Remove("ALICE"); }, "case sensitive"},
  };
  for (const auto& c : cases) {
    const std::string problem = c.change(admin);
    EXPECT_NE(problem.find(c.expected), std::string::npos) << problem;
  }
  // None of the refused calls may have changed Alice or added an account.
  EXPECT_EQ(admin.List().size(), 1u);
  EXPECT_TRUE(LogsIn("Alice", "pw"));
  EXPECT_EQ(state.AccessFlags, afFull);
}

TEST_F(AccountAdminTest, AnAddThatFailsHalfWayLeavesNoAccount) {
  ASSERT_EQ(admin.Add("Alice", "pw", "1"), "");
  // Breaks the add at its first, second or third store change in turn.
  for (int changes = 0; changes < 3; ++changes) {
    registry.ChangesLeft = changes;
    EXPECT_NE(admin.Add("Bob", "pw", "1"), "") << changes;
    // Restored before checking, so the checks and the next round are not hit by the failure.
    registry.ChangesLeft = 1000;
    EXPECT_FALSE(cipher.UserExists("Bob")) << changes;
    EXPECT_EQ(admin.List().size(), 1u);
  }
}

}  // namespace
}  // namespace qv
