// qvreport and qvtune with --server: their setup read from, and qvtune's
// saved scheme written to, a running rovaved instead of a store file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "rovaved_fixture.h"
#include "setup/setup_records.h"

namespace qv {
namespace {

using namespace testing_rovaved;

const std::string kQvreport = QV_BINARY_DIR "/apps/qvreport/qvreport";
const std::string kQvtune = QV_BINARY_DIR "/apps/qvtune/qvtune";

class ServerTools : public Rovaved {
 protected:
  // Runs a tool with the test's runtime directory and an empty registry.
  int Run(std::vector<std::string> args, std::string& err, std::string& out) {
    ::setenv("QV_RUNTIME_DIR", runtime_.c_str(), 1);
    ::setenv("QV_REGISTRY", (dir_ / "registry.reg").c_str(), 1);
    const fs::path outFile = dir_ / "tool.out";
    const int rc = RunProgram(args, err, {}, outFile.string());
    ::unsetenv("QV_RUNTIME_DIR");
    ::unsetenv("QV_REGISTRY");
    out = ReadFile(outFile);
    return rc;
  }
};

TEST_F(ServerTools, QvreportReadsTheStationsSatIDFromTheServer) {
  std::string err, out;
  const std::string dcp = QV_SOURCE_DIR "/tests/fixtures/dcp/20261101.txt";
  // No server: the tool says so.
  EXPECT_EQ(Run({kQvreport, "summary", dcp, "--station", "LAKE2", "--server"}, err, out), 2);
  EXPECT_NE(err.find("no setup server"), std::string::npos) << err;

  Start();
  // A SatID that only the server knows.
  auto c = Client();
  ASSERT_TRUE(c->SetParameter("Station:LAKE2,SatID", "1A2B3C4D"));
  ASSERT_EQ(Run({kQvreport, "summary", dcp, "--station", "LAKE2", "--server"}, err, out), 0) << err;
  EXPECT_NE(out.find("Satellite ID: 1A2B3C4D\nTotal Messages: 3\n"), std::string::npos) << out;
  EXPECT_EQ(Run({kQvreport, "summary", dcp, "--station", "LAKE2", "--server", "--setup",
                 (dir_ / "setup.json").string()},
                err, out),
            2);
}

TEST_F(ServerTools, QvtuneDecodesAndSavesThroughTheServer) {
  Start();
  auto c = Client();
  c->SetKeepAnswers(false);
  const std::string framed = QV_SOURCE_DIR "/samples/framed/202611010600.txt";
  std::string err, out;
  ASSERT_EQ(Run({kQvtune, "decode", framed, "--station", "LAKE2", "--sensor", "WL", "--server"},
                err, out),
            0)
      << err;
  EXPECT_NE(out.find("1\t1.236\t11/01/2026 06:00:00\t1"), std::string::npos) << out;

  ASSERT_EQ(Run({kQvtune, "save", framed, "--station", "LAKE2", "--sensor", "WL", "--scheme",
                 "{\"AMOUNT\": 3}", "--server"},
                err, out),
            0)
      << err;
  EXPECT_NE(out.find("to the setup server on " + socket_), std::string::npos) << out;
  TSensorDecodeSetup scheme;
  const auto v = c->GetSensorDecodeSetup("GOESTIMED", "LAKE2", "WL");
  ASSERT_TRUE(v);
  ASSERT_EQ(FromVariant(*v, scheme), rrOk);
  EXPECT_EQ(scheme.AMOUNT, 3);
  // The server kept it in its store.
  EXPECT_NE(ReadFile(dir_ / "setup.json").find("\"AMOUNT\": 3"), std::string::npos);
}

}  // namespace
}  // namespace qv
