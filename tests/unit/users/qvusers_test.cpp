// The qvusers tool end to end: the built program on a temporary registry
// file, checked by logging in the way the decoder does.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/registry_file.h"
#include "users/encrypt.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Status is the exit code, or -1 when the shell did not exit normally, for instance when a signal
// killed it.
struct TRun {
  int Status = -1;
  std::string Out;
  std::string Err;
};

// Single-quotes text for the shell so spaces and metacharacters pass literally; an embedded quote
// closes the quoting, adds an escaped quote and reopens, so it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// A file that cannot be opened gives an empty string, not an error.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class QvUsersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs and separate tests apart; removing the directory
    // first clears leftovers of an earlier crashed run.
    dir = fs::temp_directory_path() /
          ("qvusers_test_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The etc directory is not made here; the program must create it on its first write, as the
    // first test's add relies on.
    registryPath = dir / "etc" / "registry.reg";
  }
  void TearDown() override { fs::remove_all(dir); }

  // Runs qvusers with `args` (already quoted as needed) and `input` on its
  // standard input.
  TRun Run(const std::string& args, const std::string& input = "") {
    {
      // The inner scope closes the stream so the input is flushed before the command reads it.
      std::ofstream in(dir / "stdin", std::ios::binary);
      in << input;
    }
    // QV_REGISTRY in the command's environment points the program at the temporary file; args is
    // spliced in unquoted so a test can pass several words.
    const std::string command = "QV_REGISTRY=" + Quote(registryPath.string()) + " " +
                                Quote(QV_BINARY_DIR "/apps/qvusers/qvusers") + " " + args + " <" +
                                Quote((dir / "stdin").string()) + " >" +
                                Quote((dir / "stdout").string()) + " 2>" +
                                Quote((dir / "stderr").string());
    const int raw = std::system(command.c_str());
    TRun run;
    // std::system returns a wait status, not the exit code itself.
    run.Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.Out = Slurp(dir / "stdout");
    run.Err = Slurp(dir / "stderr");
    return run;
  }
  // Logs in against the registry file as it is on disk now.
  bool LogsIn(const std::string& user, const std::string& password, TAccessFlags* flags = nullptr) {
    // Loads the file anew on each call so it sees what the last run wrote; a failed load fails the
    // test but still goes on.
    TRegistryFile registry(registryPath.string());
    EXPECT_TRUE(registry.Load());
    TLoginState state;
    TXEncrypt cipher(registry, state);
    const bool ok = cipher.Authenticate(user, password);
    // The flags are copied whether or not authentication succeeded.
    if (flags != nullptr) *flags = state.AccessFlags;
    return ok;
  }
  // Masking drops the special bits so the comparison is exact.
  fs::perms Mode() const { return fs::status(registryPath).permissions() & fs::perms::mask; }

  fs::path dir;
  fs::path registryPath;
};

