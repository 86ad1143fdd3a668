// The automation object's members and broadcasts on fakes: connections
// are plain ids and events land in a recording channel.
#include "publish/com/com_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "base/json_rpc.h"
#include "fakes/compact_changes.h"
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

// Records each event as its method and parameters read back from the line
// the server wrote (a batched change as a notification of its own), and
// the lines themselves.
class RecordingChannel : public IComEventChannel {
 public:
  std::vector<TSent> Sent;
  std::vector<std::string> Lines;    // whole lines; a batched change as head + change + tail
  std::set<std::uint64_t> Refusing;  // clients that do not take events
  bool SendEvent(std::uint64_t client, std::string_view line) override {
    if (Refusing.contains(client)) return false;
    Record(client, std::string(line));
    return true;
  }
  bool SendBatched(std::uint64_t client, std::string_view head, std::string_view element,
                   std::string_view tail) override {
    if (Refusing.contains(client)) return false;
    std::string line(head);
    line += element;
    line += tail;
    Record(client, line);
    return true;
  }

 private:
  void Record(std::uint64_t client, std::string line) {
    TJsonValue v;
    TJsonError e;
    EXPECT_TRUE(!line.empty() && line.back() == '\n' && ParseJson(line, v, e)) << line;
    const TJsonValue* method = v.Find("method");
    const TJsonValue* params = v.Find("params");
    Sent.push_back({client, method != nullptr ? method->AsString() : std::string(),
                    params != nullptr ? WriteJson(*params) : std::string()});
    Lines.push_back(std::move(line));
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
  // The interface's three arguments, then the item's time (local date-time
  // value and UTC; this server takes local time as UTC) and the number of
  // the event on its connection.
  const std::string params =
      R"(,"AppID":"{5CADF17C-25A5-49F9-A72B-1BE35D6D85BD}","Item":"ST01.TEMP","Data":"21.5",)"
      R"("Time":)" +
      WriteJson(TJsonValue(DateTimeValue({2024, 3, 3, 14, 5, 0, 0}))) +
      R"(,"UTC":"2024-03-03T14:05:00.000Z","Seq":1})";
  EXPECT_THAT(channel.Sent, ElementsAre(TSent{1, "OnItemChange",
                                              R"({"object":)" + std::to_string(a) +
                                                  R"(,"cookie":)" + std::to_string(ca) + params},
                                        TSent{2, "OnItemChange",
                                              R"({"object":)" + std::to_string(b) +
                                                  R"(,"cookie":)" + std::to_string(cb) + params}));
}

// The event lines are written by hand; they must be, byte for byte, what
// the generic JSON writer makes of the same members, whatever the texts
// hold.
TEST_F(ComServerTest, EventLinesAreWhatTheJsonWriterWritesForAwkwardTexts) {
  const std::int64_t obj = Create(1);
  const std::int64_t cookie = Advise(1, obj);
  Call(1, "SetItemLink", {obj, "{L}", "ST01.T"});
  std::string everyByte;
  for (int b = 255; b >= 0; --b) everyByte += static_cast<char>(b);
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"quotes", R"(say "hi" "")"},
      {"backslashes", R"(C:\dir\ \\ \")"},
      {"line ends and tabs", "a\nb\rc\td"},
      {"other controls", std::string("\x01\x1f\x7f\0z", 5)},
      {"bytes above ASCII", "\xe9t\xe9 \xff\x80\xc3\xa9"},
      {"every byte", everyByte},
  };
  const double time = DateTimeValue({2024, 3, 3, 14, 5, 0, 0});
  std::int64_t seq = 0;
  const auto expectLine = [&](const std::string& method, TJsonObject members) {
    TJsonObject params{{"object", TJsonValue(obj)}, {"cookie", TJsonValue(cookie)}};
    for (auto& m : members) params.push_back(std::move(m));
    params.emplace_back("Seq", TJsonValue(++seq));
    return RpcNotificationLine(method, TJsonValue(std::move(params)));
  };
  for (const auto& c : cases) {
    channel.Lines.clear();
    // A client's event (no time): the text in every field.
    Call(1, "SetItemChange", {obj, c.text, c.text, c.text});
    const std::string raised =
        expectLine("OnItemChange", {{"AppID", c.text}, {"Item", c.text}, {"Data", c.text}});
    // A stored change: the item's time and its UTC text too, as the item
    // calls answer them; each case at another time.
    db.PutValue("ST01.T", c.text);
    const TComOutcome now = Call(1, "SingleItemWithTime", {obj, "ST01.T"});
    const std::string stored = expectLine("OnItemChange", {{"AppID", kComAppID},
                                                           {"Item", "ST01.T"},
                                                           {"Data", c.text},
                                                           {"Time", *now.Result.Find("Time")},
                                                           {"UTC", *now.Result.Find("UTC")}});
    EXPECT_THAT(channel.Lines, ElementsAre(raised, stored)) << c.what;
    if (&c == &cases[0]) {
      EXPECT_EQ(*now.Result.Find("Time"), TJsonValue(time));
      EXPECT_EQ(*now.Result.Find("UTC"), TJsonValue("2024-03-03T14:05:00.000Z"));
    }
    clock.Advance(3600000 + 1500);
  }
  channel.Lines.clear();
  server->HeartBeat();
  server->AppShutdown();
  const std::string beat =
      expectLine("OnHeartBeat", {{"AppID", kComAppID}, {"TimeStamp", server->NowText()}});
  EXPECT_THAT(channel.Lines,
              ElementsAre(beat, expectLine("OnAppShutdown", {{"AppID", kComAppID}})));
}

