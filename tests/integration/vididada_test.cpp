// The decoder as a real process: vididada --headless on a temporary home
// and runtime directory, with rovaved serving the samples' setup.  A
// single instance, one run with --once, a TERM in the middle of a run, and
// KILL at random moments, after which the kept files are whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "decoder_processes.h"
#include "fakes/loopback_broker.h"
#include "fakes/sample_home.h"
#include "items/item_files.h"
#include "platform/rpc_client.h"
#include "platform/runtime_dir.h"
#include "rawinput/position_file.h"
#include "rovaved_fixture.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing_processes::Accepts;
using testing_processes::kQvctl;
using testing_processes::ReadFile;
using testing_processes::WaitFor;

class Vididada : public testing_processes::DecoderProcessTest {
 protected:
  void SetUp() override {
    DecoderProcessTest::SetUp();
    StartRovaved();
  }
  // A raw file of `copies` times the sample's records.
  void MakeBigRawFile(int copies) {
    const std::string one = ReadFile(home_ / "raw/20261102.RAW");
    std::ofstream out(home_ / "raw/20261102.RAW", std::ios::binary | std::ios::trunc);
    for (int i = 0; i < copies; ++i) out << one;
  }
  // The position kept for the raw file, or -1 when there is none.
  std::int64_t Position() {
    const fs::path pos = home_ / "raw/20261102.POS";
    if (!fs::exists(pos)) return -1;
    std::int64_t offset = -1;
    EXPECT_TRUE(ParsePositionText(ReadFile(pos), offset)) << ReadFile(pos);
    return offset;
  }
  // The saved items, checked whole: as many as the settings file says.
  std::vector<TStoredItem> SavedItems() {
    const fs::path settings = home_ / "DECODEDATA.DAT";
    if (!fs::exists(settings)) return {};
    const std::string settingsText = ReadFile(settings);
    const std::string itemText = ReadFile(ItemFileName(settings.string()));
    std::vector<TStoredItem> items = ReadStoredItems(settingsText, &itemText);
    const auto at = settingsText.find("ItemCount=");
    EXPECT_NE(at, std::string::npos) << settingsText;
    if (at != std::string::npos) {
      EXPECT_EQ(std::to_string(items.size()),
                settingsText.substr(at + 10, settingsText.find_first_of("\r\n", at) - at - 10));
    }
    return items;
  }
  static std::string ValueOf(const std::vector<TStoredItem>& items, const std::string& key) {
    for (const TStoredItem& item : items) {
      if (item.Key == key) return item.Value;
    }
    return "<none>";
  }

  // Runs qvctl on the test's runtime directory; its standard output.
  std::string Qvctl(std::vector<std::string> args, int* rc = nullptr) {
    args.insert(args.begin(), {testing_rovaved::kQvctl, "--runtime-dir", runtime_});
    const fs::path out = dir_ / "qvctl.out";
    std::string err;
    const int status = testing_rovaved::RunProgram(args, err, {}, out.string());
    if (rc != nullptr) *rc = status;
    return ReadFile(out) + err;
  }
};

TEST_F(Vididada, OnceDecodesTheScheduleAndSavesTheItems) {
  decoder_ = StartDecoder({"--once"}, "once.log");
  EXPECT_EQ(Wait(decoder_), 0) << ReadFile(dir_ / "once.log");
  decoder_ = -1;
  const std::string log = ReadFile(dir_ / "once.log");
  EXPECT_NE(log.find("Finished decoding files."), std::string::npos) << log;
  EXPECT_EQ(Position(), static_cast<std::int64_t>(fs::file_size(home_ / "raw/20261102.RAW")));
  const auto items = SavedItems();
  EXPECT_EQ(ValueOf(items, "CREEK3.HG"), "0.95");
  EXPECT_NE(ValueOf(items, "RIVER1.$SATID"), "<none>");
}

