/*
 * Tests TSetupConnection against fakes for the host, the setup server, the driver and window, the
 * status sink, the clock and the pump. TFakeHost decides whether the server runs, can be started
 * and takes a connection, and that decision sets TEventServer::Connected, which gates every server
 * call. TFakeTarget turns each driver and window call into a string, so tests can compare the
 * exact order of calls. SetUp scripts the server's parameters and setup values, and Connect()
 * brings the connection to the started, connected and advised state before a test looks at
 * anything.
 */
#include "core/setup_connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fakes/clock_pump.h"
#include "fakes/recording_status_sink.h"
#include "fakes/scripted_setup_server.h"

namespace qv {
namespace {

// A setup server that keeps advised sinks and fails every call while the
// host has no connection.
struct TEventServer : TScriptedSetupServer {
  TSetupEventSinks Sinks;
  bool Connected = false;
  std::vector<std::string> Announced;
  // A cookie of 0 is returned while disconnected, which is why ConnectEventSink fails after
  // Disconnect() in the last test.
  std::uint32_t Advise(ISetupEventSink* sink) override {
    return Connected ? Sinks.Advise(sink) : 0;
  }
  bool Unadvise(std::uint32_t cookie) override { return Sinks.Unadvise(cookie); }
  // Fires seRefresh synchronously with the announcer's id as its only argument, so the
  // connection's own sink hears its announcement before this returns; the SetupEdited test relies
  // on that.
  bool AnnounceSetupChange(const std::string& appId) override {
    if (!Connected) return false;
    Announced.push_back(appId);
    Sinks.Fire({seRefresh, {Variant(appId)}});
    return true;
  }
  // Answers nothing while disconnected, so a test can read a parameter to prove the connection was
  // really dropped.
  std::optional<std::string> GetParameter(const std::string& key) override {
    if (!Connected) return std::nullopt;
    return TScriptedSetupServer::GetParameter(key);
  }
};

struct TFakeHost : ISetupServerHost {
  TEventServer server;
  bool running = true;
  bool startable = true;
  // The count of looks is shared across the whole start attempt; 2 means the third look after a
  // start sees the server.
  int appearsAfterChecks = -1;  // after a start: running at that check (-1 never)
  int checks = 0;
  int starts = 0;
  bool connectable = true;
  bool ServerRunning() override {
    // Looks are only counted once a start has happened, so the look made before starting never
    // uses up a check. With appearsAfterChecks 2, checks 0 and 1 return false and check 2 returns
    // true.
    if (starts > 0 && appearsAfterChecks >= 0 && checks++ >= appearsAfterChecks) running = true;
    return running;
  }
  bool StartServer() override {
    if (!startable) return false;
    ++starts;
    return true;
  }
  bool ConnectServer() override {
    // Succeeds only when the server runs and accepts connections; the result is also written into
    // the fake server so its calls start or stop failing.
    server.Connected = running && connectable;
    return server.Connected;
  }
  void DisconnectServer() override { server.Connected = false; }
  ISetupServer& Server() override { return server; }
};

// Records what the connection asks of the driver and the window, in order.
struct TFakeTarget : ISetupRefreshTarget, ISetupCommandsView {
  std::vector<std::string> log;
  TProcessSetup setup;
  // When true, RefreshParams reports kWaitingForFileMessage before it retrieves anything.
  bool reading = false;
  bool FileBeingRead() const override { return reading; }
  void SetAutoIntervalEnabled(bool on) override { log.push_back(on ? "auto on" : "auto off"); }
  void SetDecodeInterval(std::int64_t ms) override {
    log.push_back("interval " + std::to_string(ms));
  }
  void ClearRatingTables() override { log.push_back("clear tables"); }
  TProcessSetup& ProcessSetup() override { return setup; }
  void ShowDecodeAll(bool on) override { log.push_back(on ? "decode all on" : "decode all off"); }
  void StartSchedule() override { log.push_back("schedule"); }
  void SetIdleHandlerInstalled(bool on) override { log.push_back(on ? "idle on" : "idle off"); }
  void RestoreNormalWindow() override { log.push_back("normal window"); }
  void MarkExitConfirmed() override { log.push_back("exit confirmed"); }
  void RequestClose() override { log.push_back("close"); }
  void UserChanged(const std::string& sender, const std::string& user,
                   const std::string& access) override {
    log.push_back("user " + sender + " " + user + " " + access);
  }
  void SetSetupCommandsEnabled(bool on) override {
    log.push_back(on ? "commands on" : "commands off");
  }
  void ParamsRefreshed() override { log.push_back("refreshed"); }
};

// The identity the connection is built with; events whose first argument equals it are ignored
// apart from recording the sender.
const std::string kMe = "{ME}";

class SetupConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TEventServer& s = host.server;
    // "OK" lets a refresh load; the timeout test swaps it for "BUSY".
    s.Parameters["SetupLoad"] = "OK";
    TGeneralSetup g = DefaultGeneralSetup({"/x/", 1});
    g.DecodeAll = true;
    s.General = ToVariant(g);
    s.Mux = ToVariant(DefaultMuxSetup({"/x/", 1}));
    TDecoderSetup d = DefaultDecoderSetup({"/x/", 1});
    // The driver receives this value times 1000 (600 becomes "interval 600000"), while the process
    // setup keeps 600.
    d.DecodeInterval = 600;
    s.Decoder = ToVariant(d);
    s.DataServer = ToVariant(DefaultDataServerSetup({"/x/", 1}));
  }
  // Started and connected with its sink, as after a good start-up.
  void Connect() {
    ASSERT_TRUE(connection.EnsureSetupServer(true));
    ASSERT_TRUE(connection.ConnectSetupServer());
    ASSERT_TRUE(connection.ConnectEventSink());
    // Cleared so that tests see only the calls that follow the start-up.
    target.log.clear();
  }