// A sink made with AdviseBatch gets its item changes as elements of
// OnItemChanges (the members of OnItemChange without object and cookie,
// which the notification carries once); its other events, and every event
// of a sink made with Advise, come one a notification as before.  The
// numbers run per connection across both kinds.
TEST_F(ComServerTest, BatchedSinksGetChangesAsElementsAndOtherEventsAsBefore) {
  const std::int64_t a = Create(1);
  const std::int64_t b = Create(2);
  const TComOutcome batch = Call(1, "AdviseBatch", {a});
  ASSERT_FALSE(batch.Failed()) << batch.ErrorMessage();
  std::int64_t batchCookie = 0;
  batch.Result.Find("cookie")->GetInt64(batchCookie);
  const std::int64_t oldCookie = Advise(1, b);  // the same connection, the old way
  const std::int64_t otherCookie = Advise(2, a);
  Call(1, "SetItemLink", {a, "{L}", "ST01.T"});
  db.PutValue("ST01.T", "1");
  server->HeartBeat();
  Call(2, "SetItemChange", {b, "{X}", "ST\"02", "q"});  // a client's event: batched too
  const TJsonValue time(DateTimeValue({2024, 3, 3, 14, 5, 0, 0}));
  const auto stored = [&](std::int64_t seq) {
    return TJsonObject{{"AppID", kComAppID},
                       {"Item", "ST01.T"},
                       {"Data", "1"},
                       {"Time", time},
                       {"UTC", "2024-03-03T14:05:00.000Z"},
                       {"Seq", seq}};
  };
  const auto raised = [](std::int64_t seq) {
    return TJsonObject{{"AppID", "{X}"}, {"Item", "ST\"02"}, {"Data", "q"}, {"Seq", seq}};
  };
  const TJsonObject beat{{"AppID", kComAppID}, {"TimeStamp", "2024/03/03 14:05:00"}};
  const auto single = [](std::int64_t object, std::int64_t cookie, TJsonObject members,
                         std::int64_t seq = 0) {
    TJsonObject params{{"object", object}, {"cookie", cookie}};
    for (auto& m : members) params.push_back(std::move(m));
    if (seq != 0) params.emplace_back("Seq", seq);
    return WriteJson(TJsonValue(std::move(params)));
  };
  const auto batched = [&](TJsonObject change) {
    return WriteJson(
        TJsonValue(TJsonObject{{"object", a},
                               {"cookie", batchCookie},
                               {"Changes", TJsonArray{TJsonValue(std::move(change))}}}));
  };
  EXPECT_THAT(channel.Sent, ElementsAre(TSent{1, "OnItemChanges", batched(stored(1))},
                                        TSent{2, "OnItemChange", single(a, otherCookie, stored(1))},
                                        TSent{1, "OnItemChange", single(b, oldCookie, stored(2))},
                                        TSent{1, "OnHeartBeat", single(a, batchCookie, beat, 3)},
                                        TSent{2, "OnHeartBeat", single(a, otherCookie, beat, 2)},
                                        TSent{1, "OnHeartBeat", single(b, oldCookie, beat, 4)},
                                        TSent{1, "OnItemChanges", batched(raised(5))},
                                        TSent{2, "OnItemChange", single(a, otherCookie, raised(3))},
                                        TSent{1, "OnItemChange", single(b, oldCookie, raised(6))}));
  // Unadvise takes a batched sink's cookie like any other.
  EXPECT_FALSE(Call(1, "Unadvise", {a, batchCookie}).Failed());
  channel.Sent.clear();
  db.PutValue("ST01.T", "1");
  EXPECT_EQ(channel.Sent.size(), 2u);
  EXPECT_EQ(Call(1, "AdviseBatch", {a, 1}).HResult, THResult::DISP_E_BADPARAMCOUNT_);
}