TEST_F(Vididada, SecondStartHandsOverToTheFirstAndEnds) {
  decoder_ = StartDecoder({}, "first.log");
  ASSERT_TRUE(WaitFor([&] { return Accepts(DecoderSocket(runtime_)); }, 10s))
      << ReadFile(dir_ / "first.log");
  const pid_t second = StartDecoder({"--once"}, "second.log");
  EXPECT_EQ(Wait(second, 10s), 0);
  EXPECT_TRUE(WaitFor(
      [&] { return ReadFile(dir_ / "first.log").find("Activate received") != std::string::npos; },
      5s))
      << ReadFile(dir_ / "first.log");
  EXPECT_EQ(ReadFile(dir_ / "second.log").find("Finished decoding"), std::string::npos);
  // The first one is still there and ends on TERM with its items saved.
  EXPECT_TRUE(Accepts(DecoderSocket(runtime_)));
  ::kill(decoder_, SIGTERM);
  EXPECT_EQ(Wait(decoder_), 0) << ReadFile(dir_ / "first.log");
  decoder_ = -1;
  EXPECT_FALSE(SavedItems().empty());
}

TEST_F(Vididada, TermDuringARunStopsTheFileKeepsItsPositionAndSavesTheItems) {
  MakeBigRawFile(500);
  const auto size = static_cast<std::int64_t>(fs::file_size(home_ / "raw/20261102.RAW"));
  decoder_ = StartDecoder({"--once"}, "term.log");
  ASSERT_TRUE(WaitFor(
      [&] {
        return ReadFile(dir_ / "term.log").find("Starting processing file") != std::string::npos;
      },
      10s));
  ::kill(decoder_, SIGTERM);
  EXPECT_EQ(Wait(decoder_), 0) << ReadFile(dir_ / "term.log");
  decoder_ = -1;
  const std::int64_t position = Position();
  EXPECT_GE(position, 0);
  EXPECT_LT(position, size) << "the run was over before the signal; make the file bigger";
  EXPECT_FALSE(SavedItems().empty());
  // The next run goes on from there to the end.
  decoder_ = StartDecoder({"--once", "--detail", "0"}, "rest.log");
  EXPECT_EQ(Wait(decoder_, 60s), 0) << ReadFile(dir_ / "rest.log");
  decoder_ = -1;
  EXPECT_EQ(Position(), size);
}

TEST_F(Vididada, KillAtRandomMomentsLeavesTheKeptFilesWhole) {
  MakeBigRawFile(400);
  std::mt19937 random(20261102);
  std::uniform_int_distribution<int> delayMs(0, 400);
  for (int round = 0; round < 24; ++round) {
    // Some rounds start afresh, so the first save happens under the kills.
    if (round % 6 == 0) fs::remove(home_ / "raw/20261102.POS");
    decoder_ = StartDecoder({"--once", "--detail", "0"}, "kill.log");
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
    ::kill(decoder_, SIGKILL);
    ::waitpid(decoder_, nullptr, 0);
    decoder_ = -1;
    const std::int64_t position = Position();
    EXPECT_LE(position, static_cast<std::int64_t>(fs::file_size(home_ / "raw/20261102.RAW")))
        << round;
    SavedItems();  // checks that both item files belong together
    if (HasFailure()) break;
  }
  // A killed decoder never blocks the next start, and the next run sees
  // the whole decode from where the kills left the position: whatever a
  // killed run read past it was saved before the position moved.
  decoder_ = StartDecoder({"--once", "--detail", "0"}, "after.log");
  EXPECT_EQ(Wait(decoder_), 0) << ReadFile(dir_ / "after.log");
  decoder_ = -1;
  EXPECT_EQ(ValueOf(SavedItems(), "CREEK3.HG"), "0.95") << ReadFile(dir_ / "after.log");
}

// A client's notifications, read as they come.
struct TEvents {
  std::vector<std::pair<std::string, TJsonValue>> Seen;
  void Attach(TRpcClient& client) {
    client.OnNotificationRead = [this](const std::string& method, const TJsonValue& params) {
      Seen.emplace_back(method, params);
    };
  }
  // The Data/Item member of the last notification `method` for `item`.
  std::string Last(const std::string& method, const std::string& item,
                   const std::string& field) const {
    std::string last = "<none>";
    for (const auto& [m, params] : Seen) {
      const TJsonValue* named = params.Find("Item");
      if (m != method || named == nullptr || named->AsString() != item) continue;
      if (const TJsonValue* value = params.Find(field)) last = value->AsString();
    }
    return last;
  }
  bool Has(const std::string& method) const {
    for (const auto& entry : Seen) {
      if (entry.first == method) return true;
    }
    return false;
  }
};