  TFakeHost host;
  TFakeTarget target;
  TRecordingStatusSink status;
  FakeClock clock;
  TClockPump pump{clock};
  // The same fake serves as both the refresh target and the commands view, so both kinds of call
  // land in one log.
  TSetupConnection connection{kMe, host, target, target, status, clock, pump, "/home/qv/"};
};

// Each case gets a fresh host and pump, so starts and waits are counted per case. Eleven waits is
// the cap: "never appears" stops after eleven looks, as does "appears at the last look" with
// appearsAfter 10. A server that is already running, or that is not asked or not able to start,
// costs no wait.
TEST_F(SetupConnectionTest, EnsureSetupServerStartsAndLooksOnceASecondAtMostElevenTimes) {
  struct TCase {
    const char* name;
    bool running, startable, start;
    int appearsAfter;
    bool expected;
    int starts, waits;
  } cases[] = {
      {"running", true, true, true, -1, true, 0, 0},
      {"missing, no start asked", false, true, false, -1, false, 0, 0},
      {"missing, no program", false, false, true, -1, false, 0, 0},
      {"appears at the third look", false, true, true, 2, true, 1, 3},
      {"appears at the last look", false, true, true, 10, true, 1, 11},
      {"never appears", false, true, true, -1, false, 1, 11},
  };
  for (const TCase& c : cases) {
    TFakeHost h;
    h.running = c.running;
    h.startable = c.startable;
    h.appearsAfterChecks = c.appearsAfter;
    TClockPump p{clock};
    TSetupConnection conn{kMe, h, target, target, status, clock, p, "/home/qv/"};
    EXPECT_EQ(conn.EnsureSetupServer(c.start), c.expected) << c.name;
    EXPECT_EQ(h.starts, c.starts) << c.name;
    EXPECT_EQ(p.waits, c.waits) << c.name;
  }
}

TEST_F(SetupConnectionTest, RefreshParamsRunsItsStepsInOrder) {
  Connect();
  target.reading = true;
  // With a file being read, the status first says it waits for the file and then says it
  // retrieves; the log shows the whole refresh sequence ending in "refreshed".
  ASSERT_TRUE(connection.RefreshParams());
  EXPECT_EQ(target.log,
            (std::vector<std::string>{"auto off", "clear tables", "interval 600000",
                                      "decode all on", "schedule", "idle on", "refreshed"}));
  EXPECT_EQ(status.Messages,
            (std::vector<std::string>{kWaitingForFileMessage, kRetrievingMessage}));
  EXPECT_EQ(target.setup.Decoder.DecodeInterval, 600);
}

TEST_F(SetupConnectionTest, ARefreshThatCannotLoadStopsAutomaticDecoding) {
  Connect();
  host.server.Parameters["SetupLoad"] = "BUSY";
  // The fake time that passes proves the refresh waited the full kSetupReadyTimeoutMs for "OK"
  // before giving up.
  const std::int64_t started = clock.MonotonicMs();
  EXPECT_FALSE(connection.RefreshParams());
  EXPECT_GE(clock.MonotonicMs() - started, kSetupReadyTimeoutMs);
  // A refresh that fails never sets the interval or schedules; it restores the normal window and
  // removes the idle handler instead.
  EXPECT_EQ(target.log,
            (std::vector<std::string>{"auto off", "clear tables", "normal window", "idle off"}));
  EXPECT_EQ(status.Messages.back(), kRefreshFailedMessage);
  // Not connected at all: the same, at once.
  host.server.Parameters["SetupLoad"] = "OK";
  // With the server disconnected, GetParameter yields nothing, and the refresh fails without the
  // wait.
  host.server.Connected = false;
  status.Messages.clear();
  EXPECT_FALSE(connection.RefreshParams());
  EXPECT_EQ(status.Messages.back(), kRefreshFailedMessage);
}