// Compact batches (AdviseCompact) through a channel that joins elements as
// the transport does, read back into the changes they stand for.
class ComCompactTest : public ComServerTest {
 protected:
  fakes::TJoiningChannel joining;
  std::unique_ptr<TComServer> compact;

  void SetUp() override {
    ComServerTest::SetUp();
    compact = std::make_unique<TComServer>(TComSeams{db, decoder, status, clock, joining});
    objectTable.Attach(compact.get());
  }
  TComOutcome On(std::uint64_t client, const std::string& method, TJsonArray params) {
    return compact->Call(client, method, TJsonValue(std::move(params)));
  }
  std::int64_t Make(std::uint64_t client) {
    std::int64_t id = 0;
    On(client, "CreateObject", {kComProgID}).Result.Find("object")->GetInt64(id);
    return id;
  }
  std::int64_t Sink(std::uint64_t client, std::int64_t object, const char* how) {
    const TComOutcome out = On(client, how, {object});
    EXPECT_FALSE(out.Failed()) << how << ": " << out.ErrorMessage();
    std::int64_t cookie = 0;
    if (!out.Failed()) out.Result.Find("cookie")->GetInt64(cookie);
    return cookie;
  }
  // Every event a client got, as JSON text: an item change as OnItemChange
  // carries it after the cookie, whatever its form; any other event as its
  // method and Seq.  Compact batches are read per sink.
  std::vector<std::string> Events(std::uint64_t client) {
    joining.Flush();
    std::vector<std::string> out;
    for (const std::string& line : joining.Lines[client]) {
      TJsonValue v;
      TJsonError e;
      EXPECT_TRUE(!line.empty() && line.back() == '\n' && ParseJson(line, v, e)) << line;
      const std::string method = v.Find("method") != nullptr ? v.Find("method")->AsString() : "";
      const TJsonValue* params = v.Find("params");
      if (params == nullptr) continue;
      std::vector<TJsonValue> changes;
      if (method == kCompactChangesEvent) {
        std::int64_t object = 0;
        std::int64_t cookie = 0;
        params->Find("object")->GetInt64(object);
        params->Find("cookie")->GetInt64(cookie);
        std::string error;
        fakes::TCompactReader& reader = readers_[std::make_tuple(client, object, cookie)];
        EXPECT_TRUE(reader.Read(*params->Find("Changes"), changes, error)) << error << ": " << line;
      } else if (method == kItemChangesEvent) {
        changes = params->Find("Changes")->Items();
      } else if (method == "OnItemChange") {
        TJsonObject members;
        for (const auto& m : params->Members()) {
          if (m.first != "object" && m.first != "cookie") members.push_back(m);
        }
        changes.emplace_back(std::move(members));
      } else {
        changes.emplace_back(TJsonObject{{"event", method}, {"Seq", *params->Find("Seq")}});
      }
      for (const auto& c : changes) out.push_back(WriteJson(c));
    }
    return out;
  }
  std::vector<std::int64_t> Seqs(std::uint64_t client) {
    std::vector<std::int64_t> out;
    for (const std::string& text : Events(client)) {
      TJsonValue v;
      TJsonError e;
      std::int64_t n = 0;
      if (ParseJson(text, v, e) && v.Find("Seq") != nullptr) v.Find("Seq")->GetInt64(n);
      out.push_back(n);
    }
    return out;
  }

 private:
  // Per sink: client, object and cookie.
  std::map<std::tuple<std::uint64_t, std::int64_t, std::int64_t>, fakes::TCompactReader> readers_;
};

