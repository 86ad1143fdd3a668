// The OPC server on a real socket: a server with its own event loop, and
// clients that are plain sockets (one of them never reads).
#include "platform/opc_endpoint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/json_rpc.h"
#include "fakes/rpc_harness.h"
#include "items/database.h"
#include "platform/runtime_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace opc;

// Runs the OPC endpoint on a server with its own event loop, listening on a socket path in a test
// runtime directory, with plain line-based socket clients. TParts holds the fake clock, database
// and endpoint; it is built on the server thread from the setup callback, and every later touch
// goes through server_->OnThread. Call sends a JSON-RPC request and skips notifications until a
// reply carrying an id. Pulse advances the clock by kOpcPulseMs and pulses the endpoint, whose
// callbacks reach clients as notifications. The tests cover notification order, a non-reading
// client losing callbacks while another gets every one, and objects being given back when a
// connection closes.
struct TParts {
  explicit TParts(TRpcServer& server) : Endpoint(server, Clock) {
    // Tests name the item DATA.ST01.TEMP, while the database stores it as ST01.TEMP.
    Db.SetTopic("DATA");
    Db.SetAutoCreate(true, "");
    Db.SetValue("ST01.TEMP", "12.5");
  }
  // Clock and Db are declared before Endpoint, so both exist before the endpoint is initialised
  // with the clock.
  FakeClock Clock{{2024, 3, 3, 14, 5, 0, 0}};
  TQVDataBase Db{1024, nullptr, 1024, Clock};
  TOpcEndpoint Endpoint;
};

// A parse failure is recorded, but a default value is still returned so the test can go on.
TJsonValue Parse(const std::string& line) {
  TJsonValue v;
  TJsonError e;
  if (!ParseJson(line, v, e)) ADD_FAILURE() << "not JSON: " << line;
  return v;
}

std::int64_t Int(const TJsonValue& v, const char* name) {
  std::int64_t n = -1;
  if (const TJsonValue* f = v.Find(name)) f->GetInt64(n);
  return n;
}

class OpcEndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(MakeTestRuntimeDirectory("qv_opc", dir_, error)) << error;
    path_ = (dir_ / "vididada.sock").string();
    // parts_ is created and the socket opened on the server thread; a listen failure is only
    // recorded.
    server_ = std::make_unique<TServerThread>([&](TRpcServer& s) {
      parts_ = std::make_unique<TParts>(s);
      std::string why;
      if (!s.Listen(path_, why)) ADD_FAILURE() << why;
    });
  }
  void TearDown() override {
    // The server is closed and parts_ destroyed on their own thread before that thread is torn
    // down.
    server_->OnThread([&] {
      server_->Server().Close();
      parts_.reset();
    });
    server_.reset();
    fs::remove_all(dir_);
  }
  // The result of a call, skipping notifications that come first.
  TJsonValue Call(TRawClient& c, const std::string& method, TJsonValue params) {
    // ++id_ gives each request a fresh id.
    c.Send(RpcRequestLine(++id_, method, params));
    while (true) {
      const std::string line = c.Line();
      // An empty line means no more input, and the caller gets a null value.
      if (line.empty()) return {};
      TJsonValue v = Parse(line);
      if (v.Find("id") != nullptr) {
        const TJsonValue* result = v.Find("result");
        // A reply without result, such as a transport error, is returned whole.
        return result != nullptr ? *result : v;
      }
    }
  }
  static TJsonValue Params(std::initializer_list<std::pair<const char*, TJsonValue>> members) {
    TJsonValue p = TJsonValue::Object();
    for (const auto& [name, value] : members) p.Set(name, value);
    return p;
  }
  // A server object, a group at 200 ms with DATA.ST01.TEMP and a callback.
  std::int64_t Subscribe(TRawClient& c) {
    const std::int64_t server = Int(Call(c, "OPC.CreateServer", TJsonValue()), "object");
    const TJsonValue g = Call(c, "IOPCServer.AddGroup",
                              Params({{"object", server}, {"dwRequestedUpdateRate", 200}}));
    const std::int64_t group = Int(g, "ppUnk");
    EXPECT_GT(group, 0) << WriteJson(g);
    const TJsonValue items =
        Call(c, "IOPCItemMgt.AddItems",
             Params({{"object", group}, {"pItemArray", TJsonArray{TJsonValue("DATA.ST01.TEMP")}}}));
    EXPECT_EQ(Int(items, "hr"), 0) << WriteJson(items);
    EXPECT_EQ(Int(Call(c, "IConnectionPoint.Advise", Params({{"object", group}})), "hr"), 0);
    return group;
  }
  void Pulse() {
    server_->OnThread([&] {
      parts_->Clock.Advance(kOpcPulseMs);
      parts_->Endpoint.Pulse(parts_->Clock.LocalNowValue());
    });
  }

  fs::path dir_;
  std::string path_;
  std::unique_ptr<TParts> parts_;
  std::unique_ptr<TServerThread> server_;
  std::int64_t id_ = 0;
};

