// qvtune end to end: the built program on a copy of the sample setup, a
// framed raw file and a temporary registry file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "base/clock.h"
#include "platform/registry_file.h"
#include "raw_fixture.h"
#include "setup/setup_store.h"
#include "users/account_admin.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::Frame;

// Reads a whole file as bytes into a string.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct TRun {
  // Stays -1 when the program did not exit normally.
  int Status = -1;
  std::string Out;
  std::string Err;
};

class QvTuneTest : public testing::Test {
 protected:
  test::TTempDir dir;
  std::string setup;
  std::string raw;
  std::string registry;

  QvTuneTest() {
    // The setup is a copy of the sample, so the save tests can write it without touching the
    // sample.
    setup = dir.Write("setup.json",
                      Slurp(fs::path(QV_FIXTURES_DIR) / ".." / ".." / "samples" / "setup.json"));
    // LAKE2: "B1", four values of three characters, the temperature.
    raw = dir.Write("202611010600.txt", Frame("2B3C4D5E", "0106", "B1@SS@SR@SQ@SP@CT ") +
                                            Frame("1A2B3C4D", "0106", ":WL 1.5 :VB 13.1 "));
    // Only a path here. No accounts exist until AddUser is called, which lets the save test first
    // run with security off.
    registry = dir.Path() + "/registry.reg";
  }

  // Runs the built program through the shell. QV_REGISTRY points it at the temporary registry, and
  // --setup with the copied setup is always added. Stdin comes from a file written from input,
  // while stdout and stderr go to files read back. args is pasted in as is, so callers quote paths
  // and JSON themselves.
  TRun Run(const std::string& args, const std::string& input = "") {
    const std::string in = dir.Write("stdin", input);
    const std::string command = "QV_REGISTRY='" + registry +
                                "' '" QV_BINARY_DIR "/apps/qvtune/qvtune' " + args + " --setup '" +
                                setup + "' <'" + in + "' >'" + dir.Path() + "/out' 2>'" +
                                dir.Path() + "/err'";
    const int raw = std::system(command.c_str());
    TRun run;
    // WIFEXITED and WEXITSTATUS take the exit code out of the wait status std::system returns.
    run.Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.Out = Slurp(dir.Path() + "/out");
    run.Err = Slurp(dir.Path() + "/err");
    return run;
  }

  // LAKE2.WL's stored AMOUNT, read back from the file.
  int StoredAmount() {
    FakeClock clock;
    std::string error;
    auto store = TSetupStore::Open(setup, clock, error);
    EXPECT_TRUE(store) << error;
    TSensorDecodeSetup s;
    EXPECT_EQ(FromVariant(*store->GetSensorDecodeSetup("GOESTIMED", "LAKE2", "WL"), s), rrOk);
    return s.AMOUNT;
  }

  void AddUser(const std::string& name, const std::string& code) {
    // Loads the registry and adds an account with password pw, the one the save test sends on
    // stdin; Add returns empty text on success.
    TRegistryFile file(registry);
    ASSERT_TRUE(file.Load());
    TAccountAdmin admin(file);
    ASSERT_EQ(admin.Add(name, "pw", code), "");
  }
};

TEST_F(QvTuneTest, FindAndDecodeOnlyRead) {
  const std::string before = Slurp(setup);
  TRun run = Run("find '" + raw + "' --station LAKE2");
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(run.Out.find("0\t11/01/2026 06:00:00\t18\t2B3C4D5E"), std::string::npos) << run.Out;
  run = Run("decode '" + raw + "' --station LAKE2 --sensor WL");
  ASSERT_EQ(run.Status, 0) << run.Err;
  // Rows give index, value, time and position; values step back 15 minutes each, from 06:00 to
  // 05:15 for the fourth.
  EXPECT_NE(run.Out.find("1\t1.235\t11/01/2026 06:00:00\t1"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("4\t1.232\t11/01/2026 05:15:00\t10"), std::string::npos) << run.Out;
  // --type and --scheme override the stored scheme for this run only, which the unchanged setup
  // file checked below confirms.
  run = Run("decode '" + raw + "' --station RIVER1 --sensor WL --type 1 --scheme '{\"AMOUNT\":1}'");
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(run.Out.find(":WL\t1.500\t"), std::string::npos) << run.Out;
  EXPECT_EQ(Slurp(setup), before);
}

// Usage mistakes exit with 2 and failed work with 1, each with its message on stderr.
TEST_F(QvTuneTest, BadUsageAndBadInputAreRefused) {
  struct TCase {
    std::string args;
    int status;
    std::string text;
  } cases[] = {
      {"decode '" + raw + "' --station LAKE2", 2, "decode needs one of"},
      {"find '" + raw + "' --station NOPE", 1, "No Satellite ID configured for NOPE."},
      {"find '" + dir.Write("report.txt", "") + "' --satid 2B3C4D5E", 1,
       "Filename does not contain date time format - yyyymmddhhmm."},
      {"decode '" + raw + "' --station LAKE2 --sensor WL --scheme '{\"AMOUNT\": -1}'", 1,
       "the field Amount cannot hold -1"},
      {"decode '" + raw + "' --station LAKE2 --sensor WL --at 5000", 1, "No more data"},
      {"frobnicate x", 2, "unknown command"},
  };
  for (const auto& c : cases) {
    const TRun run = Run(c.args);
    EXPECT_EQ(run.Status, c.status) << c.args << "\n" << run.Err;
    EXPECT_NE(run.Err.find(c.text), std::string::npos) << c.args << "\n" << run.Err;
  }
}

TEST_F(QvTuneTest, SaveChecksRightsAndWritesTheDecodedScheme) {
  // No accounts: security is off.
  TRun run = Run("save '" + raw + "' --station LAKE2 --sensor WL --scheme '{\"AMOUNT\": 3}'");
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(StoredAmount(), 3);

  // Decoder rights without the right to write decoding parameters.
  AddUser("carol", "3000000100");
  const std::string before = Slurp(setup);
  run = Run("save '" + raw + "' --station LAKE2 --sensor WL --scheme '{\"AMOUNT\": 2}'" +
                " --user carol --password-stdin",
            "pw\n");
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Err.find("Error 1: User does not have correct priviledges to perform action."),
            std::string::npos)
      << run.Err;
  EXPECT_EQ(Slurp(setup), before);  // nothing written, not even the log-in

  run = Run("save '" + raw + "' --station LAKE2 --sensor WL --user carol --password-stdin",
            "wrong\n");
  EXPECT_EQ(run.Status, 1);
  // A wrong password gives error 2 instead of the rights error.
  EXPECT_NE(run.Err.find("Error 2"), std::string::npos) << run.Err;

  AddUser("dave", "3010000100");
  // dave's code carries the right to write decoding parameters, so his save goes through.
  run = Run("save '" + raw + "' --station LAKE2 --sensor WL --scheme '{\"AMOUNT\": 2}'" +
                " --user dave --password-stdin",
            "pw\n");
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(StoredAmount(), 2);
}

}  // namespace
}  // namespace qv