// The compact form stands for exactly the changes the other forms carry,
// whatever the texts hold, with times shared and differing, the AppID
// changing, and batches cut anywhere.
TEST_F(ComCompactTest, CompactBatchesReadBackAsTheFullFormForAwkwardTexts) {
  const std::int64_t a = Make(1);
  const std::int64_t b = Make(2);
  Sink(1, a, "AdviseBatch");
  Sink(2, b, "AdviseCompact");
  Sink(3, a, "Advise");
  std::string everyByte;
  for (int c = 255; c >= 0; --c) everyByte += static_cast<char>(c);
  const std::string odd("ST\"02.\\X\x01\xe9", 11);
  // Several links on one item: still one change each.
  On(1, "SetItemLink", {a, "{L}", "ST01.T"});
  On(2, "SetItemLink", {b, "{M}", "ST01.T"});
  On(2, "SetItemLink", {b, "{M}", odd});
  const struct {
    const char* what;
    std::string text;
    bool newTime;  // the clock moves before the case
    bool cut;      // the batch is written out after the case
  } cases[] = {
      {"empty", "", false, false},
      {"quotes", R"(say "hi" "")", false, true},
      {"backslashes", R"(C:\dir\ \\ \")", true, false},
      {"line ends and tabs", "a\nb\rc\td", false, false},
      {"NUL and other controls", std::string("\x01\x1f\x7f\0z", 5), true, true},
      {"bytes above ASCII", "\xe9t\xe9 \xff\x80\xc3\xa9", false, false},
      {"JSON-like", R"([1,"x"],{"Seq":9})", true, false},
      {"every byte", everyByte, false, true},
  };
  for (const auto& c : cases) {
    if (c.newTime) clock.Advance(61500);
    db.PutValue("ST01.T", c.text);
    db.PutValue(odd, c.text);
    // A client's event: no time, its own AppID and item.
    On(3, "SetItemChange", {a, c.text, c.text + "?", c.text});
    db.PutValue("ST01.T", c.text + "!");  // the decoder's AppID and time again
    if (c.cut) joining.Flush();
  }
  const std::vector<std::string> full = Events(1);
  ASSERT_EQ(full.size(), std::size(cases) * 4);
  EXPECT_EQ(Events(2), full);
  EXPECT_EQ(Events(3), full);
}

// A burst of one item's changes at one time costs a few bytes a change.
TEST_F(ComCompactTest, ABurstCostsAFewBytesAChange) {
  const std::int64_t a = Make(1);
  Sink(1, a, "AdviseBatch");
  Sink(2, a, "AdviseCompact");
  On(1, "SetItemLink", {a, "{L}", "RIVER1.WL"});
  for (int i = 0; i < 1000; ++i) db.PutValue("RIVER1.WL", std::to_string(1000 + i) + ".5");
  joining.Flush();
  const auto bytes = [&](std::uint64_t client) {
    std::size_t n = 0;
    for (const auto& line : joining.Lines[client]) n += line.size();
    return n / 1000;
  };
  EXPECT_LT(bytes(2), 20u);
  EXPECT_GT(bytes(1), 100u);
  EXPECT_EQ(Events(2), Events(1));
}

// Seq stays exact: an event the client did not take leaves its gap, in the
// middle of a batch too; a name sent with a change that was not taken is
// sent again; any other event closes the batch and the next one says all
// it shares again.
TEST_F(ComCompactTest, GapsShowAndNamesAreNeverLost) {
  const std::int64_t a = Make(1);
  Sink(1, a, "AdviseCompact");
  On(1, "SetItemLink", {a, "{L}", "X"});
  On(1, "SetItemLink", {a, "{L}", "Y"});
  joining.Refusing.insert(1);
  db.PutValue("X", "skipped: its name with it");  // 1
  joining.Refusing.clear();
  db.PutValue("X", "x2");  // 2: the name again
  db.PutValue("Y", "y3");  // 3
  compact->HeartBeat();    // 4: closes the batch
  db.PutValue("X", "x5");  // 5
  joining.Refusing.insert(1);
  db.PutValue("Y", "y6");  // 6: skipped in the middle of the batch
  joining.Refusing.clear();
  db.PutValue("Y", "y7");  // 7
  joining.Flush();
  db.PutValue("X", "x8");  // 8: a new batch
  EXPECT_THAT(Seqs(1), ElementsAre(2, 3, 4, 5, 7, 8));
  const std::vector<std::string> events = Events(1);
  ASSERT_EQ(events.size(), 6u);
  EXPECT_NE(events[0].find(R"("Item":"X","Data":"x2")"), std::string::npos) << events[0];
  EXPECT_NE(events[4].find(R"("Item":"Y","Data":"y7")"), std::string::npos) << events[4];
  // Each notification opens with all its changes share.
  for (const std::string& line : joining.Lines[1]) {
    if (line.find(kCompactChangesEvent) == std::string::npos) continue;
    EXPECT_NE(line.find(R"("Changes":[{"Seq":)"), std::string::npos) << line;
  }
  EXPECT_EQ(compact->Call(1, "EventSeq", TJsonArray{a}).Result, TJsonValue(std::int64_t{8}));
}

