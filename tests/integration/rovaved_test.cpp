// The setup server as a real process: rovaved on a temporary store and
// runtime directory, reached through the decoder's client.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "platform/runtime_dir.h"
#include "platform/setup_client.h"
#include "platform/setup_host.h"
#include "platform/setup_service.h"
#include "rovaved_fixture.h"
#include "setup/setup_records.h"

namespace qv {
namespace {

using namespace testing_rovaved;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Calls each operation of the server once; the sets write back what was just read.
TEST_F(Rovaved, AnswersEveryOperationOfTheSetupServer) {
  Start();
  auto c = Client();
  const auto general = c->GetGeneralSetup();
  ASSERT_TRUE(general && general->IsArray());
  // The general record crosses as an array, and its element count is checked.
  EXPECT_EQ(general->Items().size(), 37u);
  TGeneralSetup g;
  ASSERT_EQ(FromVariant(*general, g), rrOk);
  // rfind with position 0 is a starts-with test: the station list begins with RIVER1,LAKE2.
  EXPECT_EQ(g.StationList.rfind("RIVER1,LAKE2", 0), 0u);
  ASSERT_TRUE(c->SetGeneralSetup(*general));
  const auto station = c->GetStationSetup("RIVER1");
  ASSERT_TRUE(station && station->IsArray());
  EXPECT_EQ(station->Items()[0].Text(), "RIVER1");
  // An unknown station gets an answer, a null variant, and not a failed call.
  const auto none = c->GetStationSetup("NOWHERE");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->IsNull());
  const auto sensor = c->GetSensorSetup("RIVER1", "WL");
  ASSERT_TRUE(sensor && sensor->IsArray());
  EXPECT_EQ(sensor->Items()[7].Type(), VT_I2) << "element types cross the wire";
  const auto decoder = c->GetDecoderSetup();
  ASSERT_TRUE(decoder && decoder->IsArray());
  EXPECT_TRUE(c->SetDecoderSetup(*decoder));
  EXPECT_TRUE(c->GetMuxSetup(0) && c->GetMuxSetup(0)->IsArray());
  const auto scheme = c->GetSensorDecodeSetup("GOESTIMED", "RIVER1", "WL");
  ASSERT_TRUE(scheme && scheme->IsArray());
  EXPECT_TRUE(c->SetSensorDecodeSetup("GOESTIMED", "RIVER1", "WL", *scheme));
  EXPECT_TRUE(c->GetDataServerSetup() && c->GetDataServerSetup()->IsArray());
  EXPECT_EQ(c->GetParameter("SetupLoad"), "OK");
  EXPECT_EQ(c->GetParameter("SATID,1A2B3C4D"), "RIVER1");
  // Unknown parameters are answered with the text ERROR, not with an empty result.
  EXPECT_EQ(c->GetParameter("No,Such"), "ERROR");
  EXPECT_TRUE(c->SetParameter("Channel,99", "GOESTimed"));
  EXPECT_EQ(c->GetParameter("Channel,99"), "GOESTimed");
  // The entry set just above is removed by section and key, after which it reads ERROR again.
  EXPECT_TRUE(c->RemoveEntry("CHANNEL", "99"));
  EXPECT_EQ(c->GetParameter("Channel,99"), "ERROR");
  EXPECT_TRUE(c->AnnounceSetupChange("{A}"));
  // The access value is two raw bytes outside printable text, checked to come back byte for byte.
  EXPECT_TRUE(c->AnnounceUser("{A}", "ANNA", std::string("\x01\xfe", 2)));
  const auto user = c->GetCurrentUser();
  ASSERT_TRUE(user);
  EXPECT_EQ(user->Name, "ANNA");
  EXPECT_EQ(user->Access, std::string("\x01\xfe", 2));
  // A record that is no record is refused, and nothing is written.
  EXPECT_FALSE(c->SetGeneralSetup(Variant("not a record")));
  // The refusal leaves its reason in LastError.
  EXPECT_FALSE(c->LastError().empty());
  // Changes were written to the store file.
  EXPECT_NE(ReadFile(dir_ / "setup.json").find("ANNA"), std::string::npos);
}

TEST_F(Rovaved, EventsReachEveryAdvisedClientWithTheirSender) {
  Start();
  auto a = Client();
  auto b = Client();
  auto announcer = Client();
  TRecordingSink sa;
  TRecordingSink sb;
  ASSERT_NE(a->Advise(&sa), 0u);
  ASSERT_NE(b->Advise(&sb), 0u);
  // A third client announces without being advised itself, and both advised clients must hear it
  // together with its sender.
  ASSERT_TRUE(announcer->AnnounceSetupChange("{ME}"));
  ASSERT_TRUE(PumpUntil([&] { return !sa.Events.empty() && !sb.Events.empty(); }));
  for (const auto* s : {&sa, &sb}) {
    ASSERT_EQ(s->Events.size(), 1u);
    EXPECT_EQ(s->Events[0].DispatchId, 1);
    ASSERT_EQ(s->Events[0].Args.size(), 1u);
    EXPECT_EQ(s->Events[0].Args[0].Text(), "{ME}");
  }
  // The operator's commands: the server names itself as the sender.
  std::string err;
  // Each case is a rovaved command run against the live server, with the event id and argument
  // count expected at the advised client.
  struct TCase {
    std::vector<std::string> command;
    int id;
    std::size_t args;
  } cases[] = {
      {{"refresh"}, 1, 1}, {{"shutdown"}, 3, 0}, {{"reset-com"}, 4, 1}, {{"user", "BOB"}, 11, 3}};
  for (const TCase& c : cases) {
    std::vector<std::string> args{kRovaved, "--runtime-dir", runtime_};
    args.insert(args.end(), c.command.begin(), c.command.end());
    sa.Events.clear();
    // Each run gets the same line on standard input and must exit 0.
    ASSERT_EQ(RunProgram(args, err, "255\n"), 0) << err;
    ASSERT_TRUE(PumpUntil([&] { return !sa.Events.empty(); })) << c.command[0];
    EXPECT_EQ(sa.Events[0].DispatchId, c.id);
    ASSERT_EQ(sa.Events[0].Args.size(), c.args);
    if (c.args > 0) {
      // Where the event has arguments, the first names the server as sender.
      EXPECT_EQ(sa.Events[0].Args[0].Text(), kSetupServerAppID);
    }
  }
  // The user command also changed the current user that clients read.
  EXPECT_EQ(a->GetCurrentUser()->Name, "BOB");
  // An unadvised client hears nothing more.
  a->Unadvise(1);
  sa.Events.clear();
  sb.Events.clear();
  ASSERT_TRUE(announcer->AnnounceSetupChange("{ME}"));
  ASSERT_TRUE(PumpUntil([&] { return !sb.Events.empty(); }));
  // One more pass of the event loop after b heard the event gives a late delivery to a a chance to
  // show up.
  QCoreApplication::processEvents();
  EXPECT_TRUE(sa.Events.empty());
}

TEST_F(Rovaved, KeptAnswersFollowEveryChangeMadeElsewhere) {
  Start();
  auto reader = Client();
  auto writer = Client();
  ASSERT_EQ(reader->GetParameter("Station:RIVER1,SiteType"), "NONE");
  // A nonzero version shows the reader keeps answers.
  const std::uint64_t before = reader->SetupVersion();
  EXPECT_NE(before, 0u);
  ASSERT_TRUE(writer->SetParameter("Station:RIVER1,SiteType", "WEIR"));
  // No event loop ran: the reader learns the version from the wire itself.
  EXPECT_EQ(reader->GetParameter("Station:RIVER1,SiteType"), "WEIR");
  // The version moved, so the reader's kept answer for SiteType was not reused.
  EXPECT_NE(reader->SetupVersion(), before);
  // Another thread gets a connection of its own for its call.
  std::optional<std::string> fromThread;
  std::uint64_t versionOnThread = 1;
  std::thread([&] {
    fromThread = reader->GetParameter("SATID,2B3C4D5E");
    versionOnThread = reader->SetupVersion();
  }).join();
  // The thread's call is answered even though it runs outside the reader's own thread.
  EXPECT_EQ(fromThread, "LAKE2");
  EXPECT_EQ(versionOnThread, 0u) << "nothing kept for another thread";
  // The reader's own thread still gets its answers after the other thread's call.
  EXPECT_EQ(reader->GetParameter("SATID,1A2B3C4D"), "RIVER1");
}

TEST_F(Rovaved, AKilledServerFailsEveryCallAtOnceAndAResetReconnects) {
  Start();
  auto c = Client();
  ASSERT_EQ(c->GetParameter("SATID,1A2B3C4D"), "RIVER1");
  const std::uint64_t version = c->SetupVersion();
  Stop(SIGKILL);
  ASSERT_TRUE(fs::exists(socket_)) << "a killed server leaves its socket";
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(c->GetParameter("SATID,1A2B3C4D")) << "nothing answered from what was kept";
  EXPECT_FALSE(c->GetStationSetup("RIVER1"));
  EXPECT_EQ(c->SetupVersion(), 0u);
  // All three checks together must take under a second, so failing does not wait for a timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  // The stale socket is replaced by the next server.
  Start();
  std::string error;
  // The client reconnects only when Connect is called again.
  ASSERT_TRUE(c->Connect(error)) << error;
  EXPECT_EQ(c->GetParameter("SATID,1A2B3C4D"), "RIVER1");
  EXPECT_NE(c->SetupVersion(), version) << "versions of two servers never meet";
}

TEST_F(Rovaved, ASecondServerIsRefusedNamingTheFirst) {
  Start();
  std::string err;
  // A second server on the same runtime directory exits with status 1 and names the first one's
  // socket and pid.
  EXPECT_EQ(RunProgram({kRovaved, "--foreground", "--store", (dir_ / "setup.json").string(),
                        "--runtime-dir", runtime_},
                       err),
            1);
  EXPECT_NE(err.find("already running on " + socket_), std::string::npos) << err;
  EXPECT_NE(err.find("pid " + std::to_string(pid_)), std::string::npos) << err;
  auto c = Client();
  EXPECT_EQ(c->GetParameter("SetupLoad"), "OK");
}

TEST_F(Rovaved, AReloadKeepsTheOldSetupWhenTheFileNoLongerLoads) {
  Start();
  auto c = Client();
  TRecordingSink sink;
  c->Advise(&sink);
  std::string text = ReadFile(dir_ / "setup.json");
  // The broken store is written before SIGHUP, so the reload must fail.
  std::ofstream(dir_ / "setup.json") << "{ broken";
  ::kill(pid_, SIGHUP);
  // A failed reload sends no event, so the test pauses for a fixed time instead of waiting on one.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(c->GetParameter("SATID,1A2B3C4D"), "RIVER1");
  EXPECT_NE(ReadFile(dir_ / "server.log").find("the setup in use is kept"), std::string::npos);
  const auto at = text.find("1A2B3C4D");
  ASSERT_NE(at, std::string::npos);
  // The eight characters of the SatID 1A2B3C4D are replaced by 99999999, a change the reload must
  // pick up.
  text.replace(at, 8, "99999999");
  std::ofstream(dir_ / "setup.json") << text;
  ::kill(pid_, SIGHUP);
  ASSERT_TRUE(PumpUntil([&] { return !sink.Events.empty(); }));
  // A reload that succeeds is announced with id 1, and the old SatID no longer resolves.
  EXPECT_EQ(sink.Events[0].DispatchId, 1);
  EXPECT_EQ(c->GetParameter("SATID,99999999"), "RIVER1");
  EXPECT_EQ(c->GetParameter("SATID,1A2B3C4D"), "ERROR");
}

TEST_F(Rovaved, EndsCleanlyOnTermAndStartsInTheBackground) {
  Start();
  Stop(SIGTERM);
  EXPECT_FALSE(fs::exists(socket_)) << "the socket is removed";
  std::string err;
  // Without --foreground the launched process returns 0 while the server keeps running; it is
  // found through the pid in the lock file.
  ASSERT_EQ(
      RunProgram({kRovaved, "--store", (dir_ / "setup.json").string(), "--runtime-dir", runtime_},
                 err),
      0)
      << err;
  auto c = Client();
  EXPECT_EQ(c->GetParameter("SetupLoad"), "OK");
  const long pid = std::stol(ReadFile(dir_ / "run" / "rovaved.lock"));
  ::kill(static_cast<pid_t>(pid), SIGTERM);
  // Waits up to 100 × 20 ms = 2 s for the server to remove its socket.
  for (int i = 0; i < 100 && fs::exists(socket_); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(fs::exists(socket_));
}

TEST_F(Rovaved, RefusesBadUsageAndABadStore) {
  std::string err;
  // Status 2 is expected for an unknown option, for user without a name and for a store that does
  // not load; status 1 for a command with no server.
  EXPECT_EQ(RunProgram({kRovaved, "--nope"}, err), 2);
  EXPECT_EQ(RunProgram({kRovaved, "user"}, err), 2);
  std::ofstream(dir_ / "bad.json") << "[]";
  EXPECT_EQ(RunProgram({kRovaved, "--foreground", "--store", (dir_ / "bad.json").string(),
                        "--runtime-dir", runtime_},
                       err),
            2);
  EXPECT_NE(err.find("cannot load the setup"), std::string::npos) << err;
  EXPECT_EQ(RunProgram({kRovaved, "--runtime-dir", runtime_, "refresh"}, err), 1);
  EXPECT_NE(err.find("no setup server is running"), std::string::npos) << err;
}

TEST_F(Rovaved, TheDecodersHostStartsTheFirstProgramThereIsDetached) {
  // With only a missing program in the list, the start fails with that reason, and connecting and
  // calling fail too.
  TSetupServerHost missing(runtime_, {(dir_ / "nowhere" / "rovaved").string()}, "");
  EXPECT_FALSE(missing.ServerRunning());
  EXPECT_FALSE(missing.StartServer());
  EXPECT_NE(missing.LastError().find("no setup server program"), std::string::npos);
  EXPECT_FALSE(missing.ConnectServer());
  EXPECT_FALSE(missing.Server().GetParameter("SetupLoad"));

  // The missing program comes first in the list, so starting succeeds only by moving on to the
  // real rovaved.
  TSetupServerHost host(runtime_, {(dir_ / "nowhere" / "rovaved").string(), kRovaved},
                        (dir_ / "setup.json").string());
  ASSERT_TRUE(host.StartServer()) << host.LastError();
  bool running = false;
  for (int i = 0; i < 100 && !running; ++i) {
    running = host.ServerRunning();
    if (!running) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(running) << ReadFile(dir_ / "run" / "rovaved.log");
  ASSERT_TRUE(host.ConnectServer()) << host.LastError();
  EXPECT_EQ(host.Server().GetParameter("SATID,1A2B3C4D"), "RIVER1");
  const long pid = std::stol(ReadFile(dir_ / "run" / "rovaved.lock"));
  // getsid equal to the pid means the server leads its own session, apart from the test's.
  EXPECT_EQ(::getsid(static_cast<pid_t>(pid)), pid) << "a session of its own";
  ::kill(static_cast<pid_t>(pid), SIGTERM);
  for (int i = 0; i < 100 && fs::exists(socket_); ++i) std::this_thread::sleep_for(20ms);
  // Poll lets the client see the closed connection before the next call.
  host.Client().Rpc().Poll();
  EXPECT_FALSE(host.Server().GetParameter("SATID,1A2B3C4D"));
}

TEST_F(Rovaved, DecodingThroughTheServerGivesTheItemsOfTheStoreInProcess) {
  fs::copy(QV_SOURCE_DIR "/samples/tables", dir_ / "tables");
  Start();
  for (const char* sub : {"wire", "local"}) {
    fs::create_directories(dir_ / sub);
    fs::copy_file(QV_SOURCE_DIR "/samples/raw/20261102.RAW", dir_ / sub / "20261102.RAW");
  }
  ::setenv("QV_RUNTIME_DIR", runtime_.c_str(), 1);
  std::string err;
  const int wire = RunProgram({kQvdecode, "--server", "--home", (dir_ / "wire").string(), "--items",
                               (dir_ / "wire" / "20261102.RAW").string()},
                              err, {}, (dir_ / "wire.txt").string());
  ::unsetenv("QV_RUNTIME_DIR");
  ASSERT_EQ(wire, 0) << err;
  ASSERT_EQ(
      RunProgram({kQvdecode, "--setup", (dir_ / "setup.json").string(), "--home",
                  (dir_ / "local").string(), "--items", (dir_ / "local" / "20261102.RAW").string()},
                 err, {}, (dir_ / "local.txt").string()),
      0)
      << err;
  // The size check keeps two empty outputs from passing as equal.
  EXPECT_GT(ReadFile(dir_ / "wire.txt").size(), 100u);
  EXPECT_EQ(ReadFile(dir_ / "wire.txt"), ReadFile(dir_ / "local.txt"));
}

TEST_F(Rovaved, QvctlGetsSetsAnnouncesAndWatches) {
  Start();
  const std::string out = (dir_ / "out.txt").string();
  std::string err;
  const std::vector<std::string> base{kQvctl, "--runtime-dir", runtime_, "setup"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = base;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  // set, then get through qvctl; an unknown key prints ERROR with status 0, while a missing key or
  // an unknown subcommand gives 2.
  ASSERT_EQ(RunProgram(with({"set", "Channel,57", "GOESTimed"}), err), 0) << err;
  ASSERT_EQ(RunProgram(with({"get", "Channel,57"}), err, {}, out), 0) << err;
  EXPECT_EQ(ReadFile(out), "GOESTimed\n");
  ASSERT_EQ(RunProgram(with({"get", "No,Such"}), err, {}, out), 0) << err;
  EXPECT_EQ(ReadFile(out), "ERROR\n");
  EXPECT_EQ(RunProgram(with({"get"}), err), 2);
  EXPECT_EQ(RunProgram(with({"frob"}), err), 2);

  const std::string watched = (dir_ / "watched.txt").string();
  // The watch runs in a child that is not waited for until the server stops, since it keeps
  // running while the server does.
  const pid_t watcher = ::fork();
  if (watcher == 0) {
    std::freopen(watched.c_str(), "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    const auto args = with({"watch"});
    ::execl(kQvctl.c_str(), kQvctl.c_str(), args[1].c_str(), args[2].c_str(), "setup", "watch",
            nullptr);
    std::_Exit(127);
  }
  auto c = Client();
  // The watcher has advised once an announcement reaches it.
  for (int i = 0; i < 100 && ReadFile(watched).empty(); ++i) {
    // Announcements are repeated, 50 ms apart and up to 100 times, until the watcher has written
    // one.
    ASSERT_EQ(RunProgram(with({"announce", "{Q}"}), err), 0) << err;
    std::this_thread::sleep_for(50ms);
  }
  Stop(SIGTERM);
  int status = 0;
  ::waitpid(watcher, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "the watch ends with the server";
  // The watcher's first line starts with the event id and the sender, separated by a tab.
  EXPECT_EQ(ReadFile(watched).substr(0, 5), "1\t{Q}");
  // With the server stopped, get ends with status 1.
  EXPECT_EQ(RunProgram(with({"get", "SetupLoad"}), err), 1);
  EXPECT_NE(err.find("no setup server is running"), std::string::npos) << err;
}

}  // namespace
}  // namespace qv
