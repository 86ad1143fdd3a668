// The automation object's members and broadcasts on fakes: connections
// are plain ids and events land in a recording channel.
#include "publish/com/com_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "fakes/recording_status_sink.h"

namespace qv {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct TSent {
  std::uint64_t Client;
  std::string Method;
  std::string Params;  // as JSON
  friend bool operator==(const TSent&, const TSent&) = default;
};

class RecordingChannel : public IComEventChannel {
 public:
  std::vector<TSent> Sent;
  std::set<std::uint64_t> Refusing;  // clients that do not take events
  bool SendEvent(std::uint64_t client, const std::string& method,
                 const TJsonValue& params) override {
    if (Refusing.contains(client)) return false;
    Sent.push_back({client, method, WriteJson(params)});
    return true;
  }
};

class FakeDecoder : public IComDecoder {
 public:
  std::vector<std::string> Calls;
  void DecodeFile(const std::string& name) override { Calls.push_back("DecodeFile " + name); }
  void StartDecode() override { Calls.push_back("StartDecode"); }
  void SetIgnorePos(bool on) override {
    Calls.push_back(std::string("IgnorePos ") + (on ? "1" : "0"));
  }
  void SetDecodeAll(bool on) override {
    Calls.push_back(std::string("DecodeAll ") + (on ? "1" : "0"));
  }
  void ResetParams() override { Calls.push_back("ResetParams"); }
};

class ComServerTest : public ::testing::Test {
 protected:
  FakeClock clock{{2024, 3, 3, 14, 5, 0, 0}};
  TRecordingStatusSink status;
  RecordingChannel channel;
  FakeDecoder decoder;
  // The database finds the active object through the server, as in the program.
  std::unique_ptr<TComServer> server;
  TComObjectTable objectTable;
  TVIDidadaDatabase db{1024, nullptr, 1024, clock, &objectTable, kComAppID};

  void SetUp() override {
    server = std::make_unique<TComServer>(TComSeams{db, decoder, status, clock, channel});
    objectTable.Attach(server.get());
    db.SetAutoCreate(true, "");
  }