// Two compact sinks on one connection number their events together, each
// with its own names; numbers start afresh once no compact sink is left.
TEST_F(ComCompactTest, SinksKeepTheirOwnStateAndNumbersStartAfresh) {
  const std::int64_t a = Make(1);
  const std::int64_t b = Make(1);
  const std::int64_t first = Sink(1, a, "AdviseCompact");
  Sink(1, b, "AdviseCompact");
  On(1, "SetItemLink", {a, "{L}", "P"});
  On(1, "SetItemLink", {a, "{L}", "Q"});
  db.PutValue("P", "1");
  db.PutValue("Q", "2");
  EXPECT_THAT(Seqs(1), ElementsAre(1, 2, 3, 4));
  const std::vector<std::string> events = Events(1);
  ASSERT_EQ(events.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    const char* change = i < 2 ? R"("Item":"P","Data":"1")" : R"("Item":"Q","Data":"2")";
    EXPECT_NE(events[i].find(change), std::string::npos) << events[i];
  }
  EXPECT_FALSE(On(1, "Unadvise", {a, first}).Failed());
  compact->ClientGone(1);
  const std::int64_t c = Make(2);
  Sink(2, c, "AdviseCompact");
  db.PutValue("Q", "3");
  joining.Flush();
  ASSERT_EQ(joining.Lines[2].size(), 1u);
  EXPECT_NE(joining.Lines[2][0].find(R"([0,"3","Q"])"), std::string::npos) << joining.Lines[2][0];
}