TRpcOutcome CallOk(TRpcClient& client, const std::string& method, TJsonArray params,
                   int timeoutMs = 5000) {
  TRpcOutcome out = client.Call(method, TJsonValue(std::move(params)), timeoutMs);
  EXPECT_FALSE(out.Failed()) << method << ": " << out.ErrorMessage;
  return out;
}

// The publication areas of the running decoder: a DDE client holds a hot
// link, an automation client links the same item and has a file decoded;
// both see the decoded value, the request and the object read it back, and
// both hear of the close.
TEST_F(Vididada, DdeAndAutomationClientsSeeTheDecodedValues) {
  decoder_ = StartDecoder({"--detail", "2"}, "publish.log");
  ASSERT_TRUE(WaitFor([&] { return Accepts(DecoderSocket(runtime_)); }, 10s))
      << ReadFile(dir_ / "publish.log");
  std::string error;
  TRpcClient dde;
  TRpcClient com;
  ASSERT_TRUE(dde.Connect(DecoderSocket(runtime_), 2000, error)) << error;
  ASSERT_TRUE(com.Connect(DecoderSocket(runtime_), 2000, error)) << error;
  TEvents ddeEvents;
  TEvents comEvents;
  ddeEvents.Attach(dde);
  comEvents.Attach(com);

  const TRpcOutcome conversation = CallOk(dde, "DdeConnect", {"VIDidada", "DATA"});
  ASSERT_TRUE(conversation.Result.IsNumber()) << ReadFile(dir_ / "publish.log");
  std::int64_t conv = 0;
  ASSERT_TRUE(conversation.Result.GetInt64(conv));
  EXPECT_TRUE(CallOk(dde, "DdeAdviseStart", {conv, "CREEK3.HG", 1}).Result.AsBool());

  const TRpcOutcome made = CallOk(com, "CreateObject", {"ROREdiviz.ROREdivizCom"});
  const TJsonValue* objectId = made.Result.Find("object");
  ASSERT_NE(objectId, nullptr);
  std::int64_t object = 0;
  ASSERT_TRUE(objectId->GetInt64(object));
  CallOk(com, "Advise", {object});
  CallOk(com, "SetItemLink", {object, "{TEST-CLIENT}", "CREEK3.HG"});
  CallOk(com, "DecodeFile", {object, (home_ / "raw/20261102.RAW").string()}, 30000);
  EXPECT_EQ(CallOk(com, "SingleItem", {object, "CREEK3.HG"}).Result.AsString(), "0.95");
  EXPECT_EQ(CallOk(dde, "DdeRequest", {conv, "CREEK3.HG", 1}).Result.AsString(), "0.95");

  EXPECT_TRUE(WaitFor(
      [&] {
        dde.Poll();
        com.Poll();
        return ddeEvents.Last("DdeAdviseData", "CREEK3.HG", "Data") == "0.95" &&
               comEvents.Last("OnItemChange", "CREEK3.HG", "Data") == "0.95";
      },
      5s))
      << "DDE: " << ddeEvents.Last("DdeAdviseData", "CREEK3.HG", "Data")
      << " automation: " << comEvents.Last("OnItemChange", "CREEK3.HG", "Data") << '\n'
      << ReadFile(dir_ / "publish.log");
  const std::string log = ReadFile(dir_ / "publish.log");
  EXPECT_NE(log.find("COM Data request for Item link for CREEK3.HG"), std::string::npos) << log;

  ::kill(decoder_, SIGTERM);
  EXPECT_TRUE(WaitFor(
      [&] {
        dde.Poll();
        com.Poll();
        return comEvents.Has("OnAppShutdown") && ddeEvents.Has("DdeConversationEnded");
      },
      10s))
      << ReadFile(dir_ / "publish.log");
  EXPECT_EQ(Wait(decoder_), 0) << ReadFile(dir_ / "publish.log");
  decoder_ = -1;
  EXPECT_EQ(ValueOf(SavedItems(), "CREEK3.HG"), "0.95");
}

