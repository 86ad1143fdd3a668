// The OPC calls as JSON methods: argument and result names, VARIANTs and
// file times on the wire, references, and bad input.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "opc_fixture.h"

namespace qv {
namespace {

using namespace opc;

// Tests the dispatcher that turns JSON method names and parameter objects into OPC server, group,
// item, enumerator and callback calls, and answers with JSON results. The fixture's Call parses
// the parameter text, dispatches it for a client number and expects the method name to be
// recognised. Hr and Int read integer members, giving -1 when Int's member is absent. Open fills
// server, group and item, which later calls pass back as "object" or "phServer". The cases cover
// discovery, sync reads and writes, callback encoding, reference counts, enumerators, a table of
// malformed requests that must each return an HRESULT, and VARIANTs round-tripping through their
// wire form.
class OpcDispatchTest : public ::testing::Test, public testing::OpcFixture {
 protected:
  // Objects belong to a connection, so the client number defaults to 1, the same one Open uses;
  // known reports whether the dispatcher recognised the method name.
  TJsonValue Call(const std::string& method, const std::string& params, std::uint64_t client = 1) {
    TJsonValue p;
    TJsonError e;
    EXPECT_TRUE(ParseJson(params, p, e)) << params;
    bool known = false;
    TJsonValue r = dispatcher.Call(client, method, p, known);
    EXPECT_TRUE(known) << method;
    return r;
  }
  static std::int64_t Hr(const TJsonValue& r) {
    std::int64_t n = -1;
    r.Find("hr")->GetInt64(n);
    return n;
  }
  // Unlike Hr, a missing member is tolerated here and yields -1, which callers use as a plain
  // mismatch value.
  static std::int64_t Int(const TJsonValue& r, const char* name) {
    std::int64_t n = -1;
    const TJsonValue* v = r.Find(name);
    if (v != nullptr) v->GetInt64(n);
    return n;
  }
  // A server object and a group with DATA.ST01.TEMP (requested VT_R8).
  void Open() {
    server = Int(Call("OPC.CreateServer", "{}"), "object");
    const TJsonValue g =
        Call("IOPCServer.AddGroup", "{\"object\":" + std::to_string(server) +
                                        ",\"szName\":\"G\",\"dwRequestedUpdateRate\":100,"
                                        "\"hClientGroup\":5}");
    // The requested 100 ms is revised to 1000, so AddGroup reports OPC_S_UNSUPPORTEDRATE instead
    // of 0; an ASSERT failure only leaves Open early.
    ASSERT_EQ(Hr(g), static_cast<std::int64_t>(OPC_S_UNSUPPORTEDRATE));
    EXPECT_EQ(Int(g, "pRevisedUpdateRate"), 1000);
    // The new group's handle comes back in ppUnk.
    group = Int(g, "ppUnk");
    const TJsonValue items =
        Call("IOPCItemMgt.AddItems",
             "{\"object\":" + std::to_string(group) +
                 ",\"pItemArray\":[{\"szItemID\":\"DATA.ST01.TEMP\",\"hClient\":7,"
                 "\"vtRequestedDataType\":5},\"DATA.NOPE\"]}");
    // The second entry is a bare string naming no item, so only the first succeeds and the call as
    // a whole answers 1, not 0.
    ASSERT_EQ(Hr(items), 1);
    // The first result's hServer is the handle later reads and writes address.
    item = Int(items.Find("ppAddResults")->Items()[0], "hServer");
  }
  // The object is left unclosed so callers append more members and the closing brace.
  std::string Obj(std::int64_t id) { return "{\"object\":" + std::to_string(id); }

