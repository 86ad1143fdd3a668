// The DDE server over the decoder's socket: clients of the wire hold
// conversations, request, poke and keep hot links on a server running in
// process.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "dde_server_thread.h"
#include "fakes/unix_socket.h"
#include "platform/rpc_client.h"

namespace qv {
namespace {

using testing::TDdeServerThread;

// A client of the DDE methods that keeps the advise data it reads.
class TDdeClient {
 public:
  explicit TDdeClient(const std::string& path) {
    std::string error;
    connected_ = rpc_.Connect(path, 2000, error);
    // Each DdeAdviseData notification is stored as "Item=Data", with "?" for a missing field;
    // DdeConversationEnded notifications are only counted.
    rpc_.OnNotificationRead = [this](const std::string& method, const TJsonValue& params) {
      if (method == "DdeAdviseData") {
        const TJsonValue* item = params.Find("Item");
        const TJsonValue* data = params.Find("Data");
        Advised.push_back((item ? item->AsString() : "?") + "=" + (data ? data->AsString() : "?"));
      } else if (method == "DdeConversationEnded") {
        ++Ended;
      }
    };
  }
  bool Connected() const { return connected_; }
  TRpcOutcome Call(const std::string& method, TJsonArray params) {
    return rpc_.Call(method, TJsonValue(std::move(params)), 5000);
  }
  // Answers the conversation id, or 0 when the result is not an integer, as with the null given
  // for a refused topic.
  std::int64_t Connect(const std::string& topic) {
    std::int64_t conv = 0;
    Call("DdeConnect", {"VIDidada", topic}).Result.GetInt64(conv);
    return conv;
  }
  // An RPC error fails the test but still returns the outcome's result, so the caller can keep
  // going.
  TJsonValue Result(const std::string& method, TJsonArray params) {
    const TRpcOutcome outcome = Call(method, std::move(params));
    EXPECT_FALSE(outcome.Failed()) << method << ": " << outcome.ErrorMessage;
    return outcome.Result;
  }
  // Reads until `count` advise values have come (or 5 s have passed).
  bool WaitAdvised(std::size_t count) {
    // Notifications are read only inside WaitForData, so this loop is what fills Advised.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Advised.size() < count && std::chrono::steady_clock::now() < end) {
      rpc_.WaitForData(50);
    }
    return Advised.size() >= count;
  }
  // Reads whatever has come within `ms`.
  void Settle(int ms = 100) {
    // Reads for the full time even when nothing arrives, so an advise that should not come would
    // still be caught.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) rpc_.WaitForData(10);
  }
  void Disconnect() { rpc_.Disconnect(); }
  TRpcClient& Rpc() { return rpc_; }

  std::vector<std::string> Advised;
  int Ended = 0;