// Cases share one connection and run in order, so LastSender carries over. seShutdown has no
// arguments and leaves "{B}", and the unknown dispatch id 7 neither acts nor changes the sender.
TEST_F(SetupConnectionTest, EventsReactAndRememberTheirSender) {
  Connect();
  struct TCase {
    TSetupEvent event;
    std::vector<std::string> log;
    std::vector<std::string> messages;
    std::string sender;
  } cases[] = {
      {{seRefresh, {Variant(kMe)}}, {}, {}, kMe},
      {{seRefresh2, {Variant(kMe)}}, {}, {}, kMe},
      {{seRefresh, {Variant("{OTHER}")}},
       {"auto off", "clear tables", "interval 600000", "decode all on", "schedule", "idle on",
        "refreshed"},
       {kRefreshReceivedMessage, kRetrievingMessage},
       "{OTHER}"},
      {{seRefresh2, {Variant("{B}")}},
       {"auto off", "clear tables", "interval 600000", "decode all on", "schedule", "idle on",
        "refreshed"},
       {kRefreshReceivedMessage, kRetrievingMessage},
       "{B}"},
      {{seShutdown, {}},
       {"auto off", "commands off", "exit confirmed", "close"},
       {kShutdownReceivedMessage},
       "{B}"},  // no sender: the last one stays
      {{seResetLinks, {Variant(kMe)}}, {}, {}, kMe},
      {{seResetLinks, {Variant("{C}")}}, {"commands on"}, {}, "{C}"},
      {{seUserChange, {Variant("{D}"), Variant("ANNA"), Variant("xyz")}},
       {"user {D} ANNA xyz"},
       {},
       "{D}"},
      {{7, {Variant("{E}")}}, {}, {}, "{D}"},
  };
  // Only the two refresh events from other senders read "SetupLoad", which gives the count of 2
  // after the loop; resets and user changes reload nothing.
  for (const TCase& c : cases) {
    target.log.clear();
    status.Messages.clear();
    host.server.Sinks.Fire(c.event);
    EXPECT_EQ(target.log, c.log) << "event " << c.event.DispatchId;
    EXPECT_EQ(status.Messages, c.messages) << "event " << c.event.DispatchId;
    EXPECT_EQ(connection.LastSender(), c.sender) << "event " << c.event.DispatchId;
  }
  // Reset COM reloads nothing.
  EXPECT_EQ(std::count(host.server.Asked.begin(), host.server.Asked.end(), "SetupLoad"), 2);
}

TEST_F(SetupConnectionTest, ResetComReconnectsOrReportsAndDisablesTheCommands) {
  Connect();
  // Reset by event: the sink that delivers it is replaced, and the new
  // one hears the next event.
  host.server.Sinks.Fire({seResetLinks, {Variant("{X}")}});
  // A sink count of 1 shows that the old sink was unadvised before its replacement was advised.
  EXPECT_EQ(target.log, std::vector<std::string>{"commands on"});
  EXPECT_EQ(host.server.Sinks.Count(), 1u);
  EXPECT_TRUE(connection.SinkConnected());
  target.log.clear();
  host.server.Sinks.Fire({seUserChange, {Variant("{X}"), Variant("BOB"), Variant("")}});
  EXPECT_EQ(target.log, std::vector<std::string>{"user {X} BOB "});

  // The server is gone and cannot be started: fails within the start attempt.
  host.running = false;
  // Nothing can be started, so ResetCom fails without a single pump wait.
  host.startable = false;
  target.log.clear();
  const int waits = pump.waits;
  EXPECT_FALSE(connection.ResetCom());
  EXPECT_EQ(pump.waits, waits);
  EXPECT_EQ(status.Messages.back(), kResetComFailedMessage);
  EXPECT_EQ(target.log, std::vector<std::string>{"commands off"});
  EXPECT_FALSE(connection.SinkConnected());
  EXPECT_FALSE(host.server.Connected);
  EXPECT_FALSE(host.server.GetParameter("SATID,1"));
  // A server that runs but does not take the connection fails the same way.
  host.running = true;
  host.connectable = false;
  EXPECT_FALSE(connection.ResetCom());
  EXPECT_EQ(status.Messages.back(), kResetComFailedMessage);
  host.connectable = true;
  EXPECT_TRUE(connection.ResetCom());
}

TEST_F(SetupConnectionTest, EditedSetupRefreshesThenAnnouncesAndIgnoresItsOwnEvent) {
  Connect();
  EXPECT_TRUE(connection.SetupEdited());
  EXPECT_EQ(host.server.Announced, std::vector<std::string>{kMe});
  // One refresh only: the announcement's event names this program.
  EXPECT_EQ(std::count(target.log.begin(), target.log.end(), "schedule"), 1);
  EXPECT_EQ(std::count(status.Messages.begin(), status.Messages.end(), kRefreshReceivedMessage), 0);
  EXPECT_EQ(connection.LastSender(), kMe);
}

TEST_F(SetupConnectionTest, DisconnectTakesTheSinkBack) {
  Connect();
  connection.Disconnect();
  EXPECT_EQ(host.server.Sinks.Count(), 0u);
  EXPECT_FALSE(host.server.Connected);
  EXPECT_FALSE(connection.SinkConnected());
  // Advise returns 0 while disconnected, so no sink can be advised.
  EXPECT_FALSE(connection.ConnectEventSink()) << "no sink without a connection";
}

}  // namespace
}  // namespace qv