  // host comes from the OpcFixture base, which is constructed before this member.
  TOpcDispatcher dispatcher{host};
  std::int64_t server = 0, group = 0, item = 0;
};

TEST_F(OpcDispatchTest, DiscoveryAndStatus) {
  const TJsonValue list = Call("OPC.ListServers", "null");
  EXPECT_EQ(list.Find("servers")->Items()[0].Find("ProgID")->AsString(), "Orvane.ROREdiviz.DA");
  EXPECT_EQ(Hr(Call("OPC.CreateServer", "{\"clsid\":\"Other.Server\"}")),
            static_cast<std::int64_t>(REGDB_E_CLASSNOTREG));
  Open();
  const TJsonValue status = Call("IOPCServer.GetStatus", Obj(server) + "}");
  const TJsonValue* s = status.Find("ppServerStatus");
  ASSERT_NE(s, nullptr);
  // Open added exactly one group, and the count reflects it.
  EXPECT_EQ(Int(*s, "dwGroupCount"), 1);
  EXPECT_EQ(s->Find("szVendorInfo")->AsString(), "QUOVELLE");
  // File times go on the wire as an object whose utc member is ISO text with milliseconds.
  EXPECT_EQ(s->Find("ftStartTime")->Find("utc")->AsString(), "2024-03-03T13:05:00.000Z");
  const TJsonValue text =
      Call("IOPCCommon.GetErrorString", Obj(server) + ",\"dwError\":-2147024809}");
  EXPECT_EQ(text.Find("ppString")->AsString(), "The parameter is incorrect");
}

TEST_F(OpcDispatchTest, SyncReadAndCallbacksOnTheWire) {
  Open();
  // The first Advise on a group hands out cookie 1.
  EXPECT_EQ(Int(Call("IConnectionPoint.Advise", Obj(group) + "}"), "pdwCookie"), 1);
  Pulse();
  ASSERT_EQ(sink.entries.size(), 1u);
  const TJsonValue cb = CallbackToWire(sink.entries[0].Callback);
  EXPECT_EQ(CallbackMethod(sink.entries[0].Callback), "IOPCDataCallback.OnDataChange");
  EXPECT_EQ(Int(cb, "object"), group);
  EXPECT_EQ(Int(cb, "hGroup"), 5);
  // A VARIANT travels as {vt, value}; vt 5 is the type requested for this item in Open.
  EXPECT_EQ(WriteJson(*cb.Find("pvValues")), "[{\"vt\":5,\"value\":12.5}]");
  EXPECT_EQ(WriteJson(*cb.Find("pwQualities")), "[192]");

  // Handle 999 was never issued, so the call answers 1 while ppErrors keeps 0 for the good item
  // and a non-zero code for the bad one.
  const TJsonValue read = Call("IOPCSyncIO.Read", Obj(group) + ",\"dwSource\":1,\"phServer\":[" +
                                                      std::to_string(item) + ",999]}");
  EXPECT_EQ(Hr(read), 1);
  const TJsonValue& state = read.Find("ppItemValues")->Items()[0];
  EXPECT_EQ(Int(state, "hClient"), 7);
  EXPECT_EQ(WriteJson(*state.Find("vDataValue")), "{\"vt\":5,\"value\":12.5}");
  EXPECT_EQ(WriteJson(*read.Find("ppErrors")), "[0,3221487617]");

  // The value is written as vt 3 with 42 and lands in the database as the text "42".
  const TJsonValue write =
      Call("IOPCSyncIO.Write", Obj(group) + ",\"phServer\":[" + std::to_string(item) +
                                   "],\"pItemValues\":[{\"vt\":3,\"value\":42}]}");
  EXPECT_EQ(Hr(write), 0);
  std::string v;
  // The database keys the item without the DATA topic prefix.
  db.GetValue("ST01.TEMP", v);
  EXPECT_EQ(v, "42");
}

TEST_F(OpcDispatchTest, ReferencesAndRelease) {
  Open();
  // A second reference from GetGroupByName keeps the group in use.
  const TJsonValue again = Call("IOPCServer.GetGroupByName", Obj(server) + ",\"szName\":\"G\"}");
  EXPECT_EQ(Int(again, "ppUnk"), group);
  const std::string remove = Obj(server) + ",\"hServerGroup\":2}";
  // Two client references (AddGroup and GetGroupByName) keep the group in use.
  EXPECT_EQ(Hr(Call("IOPCServer.RemoveGroup", remove)), static_cast<std::int64_t>(OPC_S_INUSE));
  // Release answers with the references still held.
  EXPECT_EQ(Int(Call("OPC.Release", Obj(group) + "}"), "refs"), 1);
  // With one reference left the group can be removed, though the client's handle stays live.
  EXPECT_EQ(Hr(Call("IOPCServer.RemoveGroup", remove)), 0);
  // Still held by the client: it answers until released.
  EXPECT_EQ(Hr(Call("IOPCAsyncIO2.GetEnable", Obj(group) + "}")), 0);
  // Dropping the last reference removes the object, so the next call finds it disconnected.
  EXPECT_EQ(Int(Call("OPC.Release", Obj(group) + "}"), "refs"), 0);
  EXPECT_EQ(Hr(Call("IOPCAsyncIO2.GetEnable", Obj(group) + "}")),
            static_cast<std::int64_t>(RPC_E_DISCONNECTED));
  // Objects are per connection.
  EXPECT_EQ(Hr(Call("IOPCServer.GetStatus", Obj(server) + "}", 2)),
            static_cast<std::int64_t>(RPC_E_DISCONNECTED));
}

TEST_F(OpcDispatchTest, EnumeratorsOnTheWire) {
  Open();
  const TJsonValue browse = Call("IOPCBrowseServerAddressSpace.BrowseOPCItemIDs",
                                 Obj(server) + ",\"dwBrowseFilterType\":3}");
  const std::int64_t e = Int(browse, "ppIEnumString");
  // Asking for 10 when fewer remain yields a non-zero hr, with pceltFetched giving how many came.
  const TJsonValue next = Call("IEnumString.Next", Obj(e) + ",\"celt\":10}");
  EXPECT_EQ(Hr(next), 1781);
  EXPECT_EQ(Int(next, "pceltFetched"), 3);
  EXPECT_EQ(next.Find("rgelt")->Items()[2].AsString(), "DATA.ST01.TEMP");
  // The handle is a string enumerator, so another enumerator interface's method is refused.
  EXPECT_EQ(Hr(Call("IEnumUnknown.Next", Obj(e) + "}")), static_cast<std::int64_t>(E_NOINTERFACE));
  // riid chooses which enumerator kind the call returns.
  const TJsonValue groups = Call("IOPCServer.CreateGroupEnumerator",
                                 Obj(server) + ",\"dwScope\":3,\"riid\":\"IEnumUnknown\"}");
  const TJsonValue handed = Call("IEnumUnknown.Next", Obj(Int(groups, "ppUnk")) + ",\"celt\":1}");
  // An IEnumUnknown hands out object handles as JSON numbers, which equal the group's handle.
  EXPECT_EQ(handed.Find("rgelt")->Items()[0].AsReal(), static_cast<double>(group));
  const TJsonValue attrs = Call("IOPCItemMgt.CreateEnumerator", Obj(group) + "}");
  // Asking for zero elements fetches none and answers the same hr as a short fetch.
  const TJsonValue a =
      Call("IEnumOPCItemAttributes.Next", Obj(Int(attrs, "ppUnk")) + ",\"celt\":0}");
  EXPECT_EQ(Hr(a), 1781);
  EXPECT_EQ(Int(a, "pceltFetched"), 0);
}

TEST_F(OpcDispatchTest, BadInputAnswersCodesNeverCrashes) {
  Open();
  // One more element than kOpcMaxArray: a limit of 4 would give "[1,1,1,1,1]".
  const std::string big = [] {
    std::string s = "[";
    for (std::size_t i = 0; i <= kOpcMaxArray; ++i) s += i == 0 ? "1" : ",1";
    return s + "]";
  }();
  // Each row pairs a malformed or misaddressed request with the HRESULT it must return: non-object
  // parameters, a missing, mistyped or unknown object, an object lacking the interface, empty,
  // wrong-kind or oversized arrays, out-of-range handles, rejected write values, and async reads
  // with no callback advised.
  const struct {
    const char* method;
    std::string params;
    HRESULT hr;
  } cases[] = {
      {"IOPCServer.GetStatus", "[]", E_INVALIDARG},
      {"IOPCServer.GetStatus", "{}", E_INVALIDARG},
      {"IOPCServer.GetStatus", "{\"object\":\"x\"}", E_INVALIDARG},
      {"IOPCServer.GetStatus", "{\"object\":987}", RPC_E_DISCONNECTED},
      {"IOPCServer.GetStatus", Obj(group) + "}", E_NOINTERFACE},
      {"IOPCItemMgt.AddItems", Obj(server) + ",\"pItemArray\":[]}", E_NOINTERFACE},
      {"IOPCItemMgt.AddItems", Obj(group) + ",\"pItemArray\":[]}", E_INVALIDARG},
      {"IOPCItemMgt.AddItems", Obj(group) + ",\"pItemArray\":[5]}", E_INVALIDARG},
      {"IOPCItemMgt.AddItems", Obj(group) + ",\"pItemArray\":{}}", E_INVALIDARG},
      {"IOPCItemMgt.RemoveItems", Obj(group) + ",\"phServer\":" + big + "}", E_INVALIDARG},
      {"IOPCItemMgt.RemoveItems", Obj(group) + ",\"phServer\":[-99999999999]}", E_INVALIDARG},
      {"IOPCItemMgt.RemoveItems", Obj(group) + ",\"phServer\":[424242]}", S_FALSE},
      {"IOPCItemMgt.SetDatatypes",
       Obj(group) + ",\"phServer\":[2],\"pRequestedDatatypes\":[70000]}", S_OK},
      {"IOPCSyncIO.Write", Obj(group) + ",\"phServer\":[2],\"pItemValues\":[{\"vt\":99}]}",
       E_INVALIDARG},
      {"IOPCSyncIO.Write", Obj(group) + ",\"phServer\":[2],\"pItemValues\":[]}", E_INVALIDARG},
      {"IOPCSyncIO.Write",
       Obj(group) + ",\"phServer\":[2],\"pItemValues\":[{\"vt\":2,\"value\":1e9}]}", E_INVALIDARG},
      {"IOPCAsyncIO2.Read", Obj(group) + ",\"phServer\":[2]}", CONNECT_E_NOCONNECTION},
      {"IEnumString.Next", Obj(group) + "}", E_NOINTERFACE},
      {"IConnectionPoint.Advise", Obj(group) + ",\"riid\":\"IOPCShutdown\"}", E_NOINTERFACE},
      {"IOPCBrowse.Browse", Obj(server) + ",\"pszContinuationPoint\":\"x\"}", E_INVALIDARG},
      {"IOPCServer.AddGroup", Obj(server) + ",\"pPercentDeadband\":\"x\"}", E_INVALIDARG},
      {"IOPCItemIO.Read", Obj(server) + ",\"pszItemIDs\":[]}", E_INVALIDARG},
      {"IOPCItemIO.Read", Obj(server) + ",\"pszItemIDs\":[1]}", E_INVALIDARG},
      {"OPC.Release", "{\"object\":-1}", E_INVALIDARG},
  };
  // Only the first 120 characters of params are printed, so the oversized array doesn't flood a
  // failure message.
  for (const auto& c : cases) {
    EXPECT_EQ(Hr(Call(c.method, c.params)), static_cast<std::int64_t>(c.hr))
        << c.method << " " << c.params.substr(0, 120);
  }
  // known starts true, so the check proves the dispatcher cleared it for an unknown method.
  bool known = true;
  dispatcher.Call(1, "IOPCServer.NoSuchMethod", TJsonValue(), known);
  EXPECT_FALSE(known);
}

// Encodes VARIANTs to wire JSON and back, and checks that malformed wire values are refused.
TEST(OpcWireValues, VariantsRoundTripAndRefuseTheUnknown) {
  // The values span empty, null, a string with non-printable bytes, bool, signed 16-bit, an
  // unsigned 32-bit value above the signed range, double, float, the largest unsigned 64-bit value
  // and a mixed array.
  const Variant values[] = {Variant(),
                            Variant::Null(),
                            Variant("a\x01\xff"),
                            Variant(true),
                            Variant(static_cast<std::int16_t>(-3)),
                            Variant(static_cast<std::uint32_t>(4000000000u)),
                            Variant(2.5),
                            Variant(static_cast<float>(1.5f)),
                            Variant(static_cast<std::uint64_t>(~0ull)),
                            Variant(Variant::TArray{Variant(1), Variant("x")})};
  for (const Variant& v : values) {
    Variant back;
    std::string error;
    // Each value must decode without error and compare equal to what was encoded.
    ASSERT_TRUE(VariantFromWire(VariantToWire(v), back, error)) << error;
    EXPECT_EQ(back, v) << WriteJson(VariantToWire(v));
  }
  Variant out;
  std::string error;
  // Twenty levels, each wrapping the previous object in a one-element array under vt 0x200C;
  // decoding this nesting is refused.
  TJsonValue deep = TJsonValue::Object();
  for (int i = 0; i < 20; ++i) {
    TJsonValue outer = TJsonValue::Object();
    outer.Set("vt", 0x200C);
    outer.Set("value", TJsonArray{deep});
    deep = outer;
  }
  EXPECT_FALSE(VariantFromWire(deep, out, error));
  // A vt paired with a value of the wrong JSON kind is refused.
  TJsonValue bad = TJsonValue::Object();
  bad.Set("vt", 8);
  bad.Set("value", 3);
  EXPECT_FALSE(VariantFromWire(bad, out, error));
}

}  // namespace
}  // namespace qv