TEST_F(QvUsersTest, AddedUsersLogInAndTheNewFileIsPrivate) {
  // The trailing "\n" and "\r\n" must both be stripped, as the log-ins with bare passwords below
  // show.
  TRun run = Run("add Alice --access 1 --password-stdin", "Wonder land\n");
  ASSERT_EQ(run.Status, 0) << run.Err;
  run = Run("add bob --access=3000000200 --password-stdin", "s3cret\r\n");
  ASSERT_EQ(run.Status, 0) << run.Err;

  // A file the tool creates is readable and writable by its owner only.
  EXPECT_EQ(Mode(), fs::perms::owner_read | fs::perms::owner_write);
  TAccessFlags flags = 0;
  EXPECT_TRUE(LogsIn("Alice", "Wonder land", &flags));
  EXPECT_EQ(flags, afFull);
  EXPECT_TRUE(LogsIn("bob", "s3cret", &flags));
  EXPECT_EQ(flags, SlotReadOnlyFlag(7));
  // Names are case sensitive when logging in.
  EXPECT_FALSE(LogsIn("Bob", "s3cret"));

  run = Run("list");
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(run.Out.find("Alice  FULL"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("bob    CUSTOM     3000000200"), std::string::npos) << run.Out;
  // Neither plain password may appear in the list output or in the file on disk.
  for (const char* secret : {"Wonder", "s3cret"}) {
    EXPECT_EQ(run.Out.find(secret), std::string::npos);
    EXPECT_EQ(Slurp(registryPath).find(secret), std::string::npos);
  }
}

TEST_F(QvUsersTest, PasswdAccessAndRemoveChangeTheAccount) {
  ASSERT_EQ(Run("add Alice --access 2 --password-stdin", "old\n").Status, 0);
  ASSERT_EQ(Run("add Bob --access 1 --password-stdin", "bob\n").Status, 0);
  EXPECT_EQ(Run("passwd Alice --password-stdin", "new\n").Status, 0);
  // After passwd the old password no longer works.
  EXPECT_FALSE(LogsIn("Alice", "old"));
  EXPECT_EQ(Run("access Alice 3000000100").Status, 0);
  TAccessFlags flags = 0;
  EXPECT_TRUE(LogsIn("Alice", "new", &flags));
  // A bare code as the third argument sets the access; "3000000100" must give SlotFullFlag(7).
  EXPECT_EQ(flags, SlotFullFlag(7));
  EXPECT_EQ(Run("remove Alice").Status, 0);
  EXPECT_FALSE(LogsIn("Alice", "new"));
  const TRun last = Run("remove Bob");
  EXPECT_EQ(last.Status, 0);
  // Removing the last user reports that security is off, and list then says there are no users.
  EXPECT_NE(last.Out.find("security is now off"), std::string::npos);
  EXPECT_NE(Run("list").Out.find("No users"), std::string::npos);
}

TEST_F(QvUsersTest, RefusalsAreClearAndChangeNothing) {
  ASSERT_EQ(Run("add Alice --access 1 --password-stdin", "pw\n").Status, 0);
  // Snapshot taken so that at the end no refusal can have changed a byte.
  const std::string before = Slurp(registryPath);
  struct Case {
    std::string args;
    std::string input;
    int status;
    std::string message;
  };
  // Status 1 marks a refused operation and 2 a usage error; the empty-input case must still name
  // the access code, so the code is checked before the password is read, and with no
  // --password-stdin the redirected stdin is not a terminal.
  const Case cases[] = {
      {"add Carl --access 4 --password-stdin", "pw\n", 1, "invalid access code \"4\""},
      {"add Carl --access 3013 --password-stdin", "", 1, "invalid access code"},  // before asking
      {"add Carl --access 300000000000 --password-stdin", "pw\n", 1, "invalid access code"},
      {"access Alice FULL", "", 1, "invalid access code \"FULL\""},
      {"add alice --access 1 --password-stdin", "pw\n", 1, "already exists"},
      {"add Carl --access 1 --password-stdin", "a:b\n", 1, "cannot hold \":\""},
      {"add Carl --access 1 --password-stdin", "\n", 1, "password is empty"},
      {"add Carl --access 1 --password-stdin", "", 1, "no password"},
      {"add Carl --access 1", "pw\n", 1, "not a terminal"},
      {"passwd alice --password-stdin", "x\n", 1, "case sensitive"},
      {"remove Nobody", "", 1, "no user \"Nobody\""},
      {"add Carl --password-stdin", "pw\n", 2, "needs --access"},
      {"access Alice", "", 2, "usage: qvusers access NAME CODE"},
      {"frob", "", 2, "unknown command"},
      {"", "", 2, "no command"},
      {"list --bogus", "", 2, "unknown option --bogus"},
      {"remove Alice --password-stdin", "", 2, "belongs to add, passwd and check"},
  };
  for (const auto& c : cases) {
    const TRun run = Run(c.args, c.input);
    EXPECT_EQ(run.Status, c.status) << c.args << "\n" << run.Err;
    EXPECT_NE(run.Err.find(c.message), std::string::npos) << c.args << "\n" << run.Err;
  }
  // Every refusal left the file exactly as it was, and the account still works.
  EXPECT_EQ(Slurp(registryPath), before);
  EXPECT_TRUE(LogsIn("Alice", "pw"));
}

TEST_F(QvUsersTest, CheckAnswersTheDecoderRightsOfARightPasswordOnly) {
  ASSERT_EQ(Run("add Full --access 1 --password-stdin", "f pw\n").Status, 0);
  ASSERT_EQ(Run("add Reader --access 2 --password-stdin", "r\n").Status, 0);
  ASSERT_EQ(Run("add Slot7 --access 3000000100 --password-stdin", "s7\n").Status, 0);
  ASSERT_EQ(Run("add Slot7ro --access 3000000200 --password-stdin", "s7ro\n").Status, 0);
  ASSERT_EQ(Run("add Other --access 3010000000 --password-stdin", "o\n").Status, 0);
  const std::string before = Slurp(registryPath);
  struct Case {
    std::string args;
    std::string input;
    int status;
    std::string out;
  };
  // Output is the level, a tab, the decoder rights and a newline; wrong case, an unknown user and
  // empty input all give status 1 and no output.
  const Case cases[] = {
      {"check Full --password-stdin", "f pw\n", 0, "FULL\tdecoder-full\n"},
      {"check Reader --password-stdin", "r\r\n", 0, "READ-ONLY\tdecoder-none\n"},
      {"check Slot7 --password-stdin", "s7\n", 0, "CUSTOM\tdecoder-full\n"},
      {"check Slot7ro --password-stdin", "s7ro\n", 0, "CUSTOM\tdecoder-read\n"},
      {"check Other --password-stdin", "o\n", 0, "CUSTOM\tdecoder-none\n"},
      {"check Full --password-stdin", "F PW\n", 1, ""},  // passwords keep their case
      {"check full --password-stdin", "f pw\n", 1, ""},  // so do names
      {"check Nobody --password-stdin", "x\n", 1, ""},
      {"check Full --password-stdin", "", 1, ""},
  };
  for (const auto& c : cases) {
    const TRun run = Run(c.args, c.input);
    EXPECT_EQ(run.Status, c.status) << c.args << "\n" << run.Err;
    EXPECT_EQ(run.Out, c.out) << c.args;
    // Only runs that supplied a password must print the generic log-in error.
    if (c.status == 1 && !c.input.empty()) {
      EXPECT_NE(run.Err.find("Error 2: Invalid user/password settings."), std::string::npos)
          << c.args << "\n"
          << run.Err;
    }
  }
  // check never writes the file.
  EXPECT_EQ(Slurp(registryPath), before);
}

TEST_F(QvUsersTest, HelpAndTheLooksOfAnExistingFile) {
  for (const char* help : {"--help", "add --help", "-h"}) {
    const TRun run = Run(help);
    EXPECT_EQ(run.Status, 0) << help;
    EXPECT_NE(run.Out.find("Usage: qvusers"), std::string::npos) << help;
    EXPECT_NE(run.Out.find("--password-stdin"), std::string::npos) << help;
  }
  // Help runs must not create the registry file.
  EXPECT_FALSE(fs::exists(registryPath));

  // An existing file keeps its permissions (a service may read it through
  // its group) and its other keys.
  fs::create_directories(registryPath.parent_path());
  {
    // A hand-written file holding one other setting under the settings key.
    std::ofstream out(registryPath);
    out << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Orvane Corporation\\Quovelle\\Settings]\n"
           "\"Home\"=\"/opt/qv/\"\n";
  }
  fs::permissions(registryPath,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_EQ(Run("add Alice --access 1 --password-stdin", "pw\n").Status, 0);
  // The group read bit set above must survive the rewrite.
  EXPECT_EQ(Mode(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  TRegistryFile registry(registryPath.string());
  ASSERT_TRUE(registry.Load());
  EXPECT_EQ(registry.ReadString(kSettingsKey, "Home"), std::string("/opt/qv/"));

  // A file with lines that cannot be read is not rewritten without --force.
  {
    std::ofstream out(registryPath, std::ios::app);
    // Appends a line the registry parser cannot read.
    out << "this line means nothing\n";
  }
  const std::string damaged = Slurp(registryPath);
  const TRun refused = Run("access Alice 2");
  EXPECT_EQ(refused.Status, 1);
  EXPECT_NE(refused.Err.find("--force"), std::string::npos) << refused.Err;
  EXPECT_EQ(Slurp(registryPath), damaged);
  // Reading a damaged file still works; only writing needs --force.
  EXPECT_EQ(Run("list").Status, 0);
  EXPECT_EQ(Run("access Alice 2 --force").Status, 0);
  TAccessFlags flags = 0;
  EXPECT_TRUE(LogsIn("Alice", "pw", &flags));
  // With --force the rewrite goes through, and code "2" gives afReadOnly.
  EXPECT_EQ(flags, afReadOnly);
}

}  // namespace
}  // namespace qv