  TComOutcome Call(std::uint64_t client, const std::string& method, TJsonArray params) {
    return server->Call(client, method, TJsonValue(std::move(params)));
  }
  std::int64_t Create(std::uint64_t client) {
    const TComOutcome out = Call(client, "CreateObject", {"ROREdiviz.ROREdivizCom"});
    EXPECT_FALSE(out.Failed()) << out.ErrorMessage();
    std::int64_t id = 0;
    out.Result.Find("object")->GetInt64(id);
    return id;
  }
  std::int64_t Advise(std::uint64_t client, std::int64_t object) {
    const TComOutcome out = Call(client, "Advise", {object});
    EXPECT_FALSE(out.Failed()) << out.ErrorMessage();
    std::int64_t cookie = 0;
    out.Result.Find("cookie")->GetInt64(cookie);
    return cookie;
  }
};

TEST_F(ComServerTest, MembersDriveTheDecoder) {
  const std::int64_t obj = Create(1);
  const struct {
    const char* method;
    TJsonArray params;
    const char* call;
  } cases[] = {
      {"DecodeFile", {obj, "/raw/20240303.RAW"}, "DecodeFile /raw/20240303.RAW"},
      {"StartDecode", {obj}, "StartDecode"},
      {"ResetParams", {obj}, "ResetParams"},
      {"SetIgnorePos", {obj, -1}, "IgnorePos 1"},  // VARIANT_TRUE
      {"SetIgnorePos", {obj, 1}, "IgnorePos 1"},
      {"SetIgnorePos", {obj, 0}, "IgnorePos 0"},
      {"SetIgnorePos", {obj, 65536}, "IgnorePos 0"},  // only the low 16 bits count
      {"SetIgnorePos", {obj, true}, "IgnorePos 1"},
      {"SetDecodeAll", {obj, -1}, "DecodeAll 1"},
      {"SetDecodeAll", {obj, 0x10001}, "DecodeAll 1"},
      {"SetDecodeAll", {obj, false}, "DecodeAll 0"},
  };
  for (const auto& c : cases) {
    decoder.Calls.clear();
    const TComOutcome out = Call(1, c.method, c.params);
    EXPECT_FALSE(out.Failed()) << c.method << ": " << out.ErrorMessage();
    EXPECT_THAT(decoder.Calls, ElementsAre(c.call)) << c.method;
  }
}

TEST_F(ComServerTest, BadCallsAreFailingHResultsNeverCrashes) {
  const std::int64_t obj = Create(1);
  const std::string huge(1 << 20, 'x');
  const struct {
    const char* method;
    TJsonValue params;
    THResult hr;
  } cases[] = {
      {"DecodeFile", TJsonArray{obj}, THResult::DISP_E_BADPARAMCOUNT_},
      {"DecodeFile", TJsonArray{obj, 5}, THResult::DISP_E_TYPEMISMATCH_},
      {"DecodeFile", TJsonArray{"1", "x"}, THResult::DISP_E_TYPEMISMATCH_},
      {"DecodeFile", TJsonArray{999, "x"}, THResult::RPC_E_DISCONNECTED_},
      {"DecodeFile", TJsonArray{-3, "x"}, THResult::DISP_E_TYPEMISMATCH_},
      {"DecodeFile", TJsonValue::Object(), THResult::DISP_E_TYPEMISMATCH_},
      {"SetIgnorePos", TJsonArray{obj, "yes"}, THResult::DISP_E_TYPEMISMATCH_},
      {"SetIgnorePos", TJsonArray{obj, 1.5}, THResult::DISP_E_TYPEMISMATCH_},
      {"SingleItem", TJsonArray{obj, nullptr}, THResult::DISP_E_TYPEMISMATCH_},
      {"SetItemChange", TJsonArray{obj, "a", "b"}, THResult::DISP_E_BADPARAMCOUNT_},
      {"CreateObject", TJsonArray{"Other.Class"}, THResult::REGDB_E_CLASSNOTREG_},
      {"CreateObject", TJsonArray{huge}, THResult::REGDB_E_CLASSNOTREG_},
      {"Unadvise", TJsonArray{obj, 77}, THResult::CONNECT_E_NOCONNECTION_},
      {"ReleaseObject", TJsonArray{obj}, THResult::E_ACCESSDENIED_},  // client 2 is not the owner
      {"NoSuchMember", TJsonArray{}, THResult::DISP_E_MEMBERNOTFOUND_},
  };
  for (const auto& c : cases) {
    const TComOutcome out = server->Call(2, c.method, c.params);
    EXPECT_EQ(out.HResult, c.hr) << c.method << " " << WriteJson(c.params);
  }
  EXPECT_THAT(decoder.Calls, IsEmpty());
  // A huge item name is an item like any other.
  EXPECT_FALSE(Call(1, "SetItemLink", {obj, "{C}", huge}).Failed());
}

TEST_F(ComServerTest, TheErrorCarriesTheHResultNumberAndText) {
  const TComOutcome out = Call(1, "DecodeFile", {42, "f"});
  EXPECT_EQ(out.ErrorCode(), static_cast<int>(0x80010108u));
  EXPECT_EQ(
      out.ErrorMessage(),
      "RPC_E_DISCONNECTED: The object invoked has disconnected from its clients. (no object 42)");
}

TEST_F(ComServerTest, ADecoderFailureIsAnExceptionHResult) {
  class Throwing : public FakeDecoder {
    void StartDecode() override { throw std::runtime_error("no files"); }
  } throwing;
  TComServer other(TComSeams{db, throwing, status, clock, channel});
  const TComOutcome created = other.Call(1, "CreateObject", TJsonArray{kComProgID});
  std::int64_t id = 0;
  created.Result.Find("object")->GetInt64(id);
  const TComOutcome out = other.Call(1, "StartDecode", TJsonArray{id});
  EXPECT_EQ(out.HResult, THResult::DISP_E_EXCEPTION_);
  EXPECT_EQ(out.Detail, "no files");
}

TEST_F(ComServerTest, SingleItemGetCreatesAMissingItemAndPutKeepsAutoCreate) {
  const std::int64_t obj = Create(1);
  EXPECT_EQ(Call(1, "SingleItem", {obj, "ST01.NEW"}).Result, TJsonValue(""));
  EXPECT_TRUE(db.ItemExists("ST01.NEW"));

  db.SetAutoCreate(false, "");
  EXPECT_EQ(Call(1, "SingleItem", {obj, "ST01.GONE"}).Result, TJsonValue("ERROR"));
  EXPECT_FALSE(Call(1, "PutSingleItem", {obj, "ST01.PUT", "12.5"}).Failed());
  EXPECT_EQ(Call(1, "SingleItem", {obj, "ST01.PUT"}).Result, TJsonValue("12.5"));
  // The switch is as it was before the put: still off here ...
  EXPECT_EQ(Call(1, "SingleItem", {obj, "ST01.GONE"}).Result, TJsonValue("ERROR"));
  // ... and still on after a put while it was on.
  db.SetAutoCreate(true, "");
  EXPECT_FALSE(Call(1, "PutSingleItem", {obj, "ST01.PUT", "13"}).Failed());
  EXPECT_EQ(Call(1, "SingleItem", {obj, "ST01.LATER"}).Result, TJsonValue(""));
  // The put raises no event, even for a linked item.
  Advise(1, obj);
  Call(1, "SetItemLink", {obj, "{C}", "ST01.PUT"});
  Call(1, "PutSingleItem", {obj, "ST01.PUT", "14"});
  EXPECT_THAT(channel.Sent, IsEmpty());
}

TEST_F(ComServerTest, SetItemLinkCreatesTheItemAndTellsTheStatus) {
  const std::int64_t obj = Create(1);
  EXPECT_FALSE(Call(1, "SetItemLink", {obj, "{CLIENT}", "ST01.TEMP"}).Failed());
  EXPECT_TRUE(db.ItemExists("ST01.TEMP"));
  EXPECT_THAT(status.Messages, ElementsAre("COM Data request for Item link for ST01.TEMP"));
  std::vector<std::string> links;
  ASSERT_TRUE(db.GetItemLinks("ST01.TEMP", links));
  EXPECT_THAT(links, ElementsAre("{CLIENT}"));
}

TEST_F(ComServerTest, LinkedChangesReachEverySinkOfEveryObjectInListOrder) {
  const std::int64_t a = Create(1);
  const std::int64_t b = Create(2);
  const std::int64_t ca = Advise(1, a);
  const std::int64_t cb = Advise(2, b);
  Call(1, "SetItemLink", {a, "{CLIENT-1}", "ST01.TEMP"});  // only client 1 links
  db.PutValue("ST01.TEMP", "21.5");
  db.PutValue("ST01.OTHER", "7");  // not linked: no event
  const std::string params =
      R"(,"AppID":"{5CADF17C-25A5-49F9-A72B-1BE35D6D85BD}","Item":"ST01.TEMP","Data":"21.5"})";
  EXPECT_THAT(channel.Sent, ElementsAre(TSent{1, "OnItemChange",
                                              R"({"object":)" + std::to_string(a) +
                                                  R"(,"cookie":)" + std::to_string(ca) + params},
                                        TSent{2, "OnItemChange",
                                              R"({"object":)" + std::to_string(b) +
                                                  R"(,"cookie":)" + std::to_string(cb) + params}));
}

TEST_F(ComServerTest, ClientsThatDoNotTakeAnEventAreSkippedWithTheirLine) {
  const std::int64_t a = Create(1);
  const std::int64_t b = Create(2);
  Advise(1, a);
  Advise(2, b);
  channel.Refusing = {1};
  const struct {
    const char* method;
    TJsonArray params;
    std::vector<std::string> lines;
  } cases[] = {
      {"SetItemChange",
       {b, "{X}", "ST02.LEVEL", "3"},
       {"Error 312: COM Client not responding to item change event for ST02.LEVEL"}},
      {"AppShutdown", {b, "{X}"}, {"Error 306: COM Client not responding QV Setup Shutdown.."}},
  };
  for (const auto& c : cases) {
    status.Messages.clear();
    channel.Sent.clear();
    EXPECT_FALSE(Call(2, c.method, c.params).Failed());
    EXPECT_EQ(status.Messages, c.lines) << c.method;
    ASSERT_EQ(channel.Sent.size(), 1u) << c.method;  // client 2 still gets it
    EXPECT_EQ(channel.Sent[0].Client, 2u);
  }
  status.Messages.clear();
  channel.Sent.clear();
  EXPECT_FALSE(server->HeartBeat());
  EXPECT_THAT(status.Messages, IsEmpty());  // the heartbeat logs nothing
  EXPECT_EQ(channel.Sent.size(), 1u);
  // The refusing client is still a sink: it gets the next event once it takes it.
  channel.Refusing.clear();
  EXPECT_TRUE(server->HeartBeat());
}

TEST_F(ComServerTest, HeartBeatAndIsAliveCarryTheLocalTime) {
  const std::int64_t obj = Create(1);
  Advise(1, obj);
  EXPECT_EQ(Call(1, "IsAlive", {obj}).Result, TJsonValue("2024/03/03 14:05:00"));
  clock.Advance(60000 + 9 * 3600000);  // 23:06, 24-hour time
  EXPECT_EQ(Call(1, "IsAlive", {obj}).Result, TJsonValue("2024/03/03 23:06:00"));
  clock.Advance(3600000);
  EXPECT_TRUE(server->HeartBeat());
  ASSERT_EQ(channel.Sent.size(), 1u);
  EXPECT_EQ(channel.Sent[0].Method, "OnHeartBeat");
  EXPECT_THAT(
      channel.Sent[0].Params,
      ::testing::HasSubstr(
          R"("AppID":"{5CADF17C-25A5-49F9-A72B-1BE35D6D85BD}","TimeStamp":"2024/03/04 00:06:00")"));
}

TEST_F(ComServerTest, ObjectsComeAndGoWithTheirConnections) {
  EXPECT_EQ(server->ActiveAutomationObject(), nullptr);
  EXPECT_EQ(Call(1, "GetActiveObject", {kComProgID}).HResult, THResult::MK_E_UNAVAILABLE_);
  const std::int64_t a = Create(1);
  const std::int64_t b = Create(2);
  const std::int64_t c = Create(2);  // several per connection
  EXPECT_NE(b, c);
  EXPECT_EQ(Call(3, "GetActiveObject", {"{bfbce8ca-8028-4563-a7b1-6d604bf7c0ef}"}).Result,
            TJsonValue(TJsonObject{{"object", a}}));
  Advise(2, a);  // client 2 listens on client 1's object
  server->ClientGone(1);
  EXPECT_EQ(server->ObjectCount(), 2u);
  EXPECT_EQ(Call(2, "IsAlive", {a}).HResult, THResult::RPC_E_DISCONNECTED_);
  // The active object is now the first one left.
  server->AppShutdown();
  EXPECT_THAT(channel.Sent, IsEmpty());  // nobody advised on b or c
  const std::int64_t cookie = Advise(2, c);
  EXPECT_FALSE(Call(2, "Unadvise", {c, cookie}).Failed());
  EXPECT_EQ(Call(2, "Unadvise", {c, cookie}).HResult, THResult::CONNECT_E_NOCONNECTION_);
  EXPECT_FALSE(Call(2, "ReleaseObject", {b}).Failed());
  EXPECT_EQ(server->ObjectCount(), 1u);
  server->ClientGone(2);
  EXPECT_EQ(server->ActiveAutomationObject(), nullptr);
}

TEST_F(ComServerTest, AppShutdownAtCloseGoesOutWithTheProgramsAppId) {
  const std::int64_t obj = Create(1);
  Advise(1, obj);
  server->AppShutdown();
  ASSERT_EQ(channel.Sent.size(), 1u);
  EXPECT_EQ(channel.Sent[0].Method, "OnAppShutdown");
  EXPECT_THAT(channel.Sent[0].Params,
              ::testing::HasSubstr(R"("AppID":"{5CADF17C-25A5-49F9-A72B-1BE35D6D85BD}")"));
}

// The type library describes exactly what the dispatcher serves.
TEST(ComTypeLibrary, DescribesEveryMemberWithItsDispid) {
  TJsonValue lib;
  TJsonError error;
  ASSERT_TRUE(ParseJson(ComTypeLibraryJson(), lib, error)) << error.Text();
  EXPECT_EQ(lib.Find("library")->Find("libid")->AsString(),
            "{03650942-9FC6-4FD4-A5F0-D6705B9BA72D}");
  const TJsonValue& com = lib.Find("interfaces")->Items()[0];
  EXPECT_EQ(com.Find("iid")->AsString(), kComAppID);
  std::vector<std::string> methods;
  std::vector<std::int64_t> dispids;
  for (const auto& m : com.Find("members")->Items()) {
    methods.push_back(m.Find("method")->AsString());
    std::int64_t d = 0;
    m.Find("dispid")->GetInt64(d);
    dispids.push_back(d);
  }
  EXPECT_THAT(dispids, ElementsAre(1, 2, 3, 4, 5, 6, 7, 7, 8, 9, 10));
  for (const auto& m : methods) {
    EXPECT_NE(std::find(TComServer::Methods().begin(), TComServer::Methods().end(), m),
              TComServer::Methods().end())
        << m;
  }
  const TJsonValue& events = lib.Find("interfaces")->Items()[1];
  EXPECT_EQ(events.Find("members")->Items()[2].Find("dispid")->AsReal(), 999);
  const TJsonValue& cls = lib.Find("classes")->Items()[0];
  EXPECT_EQ(cls.Find("progId")->AsString(), kComProgID);
  EXPECT_EQ(cls.Find("clsid")->AsString(), kComClassID);
}

}  // namespace
}  // namespace qv