// A client of the running decoder's socket that keeps the notifications it
// reads.
class TClient {
 public:
  explicit TClient(const std::string& socket) {
    std::string error;
    connected_ = rpc_.Connect(socket, 2000, error);
    events_.Attach(rpc_);
  }
  bool Connected() const { return connected_; }
  TJsonValue Result(const std::string& method, TJsonArray params) {
    return CallOk(rpc_, method, std::move(params)).Result;
  }
  std::int64_t Number(const std::string& method, TJsonArray params, const char* member = nullptr) {
    const TJsonValue result = Result(method, std::move(params));
    const TJsonValue* value = member != nullptr ? result.Find(member) : &result;
    std::int64_t n = 0;
    if (value == nullptr || !value->GetInt64(n)) ADD_FAILURE() << method << " gave no number";
    return n;
  }
  // Reads for `ms` milliseconds.
  void Settle(int ms = 300) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) rpc_.WaitForData(10);
  }
  // Reads until `method` has brought `data` for `item` (5 s at most).
  bool WaitFor(const std::string& method, const std::string& item, const std::string& data) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (events_.Last(method, item, "Data") != data && std::chrono::steady_clock::now() < end) {
      rpc_.WaitForData(20);
    }
    return events_.Last(method, item, "Data") == data;
  }
  // The Data of every `method` for `item`, in order.
  std::vector<std::string> Values(const std::string& method, const std::string& item) const {
    std::vector<std::string> values;
    for (const auto& [m, params] : events_.Seen) {
      const TJsonValue* named = params.Find("Item");
      const TJsonValue* data = params.Find("Data");
      if (m == method && named != nullptr && named->AsString() == item) {
        values.push_back(data != nullptr ? data->AsString() : "?");
      }
    }
    return values;
  }

 private:
  TRpcClient rpc_;
  TEvents events_;
  bool connected_ = false;
};

// The DDE server's rules, end to end through the running decoder.
TEST_F(Vididada, DdeRulesThroughTheRunningDecoder) {
  decoder_ = StartDecoder({}, "dde.log");
  ASSERT_TRUE(WaitFor([&] { return Accepts(DecoderSocket(runtime_)); }, 10s))
      << ReadFile(dir_ / "dde.log");
  TClient a(DecoderSocket(runtime_));
  TClient b(DecoderSocket(runtime_));
  ASSERT_TRUE(a.Connected() && b.Connected());

  // Mixed-case DATA is accepted; ITEMS refused.
  const std::int64_t data = a.Number("DdeConnect", {"VIDidada", "Data"});
  EXPECT_GT(data, 0);
  EXPECT_TRUE(a.Result("DdeConnect", {"VIDidada", "ITEMS"}).IsNull());
  const std::int64_t serve = a.Number("DdeConnect", {"VIDidada", "DATASERVE"});
  const std::int64_t bData = b.Number("DdeConnect", {"vididada", "data"});

  // Other formats and DATASERVE links are refused.
  EXPECT_EQ(a.Result("DdeAdviseStart", {data, "TEST.RAIN", 2}), TJsonValue(false));
  EXPECT_EQ(a.Result("DdeAdviseStart", {serve, "TEST.RAIN", 1}), TJsonValue(false));

  // A hot link to an item that does not exist yet gets its first value;
  // a poke is stored and pushed to every link, the poker's too.
  EXPECT_EQ(a.Result("DdeAdviseStart", {data, "TEST.SETPOINT", 1}), TJsonValue(true));
  EXPECT_EQ(b.Result("DdeAdviseStart", {bData, "TEST.SETPOINT", 1}), TJsonValue(true));
  EXPECT_EQ(b.Result("DdePoke", {bData, "TEST.SETPOINT", 1, "3.5"}), TJsonValue(true));
  EXPECT_TRUE(a.WaitFor("DdeAdviseData", "TEST.SETPOINT", "3.5"));
  EXPECT_TRUE(b.WaitFor("DdeAdviseData", "TEST.SETPOINT", "3.5"));
  // A request of a linked item answers and refreshes its links.
  EXPECT_EQ(a.Result("DdeRequest", {data, "test.setpoint", 1}), TJsonValue("3.5"));

  // A request for a new item answers "" and creates it.
  EXPECT_EQ(a.Result("DdeRequest", {data, "TEST.NEW", 1}), TJsonValue(""));

  // Two links, one stop: the other link still gets the next value.
  EXPECT_EQ(b.Result("DdeAdviseStop", {bData, "TEST.SETPOINT"}), TJsonValue(true));
  EXPECT_EQ(a.Result("DdePoke", {data, "TEST.SETPOINT", 1, "4"}), TJsonValue(true));
  EXPECT_TRUE(a.WaitFor("DdeAdviseData", "TEST.SETPOINT", "4"));
  b.Settle();
  // b had the poke's value and the refresh that a's request of the linked
  // item sends to every link; nothing after its stop.
  EXPECT_EQ(b.Values("DdeAdviseData", "TEST.SETPOINT"), (std::vector<std::string>{"3.5", "3.5"}));

  ::kill(decoder_, SIGTERM);
  EXPECT_EQ(Wait(decoder_), 0) << ReadFile(dir_ / "dde.log");
  decoder_ = -1;
  // The poked value and the requested item were saved with the others.
  const std::vector<TStoredItem> items = SavedItems();
  EXPECT_EQ(ValueOf(items, "TEST.SETPOINT"), "4");
  EXPECT_EQ(ValueOf(items, "TEST.NEW"), "");
}