TEST_F(OpcEndpointTest, DataChangesAndAsyncCompletionsArriveAsNotifications) {
  TRawClient c(path_);
  const std::int64_t group = Subscribe(c);
  Pulse();
  TJsonValue n = Parse(c.Line());
  EXPECT_EQ(n.Find("method")->AsString(), "IOPCDataCallback.OnDataChange");
  const TJsonValue& p = *n.Find("params");
  EXPECT_EQ(Int(p, "object"), group);
  EXPECT_EQ(WriteJson(*p.Find("pvValues")), R"([{"vt":8,"value":"12.5"}])");
  EXPECT_EQ(p.Find("pftTimeStamps")->Items()[0].Find("utc")->AsString().size(), 24u);

  const TJsonValue read = Call(
      c, "IOPCAsyncIO2.Read",
      Params(
          {{"object", group}, {"phServer", TJsonArray{TJsonValue(2)}}, {"dwTransactionID", 99}}));
  EXPECT_EQ(Int(read, "hr"), 0);
  EXPECT_EQ(Int(read, "pdwCancelID"), 2);
  // The value changes between the async read and the pulse, so that pulse carries both answers.
  server_->OnThread([&] { parts_->Db.PutValue("ST01.TEMP", "13"); });
  Pulse();
  // The read completion arrives before the data change.
  n = Parse(c.Line());
  EXPECT_EQ(n.Find("method")->AsString(), "IOPCDataCallback.OnReadComplete");
  EXPECT_EQ(Int(*n.Find("params"), "dwTransid"), 99);
  n = Parse(c.Line());
  EXPECT_EQ(n.Find("method")->AsString(), "IOPCDataCallback.OnDataChange");
  EXPECT_EQ(WriteJson(*n.Find("params")->Find("pvValues")), R"([{"vt":8,"value":"13"}])");

  // An unknown method is the transport's error; bad parameters are E_INVALIDARG.
  c.Send(RpcRequestLine(++id_, "IOPCServer.NoSuch", TJsonValue()));
  // An unknown method gets a JSON-RPC error reply, not an hr.
  EXPECT_NE(Parse(c.Line()).Find("error"), nullptr);
  EXPECT_EQ(Int(Call(c, "IOPCSyncIO.Read", Params({{"object", group}})), "hr"),
            static_cast<std::int64_t>(E_INVALIDARG));
}

TEST_F(OpcEndpointTest, AClientThatNeverReadsLosesCallbacksAndOthersDoNot) {
  TRawClient quiet(path_);
  TRawClient reader(path_);
  Subscribe(quiet);
  Subscribe(reader);
  // The callback bound is 16 << 10 = 16384 bytes.
  server_->OnThread([&] { parts_->Endpoint.SetCallbackBound(16 << 10); });
  // With a 2000-byte pad, 300 unread notifications exceed the bound on the quiet client many times
  // over.
  const std::string pad(2000, 'v');
  constexpr int kChanges = 300;
  int received = 0;
  for (int i = 0; i < kChanges; ++i) {
    server_->OnThread([&] { parts_->Db.PutValue("ST01.TEMP", std::to_string(i) + pad); });
    Pulse();
    // The reader takes each notification before the next change and must see every value.
    const TJsonValue n = Parse(reader.Line());
    const TJsonValue& v = n.Find("params")->Find("pvValues")->Items()[0];
    if (v.Find("value")->AsString() == std::to_string(i) + pad) ++received;
  }
  EXPECT_EQ(received, kChanges);
  std::uint64_t dropped = 0;
  std::size_t connections = 0;
  server_->OnThread([&] {
    dropped = parts_->Endpoint.Host().DroppedCount();
    connections = server_->Server().ConnectionCount();
  });
  // Callbacks were dropped, yet neither connection was closed.
  EXPECT_GT(dropped, 0u);
  EXPECT_EQ(connections, 2u);
}

TEST_F(OpcEndpointTest, AClosedConnectionGivesBackItsObjects) {
  {
    TRawClient c(path_);
    const std::int64_t group = Subscribe(c);
    // Refresh2 leaves async work pending when the client hangs up.
    Call(c, "IOPCAsyncIO2.Refresh2",
         Params({{"object", group}, {"dwSource", 1}, {"dwTransactionID", 1}}));
    c.Hangup();
  }
  TRawClient other(path_);
  // The server noticed the close once it answers the next client.
  for (int i = 0; i < 50; ++i) {
    Call(other, "OPC.ListServers", TJsonValue());
    std::size_t held = 0;
    server_->OnThread([&] { held = parts_->Endpoint.Host().HeldCount(); });
    if (held == 0) break;
    // Up to 50 tries 20 ms apart, about one second in all.
    usleep(20000);
  }
  std::size_t servers = 1;
  server_->OnThread([&] { servers = parts_->Endpoint.Host().ServerCount(); });
  // The closed connection's server object is gone too.
  EXPECT_EQ(servers, 0u);
  Pulse();  // nothing left to answer
}

}  // namespace
}  // namespace qv