// A broadcast from inside a send (a client that goes runs the disconnect
// handlers, which may raise events) must not change what the outer
// broadcast still sends to the sinks after it.
TEST(ComCompactNested, ANestedBroadcastLeavesTheOuterOneAsItIs) {
  FakeClock clock{{2024, 3, 3, 14, 5, 0, 0}};
  TRecordingStatusSink status;
  FakeDecoder decoder;
  TComObjectTable objectTable;
  TVIDidadaDatabase db{1024, nullptr, 1024, clock, &objectTable, kComAppID};
  db.SetAutoCreate(true, "");
  class TNestingChannel : public fakes::TJoiningChannel {
   public:
    TComServer* Server = nullptr;
    int Nest = 0;  // the next send to client 1 raises this many events after it
    bool SendBatched(std::uint64_t client, std::string_view head, std::string_view element,
                     std::string_view tail) override {
      // As the transport: the element is in place before a write runs the
      // handlers of a client that went.
      const bool taken = TJoiningChannel::SendBatched(client, head, element, tail);
      while (client == 1 && Nest > 0) {
        --Nest;
        Server->BroadcastItemChange("{NESTED}", "N" + std::to_string(Nest), "n");
      }
      return taken;
    }
  } channel;
  TComServer server(TComSeams{db, decoder, status, clock, channel});
  channel.Server = &server;
  objectTable.Attach(&server);
  const char* forms[] = {"AdviseCompact", "AdviseCompact", "AdviseBatch"};
  for (std::uint64_t client = 1; client <= 3; ++client) {
    server.Call(client, "CreateObject", TJsonArray{kComProgID});
    server.Call(client, forms[client - 1], TJsonArray{static_cast<std::int64_t>(client)});
  }
  server.Call(1, "SetItemLink", TJsonArray{1, "{L}", "ST01.T"});
  db.PutValue("ST01.T", "before");
  channel.Nest = 2;
  db.PutValue("ST01.T", "outer");
  db.PutValue("ST01.T", "after");
  channel.Flush();
  const auto changes = [&](std::uint64_t client) {
    std::vector<std::string> out;
    fakes::TCompactReader reader;
    for (const std::string& line : channel.Lines[client]) {
      TJsonValue v;
      TJsonError e;
      EXPECT_TRUE(ParseJson(line, v, e)) << line;
      const TJsonValue& list = *v.Find("params")->Find("Changes");
      std::vector<TJsonValue> read;
      std::string error;
      if (v.Find("method")->AsString() == kCompactChangesEvent) {
        EXPECT_TRUE(reader.Read(list, read, error)) << error << ": " << line;
      } else {
        read = list.Items();
      }
      for (const auto& c : read) out.push_back(WriteJson(c));
    }
    return out;
  };
  const std::vector<std::string> reference = changes(3);
  ASSERT_EQ(reference.size(), 5u);
  EXPECT_NE(reference[3].find(R"("AppID":"{5CADF17C)"), std::string::npos) << reference[3];
  EXPECT_NE(reference[3].find(R"("Data":"outer","Time")"), std::string::npos) << reference[3];
  EXPECT_EQ(changes(2), reference);
  // The sink whose send raised the nested events got them after the outer
  // change, the others before it.
  const std::vector<std::string> first = changes(1);
  ASSERT_EQ(first.size(), 5u);
  const char* want[] = {
      R"("AppID":"{5CADF17C-25A5-49F9-A72B-1BE35D6D85BD}","Item":"ST01.T","Data":"before","Time")",
      R"("AppID":"{5CADF17C-25A5-49F9-A72B-1BE35D6D85BD}","Item":"ST01.T","Data":"outer","Time")",
      R"({"AppID":"{NESTED}","Item":"N1","Data":"n","Seq":3})",
      R"({"AppID":"{NESTED}","Item":"N0","Data":"n","Seq":4})",
      R"("AppID":"{5CADF17C-25A5-49F9-A72B-1BE35D6D85BD}","Item":"ST01.T","Data":"after","Time")"};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_NE(first[i].find(want[i]), std::string::npos) << first[i];
  }
}

// The item calls beside the interface's members: SingleItemWithTime and
// ListItems.
class ComItemCallsTest : public ComServerTest {
 protected:
  std::int64_t obj = 0;
  void SetUp() override {
    ComServerTest::SetUp();
    obj = Create(1);
  }
  // A page's item names and its "More" and "Next".
  struct TPage {
    std::vector<std::string> Names;
    bool More = false;
    TJsonValue Next;
  };
  TPage List(const std::string& prefix, const std::string& after, TJsonValue count) {
    const TComOutcome out = server->Call(1, "ListItems", TJsonArray{obj, prefix, after, count});
    EXPECT_FALSE(out.Failed()) << out.ErrorMessage();
    TPage page;
    if (out.Failed()) return page;
    for (const auto& item : out.Result.Find("Items")->Items()) {
      page.Names.push_back(item.Find("Item")->AsString());
    }
    page.More = out.Result.Find("More")->AsBool();
    page.Next = *out.Result.Find("Next");
    return page;
  }
};

TEST_F(ComItemCallsTest, SingleItemWithTimeAnswersTheValueAndTheItemsTime) {
  db.PutValue("ST01.TEMP", "21.5");
  const double stored = DateTimeValue({2024, 3, 3, 14, 5, 0, 0});
  clock.Advance(90 * 60000);  // the item keeps the time it was stored at
  const double now = DateTimeValue({2024, 3, 3, 15, 35, 0, 0});
  const struct {
    const char* item;
    bool autoCreate;
    TJsonValue data;
    TJsonValue time;
    TJsonValue utc;
  } cases[] = {
      {"ST01.TEMP", true, "21.5", stored, "2024-03-03T14:05:00.000Z"},
      {"st01.temp", false, "21.5", stored, "2024-03-03T14:05:00.000Z"},  // any letter case
      {"ST01.NEW", true, "", now, "2024-03-03T15:35:00.000Z"},           // made, as SingleItem does
      {"ST01.GONE", false, "ERROR", nullptr, nullptr},                   // refused
  };
  for (const auto& c : cases) {
    db.SetAutoCreate(c.autoCreate, "");
    const TComOutcome out = Call(1, "SingleItemWithTime", {obj, c.item});
    ASSERT_FALSE(out.Failed()) << c.item << ": " << out.ErrorMessage();
    EXPECT_EQ(*out.Result.Find("Item"), TJsonValue(c.item)) << c.item;
    EXPECT_EQ(*out.Result.Find("Data"), c.data) << c.item;
    EXPECT_EQ(*out.Result.Find("Time"), c.time) << c.item;
    EXPECT_EQ(*out.Result.Find("UTC"), c.utc) << c.item;
    // The text of SingleItem is the same.
    EXPECT_EQ(Call(1, "SingleItem", {obj, c.item}).Result, c.data) << c.item;
  }
  EXPECT_TRUE(db.ItemExists("ST01.NEW"));
  EXPECT_FALSE(db.ItemExists("ST01.GONE"));
}

TEST_F(ComItemCallsTest, TimesAreConvertedToUtcByTheZoneRules) {
  // A zone one hour ahead of UTC in winter and two in summer (from the
  // local date 2024-03-31 02:00 on, seconds since 1970 of local time).
  constexpr std::int64_t kSummerFrom = 1711850400;
  TComServer zoned(TComSeams{db, decoder, status, clock, channel, [](std::int64_t local) {
                               return local - (local >= kSummerFrom ? 7200 : 3600);
                             }});
  const std::int64_t id = [&] {
    std::int64_t n = 0;
    zoned.Call(1, "CreateObject", TJsonArray{kComProgID}).Result.Find("object")->GetInt64(n);
    return n;
  }();
  const struct {
    TLocalDateTime local;
    const char* utc;
  } cases[] = {
      {{2024, 3, 3, 14, 5, 0, 0}, "2024-03-03T13:05:00.000Z"},
      {{2024, 3, 31, 1, 59, 59, 250}, "2024-03-31T00:59:59.250Z"},
      {{2024, 3, 31, 3, 0, 0, 0}, "2024-03-31T01:00:00.000Z"},
      {{2024, 7, 1, 0, 30, 0, 0}, "2024-06-30T22:30:00.000Z"},  // the day before in UTC
      {{2024, 3, 3, 14, 5, 0, 0}, "2024-03-03T13:05:00.000Z"},  // back again: no stale hour
  };
  for (const auto& c : cases) {
    clock.SetLocalNow(c.local);
    db.PutValue("ST09.X", "1");
    const TComOutcome out = zoned.Call(1, "SingleItemWithTime", TJsonArray{id, "ST09.X"});
    EXPECT_EQ(out.Result.Find("UTC")->AsString(), c.utc) << c.utc;
  }
}

TEST_F(ComItemCallsTest, ListItemsPagesByNameWithAPrefix) {
  for (const char* key :
       {"ST01.A", "st01.b", "ST01.$SATID", "ST02.A", "ST010.X", "$TIMETAG", "Z"}) {
    db.PutValue(key, "v");
  }
  // Key order, letters in either case equal; the prefix too.
  EXPECT_EQ(List("", "", 100).Names,
            (std::vector<std::string>{"$TIMETAG", "ST01.$SATID", "ST01.A", "st01.b", "ST010.X",
                                      "ST02.A", "Z"}));
  EXPECT_EQ(List("st01.", "", 100).Names,
            (std::vector<std::string>{"ST01.$SATID", "ST01.A", "st01.b"}));
  EXPECT_EQ(List("ST01.$", "", 100).Names, (std::vector<std::string>{"ST01.$SATID"}));
  EXPECT_TRUE(List("NOPE", "", 100).Names.empty());

  // Page by page, two at a time: every item once, in order.
  std::vector<std::string> all;
  TJsonValue after = "";
  int pages = 0;
  while (true) {
    const TPage page = List("ST0", after.AsString(), 2);
    all.insert(all.end(), page.Names.begin(), page.Names.end());
    ++pages;
    if (!page.More) {
      EXPECT_TRUE(page.Next.IsNull());
      break;
    }
    EXPECT_EQ(page.Next, TJsonValue(page.Names.back()));
    after = page.Next;
    if (pages == 1) {
      // Items made meanwhile: one before the cursor is not listed, one
      // after it is, and nothing is repeated or skipped.
      db.PutValue("ST01.0", "v");
      db.PutValue("ST01.C", "v");
    }
  }
  EXPECT_EQ(all, (std::vector<std::string>{"ST01.$SATID", "ST01.A", "st01.b", "ST01.C", "ST010.X",
                                           "ST02.A"}));
  EXPECT_EQ(pages, 3);
  // After the last name, or past every name: an empty last page.
  const TPage end = List("", "ZZZ", 5);
  EXPECT_TRUE(end.Names.empty());
  EXPECT_FALSE(end.More);
}

TEST_F(ComItemCallsTest, ListItemsCarriesValuesAndTimesAndIsBounded) {
  db.PutValue("ST01.A", "12.5");
  clock.Advance(1500);
  db.PutValue("ST01.B", "N/A");
  const TComOutcome out = Call(1, "ListItems", {obj, "ST01.", "", 10});
  ASSERT_FALSE(out.Failed());
  const TJsonArray& items = out.Result.Find("Items")->Items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].Find("Data")->AsString(), "N/A");
  EXPECT_EQ(items[1].Find("UTC")->AsString(), "2024-03-03T14:05:01.500Z");
  EXPECT_EQ(*items[0].Find("Time"), TJsonValue(DateTimeValue({2024, 3, 3, 14, 5, 0, 0})));
  // Whether an item is linked, so a client links only what is not.
  EXPECT_EQ(*items[0].Find("Linked"), TJsonValue(false));
  Call(1, "SetItemLink", {obj, "{X}", "ST01.A"});
  EXPECT_EQ(
      *Call(1, "ListItems", {obj, "ST01.A", "", 1}).Result.Find("Items")->Items()[0].Find("Linked"),
      TJsonValue(true));
  // A page holds at most kListItemsMax items, however many are asked for.
  for (int i = 0; i < kListItemsMax + 5; ++i) db.AddItem("BULK." + std::to_string(1000000 + i));
  const TPage first = List("BULK.", "", 1 << 30);
  EXPECT_EQ(first.Names.size(), static_cast<std::size_t>(kListItemsMax));
  EXPECT_TRUE(first.More);
  EXPECT_EQ(List("BULK.", first.Next.AsString(), 1 << 30).Names.size(), 5u);

  const struct {
    TJsonValue params;
    THResult hr;
  } bad[] = {
      {TJsonArray{obj, "ST", ""}, THResult::DISP_E_BADPARAMCOUNT_},
      {TJsonArray{obj, "ST", "", 0}, THResult::DISP_E_TYPEMISMATCH_},
      {TJsonArray{obj, "ST", "", -4}, THResult::DISP_E_TYPEMISMATCH_},
      {TJsonArray{obj, "ST", "", 2.5}, THResult::DISP_E_TYPEMISMATCH_},
      {TJsonArray{obj, "ST", "", "10"}, THResult::DISP_E_TYPEMISMATCH_},
      {TJsonArray{obj, "ST", nullptr, 10}, THResult::DISP_E_TYPEMISMATCH_},
      {TJsonArray{obj, 5, "", 10}, THResult::DISP_E_TYPEMISMATCH_},
      {TJsonArray{obj + 50, "ST", "", 10}, THResult::RPC_E_DISCONNECTED_},
  };
  for (const auto& c : bad) {
    EXPECT_EQ(server->Call(1, "ListItems", c.params).HResult, c.hr) << WriteJson(c.params);
  }
  const struct {
    TJsonValue params;
    THResult hr;
  } badSingle[] = {
      {TJsonArray{obj}, THResult::DISP_E_BADPARAMCOUNT_},
      {TJsonArray{obj, 7}, THResult::DISP_E_TYPEMISMATCH_},
      {TJsonArray{"x", "ST01.A"}, THResult::DISP_E_TYPEMISMATCH_},
  };
  for (const auto& c : badSingle) {
    EXPECT_EQ(server->Call(1, "SingleItemWithTime", c.params).HResult, c.hr) << WriteJson(c.params);
  }
}