// The automation object's rules through the running decoder: two clients,
// one link, both hear of its change (here a DDE poke); a missing item is
// made by SingleItem; the flags' low 16 bits count.
TEST_F(Vididada, AutomationRulesThroughTheRunningDecoder) {
  decoder_ = StartDecoder({}, "com.log");
  ASSERT_TRUE(WaitFor([&] { return Accepts(DecoderSocket(runtime_)); }, 10s))
      << ReadFile(dir_ / "com.log");
  TClient one(DecoderSocket(runtime_));
  TClient two(DecoderSocket(runtime_));
  TClient poker(DecoderSocket(runtime_));
  const std::int64_t first = one.Number("CreateObject", {"ROREdiviz.ROREdivizCom"}, "object");
  const std::int64_t second =
      two.Number("CreateObject", {"{bfbce8ca-8028-4563-a7b1-6d604bf7c0ef}"}, "object");
  one.Result("Advise", {first});
  two.Result("Advise", {second});

  EXPECT_EQ(one.Result("SingleItem", {first, "TEST.MISSING"}), TJsonValue(""));
  one.Result("SetItemLink", {first, "{TEST-CLIENT}", "TEST.LINKED"});
  EXPECT_EQ(two.Result("SingleItem", {second, "TEST.LINKED"}), TJsonValue(""));
  const std::int64_t conv = poker.Number("DdeConnect", {"VIDidada", "DATA"});
  EXPECT_EQ(poker.Result("DdePoke", {conv, "TEST.LINKED", 1, "7.25"}), TJsonValue(true));
  EXPECT_TRUE(one.WaitFor("OnItemChange", "TEST.LINKED", "7.25"));
  EXPECT_TRUE(two.WaitFor("OnItemChange", "TEST.LINKED", "7.25"));

  for (const std::int64_t flag :
       {std::int64_t{-1}, std::int64_t{1}, std::int64_t{0}, std::int64_t{0x10000}}) {
    EXPECT_TRUE(one.Result("SetIgnorePos", {first, flag}).IsNull()) << flag;
    EXPECT_TRUE(one.Result("SetDecodeAll", {first, flag}).IsNull()) << flag;
  }
  EXPECT_EQ(one.Result("IsAlive", {first}).AsString().size(), 19u);

  ::kill(decoder_, SIGTERM);
  EXPECT_EQ(Wait(decoder_), 0) << ReadFile(dir_ / "com.log");
  decoder_ = -1;
  const std::string log = ReadFile(dir_ / "com.log");
  EXPECT_NE(log.find("COM Data request for Item link for TEST.LINKED"), std::string::npos) << log;
}

