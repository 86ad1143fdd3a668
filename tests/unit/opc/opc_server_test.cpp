// The server object: groups, name space, properties, item I/O, status,
// error strings, enumerators and lifetimes, on the item handle table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "opc_fixture.h"

namespace qv {
namespace {

using namespace opc;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The fixture supplies what the tests below use: the server and group factories, the controllable
// clock, the host that holds references, the database and Pulse().
class OpcServerTest : public ::testing::Test, public testing::OpcFixture {};

// Codes from the server's own table keep their text as written, including the final period; the
// system codes here come back without one; a code neither source knows gives no text, and
// ResultName then falls back to the code in hex.
TEST(OpcErrorStrings, ServerTableThenTrimmedSystemTexts) {
  const struct {
    HRESULT code;
    std::optional<std::string> text;
  } cases[] = {
      {0xC004000C, "Duplicate name not allowed."},
      {0x0004000D,
       "The server does not support the requested data rate but will use the closest available "
       "rate."},
      {0xC0040203, "The server does not recognise the passed property ID."},
      {0x00040200, "The condition has already been acknowleged."},
      {0x80070057, "The parameter is incorrect"},
      {0x80004005, "Unspecified error"},
      {0x80020005, "Type mismatch"},
      {0x12345678, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorString(c.code), c.text) << ResultName(c.code);
  }
  EXPECT_EQ(ResultName(0xC0040001), "OPC_E_INVALIDHANDLE");
  EXPECT_EQ(ResultName(0x12345678), "0x12345678");
}

// GetErrorString turns a missing text into E_INVALIDARG instead of answering S_OK with empty text.
TEST_F(OpcServerTest, GetErrorStringAnswersInvalidArgForUnknownCodes) {
  auto server = Server();
  std::string text;
  EXPECT_EQ(server->GetErrorString(0xC004000C, text), S_OK);
  EXPECT_EQ(text, "Duplicate name not allowed.");
  EXPECT_EQ(server->GetErrorString(0x12345678, text), E_INVALIDARG);
}

// A requested rate of 100 is revised to 1000 and reported as OPC_S_UNSUPPORTEDRATE, while 199 is
// kept; group handles start at 2 here, and the bias comes from the fixture's zone.
TEST_F(OpcServerTest, AddGroupNamesRatesAndHandles) {
  auto server = Server();
  std::shared_ptr<TOPCGroup> a, b, c, d;
  std::uint32_t revised = 0;
  TDA3::TAddGroup request;
  request.RequestedUpdateRate = 100;
  // Two empty names in the same millisecond.
  EXPECT_EQ(server->AddGroup(request, a, revised), OPC_S_UNSUPPORTEDRATE);
  EXPECT_EQ(revised, 1000u);
  request.RequestedUpdateRate = 199;
  EXPECT_EQ(server->AddGroup(request, b, revised), S_OK);
  EXPECT_EQ(revised, 199u);
  const std::string tick = std::to_string(clock.MonotonicMs());
  EXPECT_EQ(a->Name, tick);
  // An empty name becomes the current millisecond tick, and each further candidate repeats the
  // tick once more, so the second group in the same millisecond gets the tick twice.
  EXPECT_EQ(b->Name, tick + tick);
  EXPECT_EQ(a->hServer, 2u);
  EXPECT_EQ(b->hServer, 3u);
  EXPECT_EQ(a->UpdateRate, 1000u);
  EXPECT_EQ(a->TimeBias, -60);  // the zone's bias in minutes
  // An exact name in use, private or public.
  request.Name = tick;
  EXPECT_EQ(server->AddGroup(request, c, revised), OPC_E_DUPLICATENAME);
  // A refused group leaves the output pointer null.
  EXPECT_EQ(c, nullptr);
  request.Name = "Pub";
  ASSERT_EQ(server->AddGroup(request, c, revised), S_OK);
  ASSERT_EQ(c->MoveToPublic(), S_OK);
  EXPECT_TRUE(c->IsPublic());
  EXPECT_EQ(server->AddGroup(request, d, revised), OPC_E_DUPLICATENAME);
  request.Name = "pub";  // names are compared exactly
  EXPECT_EQ(server->AddGroup(request, d, revised), S_OK);
  // Four groups remain: the two named from the tick, "Pub" and "pub".
  EXPECT_EQ(server->GetStatus().dwGroupCount, 4u);
}

// Ten groups take the tick repeated one to ten times, for example "5000", "50005000" and so on, so
// every candidate for an empty name is taken; one millisecond later a new tick frees the name.
TEST_F(OpcServerTest, TenTakenTickNamesGiveDuplicateName) {
  auto server = Server();
  std::string name;
  for (int i = 0; i < 10; ++i) {
    name += std::to_string(clock.MonotonicMs());
    Group(*server, 1000, name);
  }
  TDA3::TAddGroup request;
  request.RequestedUpdateRate = 1000;
  std::shared_ptr<TOPCGroup> g;
  std::uint32_t revised = 0;
  EXPECT_EQ(server->AddGroup(request, g, revised), OPC_E_DUPLICATENAME);
  EXPECT_EQ(g, nullptr);
  clock.Advance(1);
  EXPECT_EQ(server->AddGroup(request, g, revised), S_OK);
}

TEST_F(OpcServerTest, GroupLookupRemovalAndEnumerators) {
  auto server = Server();
  auto g1 = Group(*server, 1000, "One");
  auto g2 = Group(*server, 1000, "Two");
  std::shared_ptr<TOPCGroup> found;
  // Lookup needs the exact name and an interface a group offers; the server's own interface is
  // refused with E_NOINTERFACE, and an unknown name gives E_INVALIDARG.
  EXPECT_EQ(server->GetGroupByName("Two", "IOPCItemMgt", found), S_OK);
  EXPECT_EQ(found, g2);
  EXPECT_EQ(server->GetGroupByName("Two", "IOPCServer", found), E_NOINTERFACE);
  EXPECT_EQ(server->GetGroupByName("two", "IUnknown", found), E_INVALIDARG);

  std::shared_ptr<TOpcEnumerator> e;
  EXPECT_EQ(server->CreateGroupEnumerator(OPC_ENUM_ALL, "IEnumString", e), S_OK);
  EXPECT_THAT(e->Strings, ElementsAre("One", "Two"));
  // An empty selection answers S_OK with a null enumerator for IEnumUnknown but an empty string
  // list for IEnumString; scope 7 is rejected, and a valid scope with a non-enumerator interface
  // gives E_NOINTERFACE.
  EXPECT_EQ(server->CreateGroupEnumerator(OPC_ENUM_PUBLIC, "IEnumUnknown", e), S_OK);
  EXPECT_EQ(e, nullptr);  // an empty selection has no enumerator
  EXPECT_EQ(server->CreateGroupEnumerator(OPC_ENUM_PUBLIC, "IEnumString", e), S_OK);
  EXPECT_THAT(e->Strings, IsEmpty());
  EXPECT_EQ(server->CreateGroupEnumerator(7, "IEnumString", e), E_INVALIDARG);
  EXPECT_EQ(server->CreateGroupEnumerator(1, "IOPCItemMgt", e), E_NOINTERFACE);

  // A client holding a second reference keeps the group in use.
  host.Hold(1, g1);
  // Because of the extra reference, unforced removal only reports OPC_S_INUSE and forced removal
  // succeeds; handle 0 is invalid, an unknown handle such as 999 still answers S_OK, and the count
  // shows both groups gone.
  EXPECT_EQ(server->RemoveGroup(g1->hServer, false), OPC_S_INUSE);
  EXPECT_EQ(server->RemoveGroup(g1->hServer, true), S_OK);
  EXPECT_EQ(server->RemoveGroup(g2->hServer, false), S_OK);
  EXPECT_EQ(server->RemoveGroup(0, false), E_INVALIDARG);
  EXPECT_EQ(server->RemoveGroup(999, false), S_OK);
  EXPECT_EQ(server->GetStatus().dwGroupCount, 0u);
}

// Next rejects a count of zero or below, and a call without an output array, before touching the
// position; with three strings, taking 2 succeeds, then asking for 2 from position 2 fetches only
// 1 and reports ENUM_OUT_OF_RANGE.
TEST_F(OpcServerTest, EnumeratorNextSkipResetClone) {
  TOpcEnumerator e(TOpcObject::TKind::EnumString);
  e.Strings = {"a", "b", "c"};
  std::size_t first = 0, fetched = 0;
  EXPECT_EQ(e.Next(0, true, first, fetched), ENUM_OUT_OF_RANGE);
  EXPECT_EQ(e.Next(-1, true, first, fetched), ENUM_OUT_OF_RANGE);
  EXPECT_EQ(e.Next(1, false, first, fetched), E_INVALIDARG);
  EXPECT_EQ(e.Next(2, true, first, fetched), S_OK);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(e.Next(2, true, first, fetched), ENUM_OUT_OF_RANGE);
  EXPECT_EQ(first, 2u);
  EXPECT_EQ(fetched, 1u);
  e.Reset();
  EXPECT_EQ(e.Skip(2), S_OK);
  // The clone starts at position 0, not at the position the source has reached.
  auto clone = e.Clone();
  EXPECT_EQ(clone->Position, 0u);
  // Skipping past the end clamps the position to the string count, 3, and answers S_FALSE; Next
  // from there fetches nothing.
  EXPECT_EQ(e.Skip(5), S_FALSE);
  EXPECT_EQ(e.Position, 3u);
  EXPECT_EQ(e.Next(1, true, first, fetched), ENUM_OUT_OF_RANGE);
  EXPECT_EQ(fetched, 0u);
}

TEST_F(OpcServerTest, LocalesAndClientName) {
  auto server = Server();
  EXPECT_EQ(server->GetLocaleID(), 2048u);
  EXPECT_EQ(server->SetLocaleID(1024), S_OK);
  EXPECT_EQ(server->GetLocaleID(), 1024u);
  // A rejected locale leaves the previously set one in place.
  EXPECT_EQ(server->SetLocaleID(1033), E_INVALIDARG);
  EXPECT_EQ(server->GetLocaleID(), 1024u);
}

TEST_F(OpcServerTest, BrowsePositionMoves) {
  auto server = Server();
  const struct {
    std::uint32_t direction;
    std::optional<std::string> name;
    HRESULT hr;
    const char* position;
  } steps[] = {
      {OPC_BROWSE_UP, std::nullopt, E_FAIL, ""},
      {OPC_BROWSE_DOWN, "data", S_OK, "DATA"},
      {OPC_BROWSE_DOWN, "DATA", E_INVALIDARG, "DATA"},
      {OPC_BROWSE_UP, std::nullopt, S_OK, ""},
      {OPC_BROWSE_DOWN, "NOSUCH", E_INVALIDARG, ""},
      {OPC_BROWSE_TO, "Data", S_OK, "DATA"},
      {OPC_BROWSE_TO, "", S_OK, ""},
      {OPC_BROWSE_TO, "DATA", S_OK, "DATA"},
      {OPC_BROWSE_TO, std::nullopt, S_OK, ""},
      {OPC_BROWSE_TO, "X", E_INVALIDARG, ""},
      {4, "DATA", E_INVALIDARG, ""},
  };
  // Each step starts from the position the previous row left, so the table's order matters.
  for (const auto& s : steps) {
    EXPECT_EQ(server->ChangeBrowsePosition(s.direction, s.name), s.hr)
        << s.direction << " " << s.name.value_or("(none)");
    EXPECT_EQ(server->BrowsePosition(), s.position);
  }
}

// The root holds only the DATA branch and no leaves, DATA holds only leaves listed in sorted
// order, and a flat browse lists full item IDs and leaves the browse position at the root.
TEST_F(OpcServerTest, BrowseItemIdsByTypeAndFlatLeavesTheRoot) {
  auto server = Server();
  std::vector<std::string> ids;
  EXPECT_EQ(server->BrowseOPCItemIDs(OPC_BRANCH, ids), S_OK);
  EXPECT_THAT(ids, ElementsAre("DATA"));
  EXPECT_EQ(server->BrowseOPCItemIDs(OPC_LEAF, ids), S_OK);
  EXPECT_THAT(ids, IsEmpty());
  ASSERT_EQ(server->ChangeBrowsePosition(OPC_BROWSE_DOWN, "DATA"), S_OK);
  EXPECT_EQ(server->BrowseOPCItemIDs(OPC_LEAF, ids), S_OK);
  EXPECT_THAT(ids, ElementsAre("$STATUS", "ST01.LEVEL", "ST01.TEMP"));
  EXPECT_EQ(server->BrowseOPCItemIDs(OPC_BRANCH, ids), S_OK);
  EXPECT_THAT(ids, IsEmpty());
  EXPECT_EQ(server->BrowseOPCItemIDs(OPC_FLAT, ids), S_OK);
  EXPECT_THAT(ids, ElementsAre("DATA.$STATUS", "DATA.ST01.LEVEL", "DATA.ST01.TEMP"));
  EXPECT_EQ(server->BrowsePosition(), "");
  EXPECT_EQ(server->BrowseOPCItemIDs(9, ids), E_INVALIDARG);
}

TEST_F(OpcServerTest, GetItemIdAtRootAndTopic) {
  auto server = Server();
  std::string id;
  // An empty name resolves to the root's empty ID; below DATA a relative, lower-case name is
  // resolved against the browse position.
  EXPECT_EQ(server->GetItemID("", id), S_OK);
  EXPECT_EQ(id, "");
  EXPECT_EQ(server->GetItemID("DATA.NOSUCHITEM", id), OPC_E_UNKNOWNITEMID);
  EXPECT_EQ(server->GetItemID("DATA.ST01.TEMP", id), S_OK);
  EXPECT_EQ(id, "DATA.ST01.TEMP");
  ASSERT_EQ(server->ChangeBrowsePosition(OPC_BROWSE_DOWN, "DATA"), S_OK);
  EXPECT_EQ(server->GetItemID("st01.temp", id), S_OK);
  // The spelling under which the handle was first registered.
  EXPECT_EQ(id, "DATA.ST01.TEMP");
  EXPECT_EQ(server->GetItemID("NOSUCH", id), OPC_E_UNKNOWNITEMID);
}

// Each item offers property 0 ("Value") and property 1 ("Name"); an unknown item here gives
// OPC_E_INVALIDITEMID, although Read and GetItemID answer OPC_E_UNKNOWNITEMID.
TEST_F(OpcServerTest, ItemProperties) {
  auto server = Server();
  std::vector<std::uint32_t> ids;
  std::vector<std::string> descriptions;
  std::vector<std::uint16_t> types;
  EXPECT_EQ(server->QueryAvailableProperties("DATA.NOPE", ids, descriptions, types),
            OPC_E_INVALIDITEMID);
  EXPECT_EQ(server->QueryAvailableProperties("DATA.ST01.TEMP", ids, descriptions, types), S_OK);
  EXPECT_THAT(ids, ElementsAre(0u, 1u));
  EXPECT_THAT(descriptions, ElementsAre("Value", "Name"));
  EXPECT_THAT(types, ElementsAre(VT_VARIANT, VT_BSTR));

  std::vector<Variant> values;
  std::vector<HRESULT> errors;
  // A bad property ID fails only its own entry and turns the overall result into S_FALSE; an empty
  // ID list is rejected as a whole.
  EXPECT_EQ(server->GetItemProperties("DATA.ST01.TEMP", {0, 1, 2}, values, errors), S_FALSE);
  EXPECT_EQ(values[0], Variant("12.5"));
  EXPECT_EQ(values[1], Variant("DATA.ST01.TEMP"));
  EXPECT_THAT(errors, ElementsAre(S_OK, S_OK, OPC_E_INVALID_PID));
  EXPECT_EQ(server->GetItemProperties("DATA.ST01.TEMP", {}, values, errors), E_INVALIDARG);
  EXPECT_EQ(server->GetItemProperties("NOPE", {0}, values, errors), OPC_E_INVALIDITEMID);

  std::vector<std::string> newIds;
  // Property 0 resolves to the item itself and property 1 has no item of its own, yet both output
  // slots are filled with the item ID.
  EXPECT_EQ(server->LookupItemIDs("DATA.ST01.TEMP", {0, 1}, newIds, errors), S_FALSE);
  EXPECT_THAT(newIds, ElementsAre("DATA.ST01.TEMP", "DATA.ST01.TEMP"));
  EXPECT_THAT(errors, ElementsAre(S_OK, OPC_E_UNKNOWNITEMID));
  EXPECT_EQ(server->LookupItemIDs("DATA.X.Y", {0}, newIds, errors), OPC_E_INVALIDITEMID);
}

TEST_F(OpcServerTest, BrowseAndGetPropertiesOfDa3) {
  auto server = Server();
  bool more = true;
  std::vector<OPCBROWSEELEMENT> elements;
  // A topic is reported as a branch with children; its Name property is filled while its Value
  // property carries an error.
  EXPECT_EQ(server->Browse("", 0, true, true, {}, "", more, elements), S_OK);
  ASSERT_EQ(elements.size(), 1u);
  EXPECT_EQ(elements[0].szItemID, "DATA");
  EXPECT_EQ(elements[0].dwFlagValue, OPC_BROWSE_HASCHILDREN);
  // A topic has no value.
  EXPECT_EQ(elements[0].ItemProperties.pItemProperties[0].hrErrorID, OPC_E_UNKNOWNITEMID);
  EXPECT_EQ(elements[0].ItemProperties.pItemProperties[1].vValue, Variant("DATA"));

  // The lower-case "data" finds the DATA branch; a limit of 2 returns two of its three leaves and
  // sets the more flag.
  EXPECT_EQ(server->Browse("data", 2, false, true, {0, 5}, "", more, elements), S_OK);
  EXPECT_TRUE(more);
  ASSERT_EQ(elements.size(), 2u);
  EXPECT_EQ(elements[0].szName, "$STATUS");
  EXPECT_EQ(elements[0].szItemID, "DATA.$STATUS");
  EXPECT_EQ(elements[0].dwFlagValue, OPC_BROWSE_ISITEM);
  EXPECT_EQ(elements[0].ItemProperties.pItemProperties[0].vValue, Variant("OK"));
  EXPECT_EQ(elements[0].ItemProperties.pItemProperties[1].hrErrorID, OPC_E_INVALIDITEMID);
  EXPECT_EQ(server->Browse("NOPE", 0, false, false, {}, "", more, elements), OPC_E_UNKNOWNITEMID);

  std::vector<OPCITEMPROPERTIES> props;
  EXPECT_EQ(server->GetProperties({"DATA.ST01.TEMP"}, false, {}, props), S_OK);
  ASSERT_EQ(props[0].pItemProperties.size(), 2u);
  EXPECT_EQ(props[0].pItemProperties[0].szDescription, "Value");
  // GetProperties without values returns descriptions only; with values, one bad item makes the
  // whole call E_FAIL and marks that item's own error.
  EXPECT_TRUE(props[0].pItemProperties[0].vValue.IsEmpty());  // values only when asked
  EXPECT_EQ(server->GetProperties({"DATA.ST01.TEMP", "DATA.NOPE"}, true, {1}, props), E_FAIL);
  EXPECT_EQ(props[0].pItemProperties[0].vValue, Variant("DATA.ST01.TEMP"));
  EXPECT_EQ(props[1].hrErrorID, OPC_E_INVALIDITEMID);
}

TEST_F(OpcServerTest, ItemIoReadAndWriteVqt) {
  auto server = Server();
  std::vector<Variant> values;
  std::vector<std::uint16_t> qualities;
  std::vector<FILETIME> stamps;
  std::vector<HRESULT> errors;
  // An empty item list is rejected as a whole, while a bad item among good ones only fails its
  // entry and yields S_FALSE.
  EXPECT_EQ(server->Read({}, values, qualities, stamps, errors), E_INVALIDARG);
  EXPECT_EQ(server->Read({"DATA.NOPE", "DATA.ST01.TEMP"}, values, qualities, stamps, errors),
            S_FALSE);
  EXPECT_THAT(errors, ElementsAre(OPC_E_UNKNOWNITEMID, S_OK));
  EXPECT_EQ(values[1], Variant("12.5"));
  EXPECT_EQ(qualities[1], OPC_QUALITY_GOOD);
  // 14:05 local is 13:05 UTC.
  EXPECT_EQ(FileTimeText(stamps[1]), "2024-03-03T13:05:00.000Z");

  std::vector<OPCITEMVQT> vqts(3);
  vqts[0].vDataValue = Variant(7.25);
  vqts[1].vDataValue = Variant("x");
  // The third entry has an empty variant: it is skipped but still reported as S_OK, so the stored
  // "$STATUS" value stays "OK".
  EXPECT_EQ(server->WriteVQT({"DATA.ST01.TEMP", "DATA.NOPE", "DATA.$STATUS"}, vqts, errors),
            S_FALSE);
  EXPECT_THAT(errors, ElementsAre(S_OK, OPC_E_UNKNOWNITEMID, S_OK));
  std::string v;
  db.GetValue("ST01.TEMP", v);
  EXPECT_EQ(v, "7.25");
  db.GetValue("$STATUS", v);
  EXPECT_EQ(v, "OK");  // an empty value is not written
}

TEST_F(OpcServerTest, StatusTimesAreUtcFileTimes) {
  auto server = Server();
  clock.Advance(5000);
  Pulse();
  const OPCSERVERSTATUS s = server->GetStatus();
  EXPECT_EQ(FileTimeText(s.ftStartTime), "2024-03-03T13:05:00.000Z");
  EXPECT_EQ(FileTimeText(s.ftCurrentTime), "2024-03-03T13:05:05.200Z");
  EXPECT_EQ(s.ftLastUpdateTime, s.ftCurrentTime);
  EXPECT_EQ(s.dwServerState, 1u);
  EXPECT_EQ(s.dwBandWidth, 100u);
  EXPECT_EQ(s.wMajorVersion, 1);
  EXPECT_EQ(s.wMinorVersion, 2);
  EXPECT_EQ(s.wBuildNumber, 5);
  EXPECT_EQ(s.szVendorInfo, "QUOVELLE");
  // 1601-01-01 is file time 0; a day is 864e9 ticks.
  EXPECT_EQ(LocalToFileTime(-109205.0, 0), 0u);
  EXPECT_EQ(LocalToFileTime(-109204.0, 0), 864000000000u);
  EXPECT_EQ(LocalToFileTime(-200000.0, 0), 0u);
}

TEST_F(OpcServerTest, ShutdownSinkIsSingle) {
  auto server = Server();
  std::uint32_t cookie = 0, second = 0;
  // Only one shutdown sink is accepted; a second advise hits the limit, and only the cookie handed
  // out removes it.
  EXPECT_EQ(server->AdviseShutdown(1, cookie), S_OK);
  EXPECT_EQ(server->AdviseShutdown(1, second), CONNECT_E_ADVISELIMIT);
  EXPECT_EQ(server->UnadviseShutdown(cookie + 1), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(server->UnadviseShutdown(cookie), S_OK);
}

// The server and both groups belong to connection 1, and connection 2 also holds "Shared"; after
// the scope ends only the host's references keep the server alive.
TEST_F(OpcServerTest, AClosedConnectionReleasesWhatItHeld) {
  std::weak_ptr<TDA3> weakServer;
  std::weak_ptr<TOPCGroup> weakGroup, sharedGroup;
  {
    auto server = Server(1);
    weakServer = server;
    auto g = Group(*server, 1000, "Mine", 1);
    auto shared = Group(*server, 1000, "Shared", 1);
    host.Hold(2, shared);  // another connection holds this one
    weakGroup = g;
    sharedGroup = shared;
  }
  EXPECT_EQ(host.ServerCount(), 1u);
  // Dropping connection 1 destroys the server and the group only it held, while the group also
  // held by connection 2 survives.
  host.ClientGone(1);
  EXPECT_TRUE(weakServer.expired());
  EXPECT_EQ(host.ServerCount(), 0u);
  EXPECT_TRUE(weakGroup.expired());
  ASSERT_FALSE(sharedGroup.expired());
  // The group outlives its server; calls that need the server fail.
  auto shared = sharedGroup.lock();
  std::shared_ptr<TOPCGroup> clone;
  EXPECT_EQ(shared->CloneGroup("C", "IUnknown", clone), E_FAIL);
  EXPECT_EQ(shared->MoveToPublic(), E_FAIL);
  EXPECT_EQ(shared->SetName("N"), S_OK);
  shared.reset();
  // Shutdown releases every remaining held reference, which finally destroys the shared group.
  host.Shutdown();
  EXPECT_TRUE(sharedGroup.expired());
  EXPECT_EQ(host.HeldCount(), 0u);
}

}  // namespace
}  // namespace qv