 private:
  TRpcClient rpc_;
  bool connected_ = false;
};

using TItems = std::vector<std::string>;

TEST(DdeEndpoint, ThePartsEdgeCasesOverTheWire) {
  TDdeServerThread server("edges");
  ASSERT_TRUE(server.Listening());
  TDdeClient a(server.Path());
  TDdeClient b(server.Path());
  ASSERT_TRUE(a.Connected() && b.Connected());

  // Mixed-case DATA is accepted; ITEMS refused.
  const std::int64_t data = a.Connect("Data");
  EXPECT_GT(data, 0);
  EXPECT_TRUE(a.Result("DdeConnect", {"VIDidada", "ITEMS"}).IsNull());
  const std::int64_t serve = a.Connect("DATASERVE");
  ASSERT_GT(serve, 0);

  // A hot link to an item that does not exist yet gets its first value.
  EXPECT_EQ(a.Result("DdeAdviseStart", {data, "ST01.TEMP", 1}), TJsonValue(true));
  // OnThread runs its lambda on the server's thread; Ask does the same and returns the lambda's
  // value.
  server.OnThread([&] { server.Rig().Database.PutValue("ST01.TEMP", "12.5"); });
  ASSERT_TRUE(a.WaitAdvised(1));
  EXPECT_EQ(a.Advised, (TItems{"ST01.TEMP=12.5"}));

  // Other formats and DATASERVE links are refused.
  EXPECT_EQ(a.Result("DdeAdviseStart", {data, "ST01.RAIN", 2}), TJsonValue(false));
  EXPECT_EQ(a.Result("DdeAdviseStart", {data, "ST01.RAIN", 0xC001}), TJsonValue(false));
  EXPECT_EQ(a.Result("DdeAdviseStart", {serve, "ST01.RAIN", 1}), TJsonValue(false));
  EXPECT_FALSE(server.Ask([&] { return server.Rig().Database.ItemExists("ST01.RAIN"); }));

  // A request for a new item answers "" and creates it; DATASERVE answers
  // nothing.
  EXPECT_EQ(a.Result("DdeRequest", {data, "ST01.NEW", 1}), TJsonValue(""));
  EXPECT_TRUE(server.Ask([&] { return server.Rig().Database.ItemExists("ST01.NEW"); }));
  EXPECT_TRUE(a.Result("DdeRequest", {serve, "ST01.TEMP", 1}).IsNull());
  // A request of a linked item also refreshes its links.
  EXPECT_EQ(a.Result("DdeRequest", {data, "st01.temp", 1}), TJsonValue("12.5"));
  ASSERT_TRUE(a.WaitAdvised(2));
  EXPECT_EQ(a.Advised, (TItems{"ST01.TEMP=12.5", "ST01.TEMP=12.5"}));

  // A poke is stored, stamped and pushed to every link, the poker's too.
  const std::int64_t bData = b.Connect("DATA");
  EXPECT_EQ(b.Result("DdeAdviseStart", {bData, "ST01.SETPOINT", 1}), TJsonValue(true));
  EXPECT_EQ(a.Result("DdeAdviseStart", {data, "ST01.SETPOINT", 1}), TJsonValue(true));
  // The clock moves 5000 ms before the old timestamp is read, so the poke's stamp must be strictly
  // greater.
  const double before = server.Ask([&] {
    server.Rig().Clock.Advance(5000);
    return server.Rig().Database.ItemState("ST01.SETPOINT")->TimeStamp;
  });
  EXPECT_EQ(a.Result("DdePoke", {data, "ST01.SETPOINT", 1, "3.5"}), TJsonValue(true));
  ASSERT_TRUE(a.WaitAdvised(3));
  ASSERT_TRUE(b.WaitAdvised(1));
  EXPECT_EQ(a.Advised.back(), "ST01.SETPOINT=3.5");
  EXPECT_EQ(b.Advised, (TItems{"ST01.SETPOINT=3.5"}));
  const auto state = server.Ask([&] { return server.Rig().Database.ItemState("ST01.SETPOINT"); });
  EXPECT_EQ(state->Value, "3.5");
  EXPECT_GT(state->TimeStamp, before);
  // A poke on DATASERVE answers true but stores nothing; the value stays "3.5".
  EXPECT_EQ(a.Result("DdePoke", {serve, "ST01.SETPOINT", 1, "9"}), TJsonValue(true));
  EXPECT_EQ(server.Ask([&] { return server.Rig().Database.ItemState("ST01.SETPOINT")->Value; }),
            "3.5");
  EXPECT_EQ(a.Result("DdeExecute", {data, "[Anything(1)]"}), TJsonValue(true));

  // Two links, one stop: still pushed; after the second none.
  EXPECT_EQ(b.Result("DdeAdviseStart", {bData, "ST01.TEMP", 1}), TJsonValue(true));
  EXPECT_EQ(b.Result("DdeAdviseStop", {bData, "ST01.TEMP"}), TJsonValue(true));
  server.OnThread([&] { server.Rig().Database.PutValue("ST01.TEMP", "13"); });
  ASSERT_TRUE(a.WaitAdvised(4));
  EXPECT_EQ(a.Advised.back(), "ST01.TEMP=13");
  EXPECT_EQ(a.Result("DdeAdviseStop", {data, "ST01.TEMP"}), TJsonValue(true));
  EXPECT_EQ(server.Ask([&] { return server.Rig().Count("ST01.TEMP"); }), 0);
  server.OnThread([&] { server.Rig().Database.PutValue("ST01.TEMP", "14"); });
  // After a's stop no link remains (Count 0), so these reads must bring nothing new.
  a.Settle();
  b.Settle();
  EXPECT_EQ(a.Advised.size(), 4u);
  EXPECT_EQ(b.Advised.size(), 1u);
}

TEST(DdeEndpoint, BadInputIsAnErrorAndTheServerGoesOn) {
  TDdeServerThread server("bad");
  ASSERT_TRUE(server.Listening());
  TDdeClient a(server.Path());
  const std::int64_t conv = a.Connect("DATA");
  ASSERT_GT(conv, 0);
  // Unknown conversation ids give kRpcCallFailed. Malformed input gives kRpcInvalidParams: a 1 MiB
  // item name, control characters in a name, format 70000 or -5, a missing argument, a string id,
  // and a 300-character topic.
  struct TCase {
    const char* method;
    TJsonArray params;
    int code;
  } cases[] = {
      {"DdeRequest", {999, "ST01.TEMP", 1}, kRpcCallFailed},
      {"DdeRequest", {conv, std::string(1 << 20, 'X'), 1}, kRpcInvalidParams},
      {"DdeRequest", {conv, "ST01\x01TEMP", 1}, kRpcInvalidParams},
      {"DdeRequest", {conv, "ST01.TEMP", 70000}, kRpcInvalidParams},
      {"DdeRequest", {conv, "ST01.TEMP"}, kRpcInvalidParams},
      {"DdeRequest", {"1", "ST01.TEMP", 1}, kRpcInvalidParams},
      {"DdePoke", {conv, "ST01\tX", 1, "1"}, kRpcInvalidParams},
      {"DdeAdviseStart", {conv, "ST01.TEMP", -5}, kRpcInvalidParams},
      {"DdeAdviseStop", {12345, "ST01.TEMP"}, kRpcCallFailed},
      {"DdeExecute", {12345, "[x]"}, kRpcCallFailed},
      {"DdeConnect", {"VIDidada", std::string(300, 'T')}, kRpcInvalidParams},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(a.Call(c.method, c.params).ErrorCode, c.code) << c.method;
  }
  // A poke of a 1 MiB value is fine.
  EXPECT_EQ(a.Result("DdePoke", {conv, "ST01.BIG", 1, std::string(1 << 20, 'v')}),
            TJsonValue(true));
  // Only ST01.BIG exists, so none of the failed calls created an item.
  EXPECT_EQ(server.Ask([&] { return server.Rig().Database.Count(); }), 1);
  // After the disconnect the conversation is unknown.
  EXPECT_EQ(a.Result("DdeDisconnect", {conv}), TJsonValue(true));
  EXPECT_EQ(a.Call("DdeRequest", {conv, "ST01.TEMP", 1}).ErrorCode, kRpcCallFailed);
  EXPECT_EQ(a.Call("DdeDisconnect", {conv}).ErrorCode, kRpcCallFailed);
  EXPECT_GT(a.Connect("DATA"), 0);
}

TEST(DdeEndpoint, AdviseDataKeepsEveryByteAndItsOrder) {
  TDdeServerThread server("bytes");
  ASSERT_TRUE(server.Listening());
  TDdeClient a(server.Path());
  const std::int64_t conv = a.Connect("DATA");
  ASSERT_EQ(a.Result("DdeAdviseStart", {conv, "St01.Odd", 1}), TJsonValue(true));
  const std::string big(100 << 10, 'b');
  // The length of 11 keeps the embedded NUL and the trailing 'z'. Empty, repeated and 100 KiB
  // values each must arrive as their own advise, in order.
  const std::vector<std::string> values = {
      std::string("a\"b\\c\n\x01\xe9\xff\0z", 11), "", big, "", "x", "x", big + "!", "x"};
  server.OnThread([&] {
    for (const std::string& v : values) server.Rig().Database.PutValue("ST01.ODD", v);
  });
  ASSERT_TRUE(a.WaitAdvised(values.size()));
  TItems expected;
  // The advised item keeps the spelling used in DdeAdviseStart, not the upper case used in
  // PutValue.
  for (const std::string& v : values) expected.push_back("St01.Odd=" + v);
  EXPECT_EQ(a.Advised, expected);
}

TEST(DdeEndpoint, AClosedConnectionStopsItsLinks) {
  TDdeServerThread server("closed");
  ASSERT_TRUE(server.Listening());
  {
    TDdeClient a(server.Path());
    const std::int64_t one = a.Connect("DATA");
    const std::int64_t two = a.Connect("DATA");
    a.Result("DdeAdviseStart", {one, "ST01.TEMP", 1});
    a.Result("DdeAdviseStart", {two, "ST01.TEMP", 1});
    // Two conversations on one connection count as two links on the same item.
    EXPECT_EQ(server.Ask([&] { return server.Rig().Count("ST01.TEMP"); }), 2);
    a.Disconnect();
  }
  int count = -1;
  // Polls for up to 100 × 20 ms while the server notices the closed socket.
  for (int i = 0; i < 100 && count != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    count = server.Ask([&] { return server.Rig().Count("ST01.TEMP"); });
  }
  EXPECT_EQ(count, 0);
  EXPECT_EQ(server.Ask([&] { return server.Rig().Manager.ConversationCount(); }), 0u);
}

// A client that links an item and then never reads.
int StuckClient(const std::string& path) {
  // Writes a raw DdeConnect and DdeAdviseStart and never reads, so advise data piles up unsent for
  // this client.
  const int fd = testing::ConnectUnixSocket(path, 5);
  // The first conversation of this test server is 1, the stuck client's.
  const std::string lines =
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"DdeConnect\",\"params\":[\"VIDidada\","
      "\"DATA\"]}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"DdeAdviseStart\",\"params\":[1,\"ST01.TEMP\","
      "1]}\n";
  if (fd >= 0) testing::SendAll(fd, lines);
  return fd;
}

TEST(DdeEndpoint, AClientThatStopsReadingIsDroppedAndNothingIsLostForTheOthers) {
  TDdeServerThread server("slow");
  ASSERT_TRUE(server.Listening());
  // A 64 KiB cap on unsent advise bytes; each value is 16 KiB of padding plus its index, so a few
  // values exceed it.
  server.OnThread([&] { server.Rig().Manager.MaxUnsentAdviseBytes = 64 << 10; });
  const int stuck = StuckClient(server.Path());
  ASSERT_GE(stuck, 0);
  // Waits for the stuck client's link, so the good client's link makes a count of 2.
  for (int i = 0; i < 100 && server.Ask([&] { return server.Rig().Count("ST01.TEMP"); }) < 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  TDdeClient good(server.Path());
  const std::int64_t conv = good.Connect("DATA");
  ASSERT_EQ(good.Result("DdeAdviseStart", {conv, "ST01.TEMP", 1}), TJsonValue(true));
  ASSERT_EQ(server.Ask([&] { return server.Rig().Count("ST01.TEMP"); }), 2);

  const std::string pad(16 << 10, 'p');
  constexpr int kValues = 200;
  TItems expected;
  for (int i = 0; i < kValues; ++i) {
    const std::string value = std::to_string(i) + pad;
    expected.push_back("ST01.TEMP=" + value);
    server.OnThread([&] { server.Rig().Database.PutValue("ST01.TEMP", value); });
    // Reading after each value keeps the good client's backlog small while the stuck client's
    // grows.
    good.WaitAdvised(static_cast<std::size_t>(i) + 1);
  }
  EXPECT_EQ(good.Advised, expected);
  // The stuck client's link is gone and exactly one client was dropped, yet every one of the 200
  // values reached the good client in order.
  EXPECT_EQ(server.Ask([&] { return server.Rig().Count("ST01.TEMP"); }), 1);
  EXPECT_EQ(server.Ask([&] { return server.Rig().Manager.ClientsDropped(); }), 1u);
  const auto messages = server.Ask([&] { return server.Rig().Status.Messages; });
  ASSERT_EQ(messages.size(), 1u);
  // Exactly one status message is reported, and it begins with the DDE client error text.
  EXPECT_EQ(messages[0].rfind("Error 180: DDE Error - client ", 0), 0u) << messages[0];
  ::close(stuck);
}

}  // namespace
}  // namespace qv
