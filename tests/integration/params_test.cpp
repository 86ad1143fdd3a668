// The operators' command-line edits of the decoder's parameters and
// channels, against a real rovaved: what the server holds afterwards and
// the announcement that other programs receive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rovaved_fixture.h"
#include "setup/setup_load.h"
#include "setup/setup_records.h"

namespace qv {
namespace {

using namespace testing_rovaved;

// Adds to the server fixture a way to run qvctl against this test's server, and readers that turn
// the server's decoder and general records into structs.
class QvctlParams : public Rovaved {
 protected:
  // Runs qvctl on the test's server; its standard output into `out`.
  int Qvctl(std::vector<std::string> args, std::string& err, std::string* out = nullptr) {
    // qvctl is pointed at the runtime directory the fixture created, which is where the running
    // server's socket lives.
    args.insert(args.begin(), {kQvctl, "--runtime-dir", runtime_});
    const fs::path outFile = dir_ / "qvctl.out";
    const int rc = RunProgram(args, err, {}, outFile.string());
    // Standard output always goes to the same file, truncated by each run; it is read back only
    // when the caller asks for it.
    if (out != nullptr) *out = ReadFile(outFile);
    return rc;
  }
  // A failed read or conversion is a non-fatal expectation, so the test goes on with a default
  // record and reports each field that then mismatches.
  TDecoderSetup Decoder(TSetupClient& c) {
    TDecoderSetup d;
    const auto v = c.GetDecoderSetup();
    EXPECT_TRUE(v && FromVariant(*v, d) == rrOk);
    return d;
  }
  TGeneralSetup General(TSetupClient& c) {
    TGeneralSetup g;
    const auto v = c.GetGeneralSetup();
    EXPECT_TRUE(v && FromVariant(*v, g) == rrOk);
    return g;
  }
};

TEST_F(QvctlParams, SetWritesWhatItWasGivenAndAnnouncesIt) {
  Start();
  auto watcher = Client();
  // Kept answers are off, so each read below goes to the server and sees what the separate qvctl
  // process wrote.
  watcher->SetKeepAnswers(false);
  TRecordingSink sink;
  // A nonzero cookie means the sink is advised; it records events only while the event loop is
  // pumped.
  ASSERT_NE(watcher->Advise(&sink), 0u);

  const std::string tables = (dir_ / "tables").string();
  std::string err;
  // Every field goes in one set; --create-dirs allows the tables directory, which does not exist
  // yet, to be created.
  ASSERT_EQ(Qvctl({"params",
                   "set",
                   "--create-dirs",
                   "DecodeInterval",
                   "00:20:00",
                   "BaseTime",
                   "00:05:00",
                   "TablePath",
                   tables,
                   "CustomGMTOffset",
                   "yes",
                   "GMTOffset",
                   "-3",
                   "ClientList",
                   "logger",
                   "SaveItems",
                   "no",
                   "AutoDecodePath",
                   (dir_ / "raw").string() + "/",
                   "AutoDecodeFile",
                   "*.DAT"},
                  err),
            0)
      << err;
  EXPECT_TRUE(fs::is_directory(tables));

  const TDecoderSetup d = Decoder(*watcher);
  // Times are held in seconds: 00:20:00 is 20 × 60 = 1200, and 00:05:00 below is 300.
  EXPECT_EQ(d.DecodeInterval, 1200);
  EXPECT_EQ(d.BaseTime, 300);
  EXPECT_EQ(d.ClientList, "logger");
  EXPECT_FALSE(d.SaveItems);
  // The path and the file pattern come back joined, as .../raw/ followed by *.DAT.
  EXPECT_EQ(d.AutoDecodePath, (dir_ / "raw").string() + "/*.DAT");
  const TGeneralSetup g = General(*watcher);
  // A trailing slash is added to the table path, which was given without one.
  EXPECT_EQ(g.TablePath, tables + "/");
  EXPECT_TRUE(g.CustomGMTOffset);
  EXPECT_FALSE(g.DecodeToLocalTime);
  EXPECT_EQ(g.GMTOffset, -3);
  // The elements of the other programs travel back unchanged.
  EXPECT_EQ(g.StationList.rfind("RIVER1,LAKE2", 0), 0u);
  // The channels were written back as they were.
  EXPECT_EQ(watcher->GetParameter("-CHANNEL,*"), "57,101");

  // Events arrive through the Qt event loop, so they are only seen after pumping, for at most five
  // seconds.
  ASSERT_TRUE(PumpUntil([&] { return !sink.Events.empty(); }));
  EXPECT_EQ(sink.Events[0].DispatchId, seRefresh);
  ASSERT_EQ(sink.Events[0].Args.size(), 1u);
  EXPECT_EQ(sink.Events[0].Args[0].Text(), "{qvctl}");

  // show prints what was set, as the dialog would show it.
  std::string out;
  ASSERT_EQ(Qvctl({"params", "show"}, err, &out), 0) << err;
  // Each expected line is searched for on its own, so the order of show's output and any other
  // fields do not matter.
  for (const std::string& line : std::vector<std::string>{
           "DecodeInterval\t00:20:00\n", "BaseTime\t00:05:00\n", "GMTOffset\t-3\n",
           "CustomGMTOffset\tyes\n", "AutoDecodeFile\t*.DAT\n", "TablePath\t" + tables + "/\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
  }
}

TEST_F(QvctlParams, RefusedValuesLeaveTheServerAsItWas) {
  Start();
  auto c = Client();
  c->SetKeepAnswers(false);
  // Both records are taken before any attempt and compared whole after each one, so a partial
  // write by any refused case fails at that case.
  const auto decoderBefore = c->GetDecoderSetup();
  const auto generalBefore = c->GetGeneralSetup();
  ASSERT_TRUE(decoderBefore && generalBefore);
  const std::string missing = (dir_ / "missing").string();
  // Each case gives the arguments after params set, the expected exit status and a fragment that
  // standard error must contain.
  const struct {
    std::vector<std::string> args;
    int rc;
    std::string message;
  } cases[] = {
      {{"DecodeInterval", "00:00:00"}, 1, "Invalid Auto Interval value"},
      {{"CustomGMTOffset", "yes", "GMTOffset", "east"}, 1, "Error 512: Invalid GMT Offset value"},
      {{"TablePath", missing}, 1, missing + "/ does not exist.  Do you wish to create it?"},
      {{"AutoDecodePath", "raw," + dir_.string() + "/"}, 1, "Invalid Auto Decode Path"},
      {{"GMTOffset", "2"}, 2, "GMTOffset is used only with CustomGMTOffset yes"},
      {{"DecodeInterval", "1:00"}, 2, "DecodeInterval needs HH:MM:SS"},
      {{"QualityFile", "x"}, 2, "unknown field QualityFile"},
      {{"SaveItems"}, 2, "params set needs FIELD VALUE pairs"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.message);
    std::vector<std::string> args = {"params", "set"};
    args.insert(args.end(), k.args.begin(), k.args.end());
    std::string err;
    EXPECT_EQ(Qvctl(args, err), k.rc);
    EXPECT_NE(err.find(k.message), std::string::npos) << err;
    EXPECT_TRUE(IdenticalVariants(*c->GetDecoderSetup(), *decoderBefore));
    EXPECT_TRUE(IdenticalVariants(*c->GetGeneralSetup(), *generalBefore));
  }
  // The refused TablePath case, having no --create-dirs, must not have created the directory.
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(QvctlParams, ChannelEditsReachTheServer) {
  Start();
  auto c = Client();
  c->SetKeepAnswers(false);
  TRecordingSink sink;
  ASSERT_NE(c->Advise(&sink), 0u);
  std::string err, out;

  // Channel 7 and the name argos are stored as 007 and ARGOS.
  ASSERT_EQ(Qvctl({"channels", "add", "7", "argos"}, err), 0) << err;
  EXPECT_EQ(c->GetParameter("Channel,007"), "ARGOS");
  // 007 is refused as a duplicate of the 7 added above, so numbers are compared after padding.
  EXPECT_EQ(Qvctl({"channels", "add", "007"}, err), 1);
  EXPECT_NE(err.find("Duplicate channel number. Click update to change settings"),
            std::string::npos);
  ASSERT_EQ(Qvctl({"channels", "add", "150"}, err), 0) << err;
  EXPECT_EQ(c->GetParameter("Channel,150"), "GOESRandom");
  ASSERT_EQ(Qvctl({"channels", "update", "101", "INTLRandom"}, err), 0) << err;
  EXPECT_EQ(c->GetParameter("Channel,101"), "INTLRandom");
  ASSERT_EQ(Qvctl({"channels", "delete", "57"}, err), 0) << err;
  EXPECT_EQ(c->GetParameter("Channel,57"), kNoParameter);
  EXPECT_EQ(Qvctl({"channels", "delete", "57"}, err), 1);
  EXPECT_NE(err.find("the channel 57 is not configured"), std::string::npos);
  // Morse is refused with status 2, and the list below still shows INTLRandom for 101.
  EXPECT_EQ(Qvctl({"channels", "update", "101", "Morse"}, err), 2);

  ASSERT_EQ(Qvctl({"channels", "list"}, err, &out), 0) << err;
  // 101 was already there; 007 and 150 follow in the order they were added, and the deleted 57 is
  // gone.
  EXPECT_EQ(out, "101\tINTLRandom\n007\tARGOS\n150\tGOESRandom\n");
  // Every change that went through was announced, as qvctl's.
  ASSERT_TRUE(PumpUntil([&] { return sink.Events.size() >= 4; }));
  for (const TSetupEvent& e : sink.Events) {
    EXPECT_EQ(e.DispatchId, seRefresh);
    EXPECT_EQ(e.Args.at(0).Text(), "{qvctl}");
  }
}

// Start is never called here, so no socket exists in the runtime directory.
TEST_F(QvctlParams, WithoutAServerItSaysSo) {
  std::string err;
  EXPECT_EQ(Qvctl({"params", "show"}, err), 1);
  EXPECT_NE(err.find("no setup server is running"), std::string::npos) << err;
  EXPECT_EQ(Qvctl({"channels", "list"}, err), 1);
}

}  // namespace
}  // namespace qv