// Every event carries the number of the events meant for its connection:
// each connection counts on its own, a connection with two sinks counts
// both, and an event a connection did not take leaves a gap.
TEST_F(ComServerTest, EventsAreNumberedPerConnectionAndASkippedOneLeavesAGap) {
  const std::int64_t a = Create(1);
  const std::int64_t b = Create(2);
  Advise(1, a);
  Advise(1, b);  // client 1 listens twice
  Advise(2, b);
  Call(1, "SetItemLink", {a, "{A}", "ST01.T"});
  const auto seqs = [&](std::uint64_t client) {
    std::vector<std::int64_t> out;
    for (const TSent& sent : channel.Sent) {
      if (sent.Client != client) continue;
      TJsonValue v;
      TJsonError e;
      EXPECT_TRUE(ParseJson(sent.Params, v, e));
      std::int64_t n = 0;
      EXPECT_TRUE(v.Find("Seq")->GetInt64(n)) << sent.Params;
      out.push_back(n);
    }
    return out;
  };
  db.PutValue("ST01.T", "1");
  server->HeartBeat();
  EXPECT_THAT(seqs(1), ElementsAre(1, 2, 3, 4));
  EXPECT_THAT(seqs(2), ElementsAre(1, 2));
  channel.Refusing = {2};
  db.PutValue("ST01.T", "2");
  channel.Refusing.clear();
  db.PutValue("ST01.T", "3");
  EXPECT_THAT(seqs(2), ElementsAre(1, 2, 4));  // 3 was not taken
  EXPECT_THAT(seqs(1), ElementsAre(1, 2, 3, 4, 5, 6, 7, 8));
  // EventSeq answers the last number of the calling connection.
  const auto eventSeq = [&](std::uint64_t client, std::int64_t object) {
    std::int64_t n = -1;
    Call(client, "EventSeq", {object}).Result.GetInt64(n);
    return n;
  };
  EXPECT_EQ(eventSeq(1, a), 8);
  EXPECT_EQ(eventSeq(2, a), 4);
  EXPECT_EQ(eventSeq(3, b), 0);  // nothing meant for it yet
  channel.Refusing = {2};
  db.PutValue("ST01.T", "4");
  channel.Refusing.clear();
  EXPECT_EQ(eventSeq(2, a), 5);  // the last one was skipped: only this tells
  EXPECT_EQ(Call(2, "EventSeq", {a + 100}).HResult, THResult::RPC_E_DISCONNECTED_);
  // A new connection counts from 1; so does an id that comes back.
  server->ClientGone(2);
  channel.Sent.clear();
  Advise(2, Create(2));
  Advise(3, a);
  server->AppShutdown();
  EXPECT_THAT(seqs(2), ElementsAre(1));
  EXPECT_THAT(seqs(3), ElementsAre(1));
  EXPECT_THAT(seqs(1), ElementsAre(11));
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