// The OPC server of the running decoder: `qvctl opc watch` holds a group on
// a decoded item and prints the value a decode run stores; a client's
// asynchronous read and refresh get their callbacks, a cancelled read none.
TEST_F(Vididada, OpcWatchSeesADecodeAndAsyncCallsComplete) {
  decoder_ = StartDecoder({}, "opc.log");
  ASSERT_TRUE(WaitFor([&] { return Accepts(DecoderSocket(runtime_)); }, 10s))
      << ReadFile(dir_ / "opc.log");
  const pid_t watch = ::fork();
  if (watch == 0) {
    std::freopen((dir_ / "watch.out").c_str(), "w", stdout);
    std::freopen((dir_ / "watch.err").c_str(), "w", stderr);
    ::execl(kQvctl.c_str(), kQvctl.c_str(), "--runtime-dir", runtime_.c_str(), "opc", "watch",
            "--rate", "100", "DATA.CREEK3.HG", nullptr);
    std::_Exit(127);
  }
  // The first poll of an item is always a change: the empty value.
  EXPECT_TRUE(WaitFor(
      [&] {
        return ReadFile(dir_ / "watch.out").find("\tDATA.CREEK3.HG\t\t192") != std::string::npos;
      },
      10s))
      << ReadFile(dir_ / "watch.out") << ReadFile(dir_ / "watch.err");
  EXPECT_NE(ReadFile(dir_ / "watch.err").find("revised the update rate to 1000 ms"),
            std::string::npos);

  std::string error;
  TRpcClient com;
  ASSERT_TRUE(com.Connect(DecoderSocket(runtime_), 2000, error)) << error;
  const TRpcOutcome made = CallOk(com, "CreateObject", {"ROREdiviz.ROREdivizCom"});
  std::int64_t object = 0;
  ASSERT_TRUE(made.Result.Find("object")->GetInt64(object));
  CallOk(com, "DecodeFile", {object, (home_ / "raw/20261102.RAW").string()}, 30000);
  EXPECT_TRUE(WaitFor(
      [&] {
        return ReadFile(dir_ / "watch.out").find("\tDATA.CREEK3.HG\t0.95\t192") !=
               std::string::npos;
      },
      5s))
      << ReadFile(dir_ / "watch.out");

  TRpcClient opc;
  ASSERT_TRUE(opc.Connect(DecoderSocket(runtime_), 2000, error)) << error;
  TEvents events;
  events.Attach(opc);
  auto call = [&](const std::string& method, TJsonValue params) {
    const TRpcOutcome out = opc.Call(method, params, 5000);
    EXPECT_FALSE(out.Failed()) << method << ": " << out.ErrorMessage;
    return out.Result;
  };
  auto number = [](const TJsonValue& v, const char* name) {
    std::int64_t n = -1;
    if (const TJsonValue* f = v.Find(name)) f->GetInt64(n);
    return n;
  };
  auto params = [](std::initializer_list<std::pair<const char*, TJsonValue>> members) {
    TJsonValue p = TJsonValue::Object();
    for (const auto& [name, value] : members) p.Set(name, value);
    return p;
  };
  const std::int64_t server = number(call("OPC.CreateServer", TJsonValue()), "object");
  const TJsonValue added =
      call("IOPCServer.AddGroup", params({{"object", server}, {"dwRequestedUpdateRate", 1000}}));
  const std::int64_t group = number(added, "ppUnk");
  const TJsonValue items =
      call("IOPCItemMgt.AddItems",
           params({{"object", group}, {"pItemArray", TJsonArray{TJsonValue("DATA.CREEK3.HG")}}}));
  const std::int64_t item = number(items.Find("ppAddResults")->Items()[0], "hServer");
  call("IConnectionPoint.Advise", params({{"object", group}}));
  // Reads answer the value of the group's last poll: wait for the first.
  auto seen = [&](const std::string& method, std::int64_t transid) {
    for (const auto& [m, p] : events.Seen) {
      std::int64_t t = -1;
      if (m == method && p.Find("dwTransid")->GetInt64(t) && t == transid) return true;
    }
    return false;
  };
  EXPECT_TRUE(WaitFor(
      [&] {
        opc.Poll();
        return seen("IOPCDataCallback.OnDataChange", 0);
      },
      5s));
  const TJsonArray handles{TJsonValue(item)};
  call("IOPCAsyncIO2.Read",
       params({{"object", group}, {"phServer", handles}, {"dwTransactionID", 7}}));
  call("IOPCAsyncIO2.Refresh2",
       params({{"object", group}, {"dwSource", 2}, {"dwTransactionID", 8}}));
  const std::int64_t cancel =
      number(call("IOPCAsyncIO2.Read",
                  params({{"object", group}, {"phServer", handles}, {"dwTransactionID", 9}})),
             "pdwCancelID");
  EXPECT_EQ(
      number(call("IOPCAsyncIO2.Cancel2", params({{"object", group}, {"dwCancelID", cancel}})),
             "hr"),
      0);
  EXPECT_TRUE(WaitFor(
      [&] {
        opc.Poll();
        return seen("IOPCDataCallback.OnReadComplete", 7) &&
               seen("IOPCDataCallback.OnDataChange", 8);
      },
      5s));
  std::this_thread::sleep_for(600ms);
  opc.Poll();
  EXPECT_FALSE(seen("IOPCDataCallback.OnReadComplete", 9));
  for (const auto& [m, p] : events.Seen) {
    if (m == "IOPCDataCallback.OnReadComplete") {
      EXPECT_EQ(WriteJson(*p.Find("pvValues")), R"([{"vt":8,"value":"0.95"}])");
    }
  }

  ::kill(watch, SIGTERM);
  EXPECT_EQ(Wait(watch), 0);
  ::kill(decoder_, SIGTERM);
  EXPECT_EQ(Wait(decoder_), 0) << ReadFile(dir_ / "opc.log");
  decoder_ = -1;
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// A broker of the test's own (mosquitto listening on the loopback port).
class TTestBroker {
 public:
  explicit TTestBroker(int port) {
    const std::string program = BrokerProgram();
    if (program.empty()) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      std::freopen("/dev/null", "w", stderr);
      std::freopen("/dev/null", "w", stdout);
      const std::string p = std::to_string(port);
      ::execl(program.c_str(), program.c_str(), "-p", p.c_str(), static_cast<char*>(nullptr));
      std::_Exit(127);
    }
  }
  ~TTestBroker() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool Started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Changed broker settings take effect at a refresh (SIGHUP, and another
// program's setup-change announcement) without a restart, and qvctl mqtt
// status shows the publisher's state as it goes.
TEST_F(Vididada, RefreshAppliesChangedBrokerSettingsAndQvctlShowsTheState) {
  decoder_ = StartDecoder({}, "mqtt.log");
  ASSERT_TRUE(WaitFor([&] { return Accepts(DecoderSocket(runtime_)); }, 10s))
      << ReadFile(dir_ / "mqtt.log");
  int rc = -1;
  EXPECT_NE(Qvctl({"mqtt", "status"}, &rc).find("Publishing: off"), std::string::npos);
  EXPECT_EQ(rc, 0);

  // A port nobody listens on: one clear error, shown by the status.
  const int refused = FreeLoopbackPort();
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"MQTT,Broker", "127.0.0.1"},
                                   {"MQTT,Port", std::to_string(refused)},
                                   {"MQTT,TopicPrefix", "qv/it"}}) {
    ASSERT_EQ(Qvctl({"setup", "set", key, value}, &rc), "");
    ASSERT_EQ(rc, 0);
  }
  ::kill(decoder_, SIGHUP);
  const std::string broker = "Broker: 127.0.0.1:" + std::to_string(refused);
  std::string status;
  EXPECT_TRUE(WaitFor(
      [&] {
        status = Qvctl({"mqtt", "status"});
        return status.find("Connection refused") != std::string::npos;
      },
      10s))
      << status << ReadFile(dir_ / "mqtt.log");
  EXPECT_NE(status.find(broker), std::string::npos) << status;
  EXPECT_NE(status.find("Connected: no"), std::string::npos) << status;
  EXPECT_NE(status.find("Last error: Error 821: "), std::string::npos) << status;

  // A broker on another port, announced as another program's setup change.
  const int port = FreeLoopbackPort();
  TTestBroker brokerProcess(port);
  if (brokerProcess.Started()) {
    ASSERT_EQ(Qvctl({"setup", "set", "MQTT,Port", std::to_string(port)}, &rc), "");
    ASSERT_EQ(Qvctl({"setup", "announce", "{OTHER}"}, &rc), "");
    EXPECT_TRUE(WaitFor(
        [&] {
          status = Qvctl({"mqtt", "status", "--json"});
          return status.find("\"Connected\":true") != std::string::npos;
        },
        10s))
        << status << ReadFile(dir_ / "mqtt.log");
    EXPECT_NE(status.find("\"Broker\":\"127.0.0.1:" + std::to_string(port) + "\""),
              std::string::npos)
        << status;
    EXPECT_NE(status.find("\"TopicPrefix\":\"qv/it\""), std::string::npos) << status;
  }
  EXPECT_EQ(Qvctl({"mqtt", "nothing"}, &rc).find("unknown mqtt command"), 7u);
  EXPECT_EQ(rc, 2);
  ::kill(decoder_, SIGTERM);
  EXPECT_EQ(Wait(decoder_), 0) << ReadFile(dir_ / "mqtt.log");
  decoder_ = -1;
}

}  // namespace
}  // namespace qv
