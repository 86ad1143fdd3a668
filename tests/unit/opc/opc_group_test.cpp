// Groups: item management, state, synchronous and asynchronous I/O, the
// pulse with its change stream and callbacks, on the item handle table
// with a fake clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "opc_fixture.h"

namespace qv {
namespace {

using namespace opc;
using ::testing::ElementsAre;
using Kind = TOpcCallback::TKind;

// Each test gets its own fixture: the database, fake clock, recording sink and host are built
// fresh, so handles, holds and callbacks never carry over between tests.
class OpcGroupTest : public ::testing::Test, public testing::OpcFixture {
 protected:
  // Base classes are built before members, so the fixture's host already exists when this server
  // for client 1 is created.
  std::shared_ptr<TDA3> server = Server();
};

// AddItems answers one error and one result per definition, in order; the call as a whole gives
// S_FALSE when the entries are mixed, E_INVALIDARG when there are none, and S_OK when all are
// accepted.
TEST_F(OpcGroupTest, AddItemsResultsByDefinition) {
  auto g = Group(*server);
  // Expected outcome per item ID and requested type; a refused entry gets server handle 0.
  const struct {
    const char* id;
    std::uint16_t type;
    HRESULT hr;
    OPCHANDLE handle;
  } cases[] = {
      {"DATA.ST01.TEMP", VT_EMPTY, S_OK, 2},  // the first item of the process
      {"DATA", VT_EMPTY, OPC_E_UNKNOWNITEMID, 0},
      {"NOSUCHTOPIC.X", VT_EMPTY, OPC_E_UNKNOWNITEMID, 0},
      {"DATA.NOSUCHITEM", VT_EMPTY, OPC_E_UNKNOWNITEMID, 0},
      {"", VT_EMPTY, OPC_E_INVALIDITEMID, 0},
      {"DATA.ST01.TEMP", VT_UI8, OPC_E_BADTYPE, 0},
      {"DATA.ST01.TEMP", 0xFFFF, OPC_E_BADTYPE, 0},
      {"data.st01.temp", VT_R8, S_OK, 3},
  };
  std::vector<OPCITEMDEF> defs;
  for (const auto& c : cases) {
    OPCITEMDEF d;
    d.szItemID = c.id;
    d.vtRequestedDataType = c.type;
    defs.push_back(d);
  }
  std::vector<OPCITEMRESULT> results;
  std::vector<HRESULT> errors;
  // Six of the eight definitions are refused, so the call reports partial success.
  EXPECT_EQ(g->AddItems(defs, results, errors), S_FALSE);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(errors[i], cases[i].hr) << cases[i].id;
    EXPECT_EQ(results[i].hServer, cases[i].handle) << cases[i].id;
    if (cases[i].hr == S_OK) {
      EXPECT_EQ(results[i].vtCanonicalDataType, VT_VARIANT);
      EXPECT_EQ(results[i].dwAccessRights, 3u);
    }
  }
  // Only the two accepted definitions become group items, in the order given; the lower-case ID
  // matches the same item but gets a new server handle (3).
  ASSERT_EQ(g->Items().size(), 2u);
  EXPECT_EQ(g->Items()[0].RequestedType, VT_VARIANT);  // VT_EMPTY is the canonical type
  EXPECT_EQ(g->Items()[1].RequestedType, VT_R8);
  EXPECT_EQ(g->AddItems({}, results, errors), E_INVALIDARG);
  // A single valid definition alone succeeds outright.
  EXPECT_EQ(g->AddItems({defs[0]}, results, errors), S_OK);
}

// A group item holds its database item, so the table never evicts it:
// each item of each group (clones included) holds once, refused entries
// not at all, and the holds go with the items and with the groups.
TEST_F(OpcGroupTest, GroupItemsHoldTheirDatabaseItems) {
  // Reads the hold count of the database item; the assertions below follow it as items and groups
  // come and go.
  const auto holds = [&] { return db.ItemState("ST01.TEMP")->Holds; };
  auto g = Group(*server);
  const auto handles = Add(*g, {"DATA.ST01.TEMP", "data.st01.temp"});
  // Refused with OPC_E_BADTYPE, so it adds no hold: the count stays at 2 from the two accepted
  // entries.
  Add(*g, {"DATA.ST01.TEMP"}, VT_UI8);  // refused: OPC_E_BADTYPE
  EXPECT_EQ(holds(), 2);
  std::shared_ptr<TOPCGroup> clone;
  ASSERT_EQ(g->CloneGroup("G2", "IUnknown", clone), S_OK);
  // The clone copies both items, and each copy holds again: 2 + 2 = 4.
  EXPECT_EQ(holds(), 4);
  std::vector<HRESULT> errors;
  EXPECT_EQ(g->RemoveItems({handles[0]}, errors), S_OK);
  EXPECT_EQ(holds(), 3);
  const OPCHANDLE cloneHandle = clone->hServer;
  clone.reset();
  // Removing the clone group drops its two holds: 3 - 2 = 1.
  ASSERT_EQ(server->RemoveGroup(cloneHandle, true), S_OK);
  EXPECT_EQ(holds(), 1);
  // Group() made the host hold the group for client 1; that hold and the test's pointer both go
  // before the group is removed.
  host.Release(1, g->Id);
  g.reset();
  // The test no longer has its pointer, so the group is reached through the server's group list.
  ASSERT_EQ(server->RemoveGroup(server->PrivateGroups.front()->hServer, true), S_OK);
  EXPECT_EQ(holds(), 0);
}

TEST_F(OpcGroupTest, HandleOperationsReportUnknownHandles) {
  auto g = Group(*server);
  const auto h = Add(*g, {"DATA.ST01.TEMP", "DATA.$STATUS"});
  std::vector<HRESULT> errors;
  // One entry per handle; the unknown handle 999 fails only its own entry, giving S_FALSE overall.
  EXPECT_EQ(g->SetActiveState({h[0], 999}, false, errors), S_FALSE);
  EXPECT_THAT(errors, ElementsAre(S_OK, OPC_E_INVALIDHANDLE));
  // Deactivating an item turns its quality to out of service.
  EXPECT_EQ(g->Items()[0].Quality, OPC_QUALITY_OUT_OF_SERVICE);
  EXPECT_EQ(g->SetClientHandles({h[1]}, {55}, errors), S_OK);
  EXPECT_EQ(g->Items()[1].hClient, 55u);
  // Handle and client-handle lists of different lengths are rejected as a whole.
  EXPECT_EQ(g->SetClientHandles({h[1]}, {}, errors), E_INVALIDARG);
  // A bad type is reported in its entry without failing the call.
  EXPECT_EQ(g->SetDatatypes({h[0], h[1], 999}, {VT_R8, VT_UI8, VT_I4}, errors), S_FALSE);
  EXPECT_THAT(errors, ElementsAre(S_OK, OPC_E_BADTYPE, OPC_E_INVALIDHANDLE));
  EXPECT_EQ(g->SetDatatypes({h[1]}, {VT_UI8}, errors), S_OK);
  // VT_EMPTY asks for the canonical type, stored as VT_VARIANT.
  EXPECT_EQ(g->SetDatatypes({h[0]}, {VT_EMPTY}, errors), S_OK);
  EXPECT_EQ(g->Items()[0].RequestedType, VT_VARIANT);

  std::vector<TOPCItemAttributes> attributes;
  EXPECT_EQ(g->ItemAttributes(attributes), S_OK);
  ASSERT_EQ(attributes.size(), 2u);
  EXPECT_EQ(attributes[0].szItemID, "DATA.ST01.TEMP");
  EXPECT_EQ(attributes[0].dwAccessRights, 3u);
  // Still inactive from the SetActiveState call above.
  EXPECT_FALSE(attributes[0].bActive);

  // The same handle twice: the first removes the item, so the second no longer finds it.
  EXPECT_EQ(g->RemoveItems({h[0], h[0]}, errors), S_FALSE);
  EXPECT_THAT(errors, ElementsAre(S_OK, OPC_E_INVALIDHANDLE));
  EXPECT_EQ(g->RemoveItems({}, errors), E_INVALIDARG);
  EXPECT_EQ(g->RemoveItems({h[1]}, errors), S_OK);
  // With no items left there are no attributes, and the call answers S_FALSE.
  EXPECT_EQ(g->ItemAttributes(attributes), S_FALSE);

  std::vector<OPCITEMRESULT> results;
  EXPECT_EQ(g->ValidateItems({OPCITEMDEF{"", "DATA.ST01.TEMP", true, 0, 0, VT_UI8},
                              OPCITEMDEF{"", "DATA.NOPE", true, 0, 0, 0}},
                             results, errors),
            S_FALSE);
  EXPECT_THAT(errors, ElementsAre(S_OK, OPC_E_INVALIDITEMID));
  EXPECT_EQ(results[0].hServer, 0u);
  // ValidateItems reports per entry, hands out server handle 0, and leaves the group's items
  // unchanged.
  EXPECT_TRUE(g->Items().empty());  // validation adds nothing
}

TEST_F(OpcGroupTest, StateNameAndClone) {
  auto g = Group(*server, 1000, "A");
  Group(*server, 1000, "B");
  std::uint32_t revised = 0;
  TOPCGroup::TSetState state;
  state.UpdateRate = 50;
  state.Active = false;
  state.hClientGroup = 9;
  // 50 ms is refused and the revised rate stays at 1000, yet the active flag and client handle in
  // the same request are still applied, as GetState shows below.
  EXPECT_EQ(g->SetState(state, revised), OPC_S_UNSUPPORTEDRATE);
  EXPECT_EQ(revised, 1000u);
  // A default request changes only the rate here: the inactive state and client handle 9 from the
  // first call stay as they were.
  state = {};
  state.UpdateRate = 500;
  EXPECT_EQ(g->SetState(state, revised), S_OK);
  EXPECT_EQ(revised, 500u);
  const TOpcGroupState s = g->GetState();
  EXPECT_EQ(s.UpdateRate, 500u);
  EXPECT_FALSE(s.Active);
  EXPECT_EQ(s.hClientGroup, 9u);
  EXPECT_EQ(s.Name, "A");

  EXPECT_EQ(g->SetName(""), E_INVALIDARG);
  EXPECT_EQ(g->SetName("B"), OPC_E_DUPLICATENAME);
  // A rename to the group's current name is a duplicate as well.
  EXPECT_EQ(g->SetName("A"), OPC_E_DUPLICATENAME);  // its own name too
  EXPECT_EQ(g->SetName("C"), S_OK);

  Add(*g, {"DATA.ST01.TEMP"});
  std::shared_ptr<TOPCGroup> clone;
  // IOPCItemMgt is refused for a clone; IOPCGroupStateMgt and IUnknown are accepted.
  EXPECT_EQ(g->CloneGroup("D", "IOPCItemMgt", clone), E_NOINTERFACE);
  EXPECT_EQ(g->CloneGroup("B", "IUnknown", clone), OPC_E_DUPLICATENAME);
  EXPECT_EQ(g->CloneGroup("D", "IOPCGroupStateMgt", clone), S_OK);
  EXPECT_EQ(clone->Name, "D");
  EXPECT_NE(clone->hServer, g->hServer);
  // The clone takes over client handle, rate and active flag but not the callback, and its item
  // keeps the original's server handle.
  EXPECT_EQ(clone->hClient, 9u);
  EXPECT_EQ(clone->UpdateRate, 500u);
  EXPECT_FALSE(clone->Active);
  EXPECT_FALSE(clone->HasCallback());
  ASSERT_EQ(clone->Items().size(), 1u);
  EXPECT_EQ(clone->Items()[0].hServer, g->Items()[0].hServer);
  // An empty name is made unique from the tick count.
  std::shared_ptr<TOPCGroup> unnamed;
  EXPECT_EQ(g->CloneGroup("", "IUnknown", unnamed), S_OK);
  // The fake clock's tick count becomes the name.
  EXPECT_EQ(unnamed->Name, std::to_string(clock.MonotonicMs()));
  // The groups now are C (formerly A), B, D and the unnamed clone.
  EXPECT_EQ(server->GetStatus().dwGroupCount, 4u);
}

TEST_F(OpcGroupTest, SyncReadQualitiesBySourceAndActivity) {
  auto g = Group(*server);
  const auto h = Add(*g, {"DATA.ST01.TEMP"}, VT_EMPTY, /*active=*/false);
  // The item is inactive, so this pulse leaves its value empty.
  Pulse();  // inactive items are not polled
  std::vector<OPCITEMSTATE> states;
  std::vector<HRESULT> errors;
  EXPECT_EQ(g->Read(OPC_DS_CACHE, h, states, errors), S_OK);
  EXPECT_EQ(states[0].wQuality, OPC_QUALITY_OUT_OF_SERVICE);
  // Client handle 100 is the first one Add hands out.
  EXPECT_EQ(states[0].hClient, 100u);
  EXPECT_TRUE(states[0].vDataValue.IsEmpty());
  std::vector<HRESULT> e2;
  g->SetActiveState(h, true, e2);
  // Five pulses of 200 ms make 1000 ms, one update at the group's rate, which polls the now active
  // item.
  Pulse(5);
  g->SetActiveState(h, false, e2);
  // A device read answers good quality with the last polled value even for an inactive item.
  EXPECT_EQ(g->Read(OPC_DS_DEVICE, h, states, errors), S_OK);
  EXPECT_EQ(states[0].wQuality, OPC_QUALITY_GOOD);
  EXPECT_EQ(states[0].vDataValue, Variant("12.5"));  // the last polled value
  // An inactive group reads out of service from the cache, not from the device.
  TOPCGroup::TSetState off;
  off.Active = false;
  std::uint32_t revised = 0;
  g->SetState(off, revised);
  g->SetActiveState(h, true, e2);
  // The item is active, but in an inactive group a cache read is out of service.
  EXPECT_EQ(g->Read(OPC_DS_CACHE, h, states, errors), S_OK);
  EXPECT_EQ(states[0].wQuality, OPC_QUALITY_OUT_OF_SERVICE);
  EXPECT_EQ(g->Read(OPC_DS_DEVICE, h, states, errors), S_OK);
  EXPECT_EQ(states[0].wQuality, OPC_QUALITY_GOOD);
  EXPECT_EQ(g->Read(OPC_DS_CACHE, {999}, states, errors), S_FALSE);
  EXPECT_THAT(errors, ElementsAre(OPC_E_INVALIDHANDLE));
  EXPECT_EQ(g->Read(OPC_DS_CACHE, {}, states, errors), E_INVALIDARG);
}

TEST_F(OpcGroupTest, ValuesConvertToTheRequestedType) {
  auto g = Group(*server);
  const auto h = Add(*g, {"DATA.ST01.TEMP", "DATA.ST01.LEVEL"}, VT_R8);
  std::vector<HRESULT> errors;
  const auto text = Add(*g, {"DATA.ST01.TEMP"}, VT_BSTR);
  const auto integer = Add(*g, {"DATA.ST01.TEMP"}, VT_I4);
  Pulse();
  std::vector<OPCITEMSTATE> states;
  g->Read(OPC_DS_CACHE, {h[0], h[1], text[0], integer[0]}, states, errors);
  EXPECT_EQ(states[0].vDataValue, Variant(12.5));
  // The text "n/a" does not convert to VT_R8, and the value read is this 32-bit integer instead.
  EXPECT_EQ(states[1].vDataValue, Variant(static_cast<std::int32_t>(0x80020005)));
  EXPECT_EQ(states[2].vDataValue, Variant("12.5"));
  // 12.5 read as VT_I4 gives 12.
  EXPECT_EQ(states[3].vDataValue, Variant(static_cast<std::int32_t>(12)));
}

TEST_F(OpcGroupTest, SyncWriteGoesToDataItemsOnly) {
  auto g = Group(*server);
  const auto h = Add(*g, {"DATA.ST01.TEMP"});
  std::vector<HRESULT> errors;
  // The write to the known handle is applied; only the unknown handle fails its entry.
  EXPECT_EQ(g->Write({h[0], 999}, {Variant(3.5), Variant("x")}, errors), S_FALSE);
  EXPECT_THAT(errors, ElementsAre(S_OK, OPC_E_INVALIDHANDLE));
  std::string v;
  db.GetValue("ST01.TEMP", v);
  EXPECT_EQ(v, "3.5");
  // One handle with no value is rejected as a whole.
  EXPECT_EQ(g->Write({h[0]}, {}, errors), E_INVALIDARG);
}

TEST_F(OpcGroupTest, DataChangesFollowTheRateAndEveryRewrite) {
  auto g = Group(*server, 1000);
  const auto h = Add(*g, {"DATA.ST01.TEMP", "DATA.$STATUS"});
  g->Advise(1);
  Pulse();  // the first poll of an item is always a change
  auto changes = Callbacks(Kind::DataChange);
  ASSERT_EQ(changes.size(), 1u);
  // Transaction ID 0 marks an update that no refresh asked for.
  EXPECT_EQ(changes[0].dwTransid, 0u);
  // The group's client handle, 77, set by the fixture's Group().
  EXPECT_EQ(changes[0].hGroup, 77u);
  EXPECT_THAT(changes[0].phClientItems, ElementsAre(100u, 101u));
  EXPECT_EQ(changes[0].hrMasterquality, S_OK);
  // The same value rewritten every second is a change every second.
  for (int second = 0; second < 3; ++second) {
    // One millisecond later, so each rewrite happens at a new time.
    clock.Advance(1);
    db.PutValue("ST01.TEMP", "12.5");
    Pulse(5);
  }
  changes = Callbacks(Kind::DataChange);
  // The first update plus one per rewritten second: 1 + 3 = 4.
  ASSERT_EQ(changes.size(), 4u);
  for (std::size_t i = 1; i < changes.size(); ++i) {
    EXPECT_THAT(changes[i].phClientItems, ElementsAre(100u));
    EXPECT_EQ(changes[i].pvValues[0], Variant("12.5"));
  }
  // Nothing new: no callback.
  Pulse(10);
  EXPECT_EQ(Callbacks(Kind::DataChange).size(), 4u);
  // The group's own active flag does not stop the update; an inactive
  // item is not polled.
  std::vector<HRESULT> errors;
  // TEMP (client handle 100) is deactivated, so of the two new values only $STATUS (101) is sent.
  g->SetActiveState({h[0]}, false, errors);
  db.PutValue("ST01.TEMP", "1");
  db.PutValue("$STATUS", "2");
  Pulse(5);
  changes = Callbacks(Kind::DataChange);
  ASSERT_EQ(changes.size(), 5u);
  EXPECT_THAT(changes[4].phClientItems, ElementsAre(101u));
}

TEST_F(OpcGroupTest, DisabledCallbacksConsumeTheChanges) {
  // At 200 ms every pulse is an update.
  auto g = Group(*server, 200);
  Add(*g, {"DATA.ST01.TEMP"});
  g->Advise(1);
  Pulse();
  // Updates while disabled still take the change of "13", so enabling again does not send it.
  g->SetEnable(false);
  EXPECT_FALSE(g->GetEnable());
  db.PutValue("ST01.TEMP", "13");
  Pulse(2);
  g->SetEnable(true);
  Pulse(3);
  EXPECT_EQ(Callbacks(Kind::DataChange).size(), 1u);
  db.PutValue("ST01.TEMP", "14");
  Pulse();
  // A change made after enabling is sent on the next update.
  EXPECT_EQ(Callbacks(Kind::DataChange).size(), 2u);
}

TEST_F(OpcGroupTest, AsyncCallsNeedACallback) {
  auto g = Group(*server);
  const auto h = Add(*g, {"DATA.ST01.TEMP"});
  std::uint32_t cancel = 0;
  std::vector<HRESULT> errors;
  // Without Advise there is no callback, and each async call fails with no connection.
  EXPECT_EQ(g->AsyncRead(h, 1, cancel, errors), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(g->AsyncWrite(h, {Variant(1)}, 1, cancel, errors), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(g->Refresh2(OPC_DS_CACHE, 1, cancel), CONNECT_E_NOCONNECTION);
  const std::uint32_t cookie = g->Advise(1);
  EXPECT_EQ(g->Unadvise(cookie + 5), CONNECT_E_NOCONNECTION);
  // All handles unknown: nothing is queued and the cancel ID stays 0.
  EXPECT_EQ(g->AsyncRead({999}, 1, cancel, errors), S_FALSE);
  EXPECT_EQ(cancel, 0u);
  EXPECT_EQ(g->QueuedCount(), 0u);
  EXPECT_EQ(g->AsyncRead({}, 1, cancel, errors), E_INVALIDARG);
  EXPECT_EQ(g->Unadvise(cookie), S_OK);
  EXPECT_FALSE(g->HasCallback());
}

TEST_F(OpcGroupTest, AsyncReadWriteRefreshAndCancel) {
  auto g = Group(*server);
  const auto h = Add(*g, {"DATA.ST01.TEMP", "DATA.$STATUS"});
  g->Advise(1);
  Pulse();
  sink.entries.clear();
  std::uint32_t readCancel = 0, writeCancel = 0, refreshCancel = 0, cancelled = 0;
  std::vector<HRESULT> errors;
  // Unlike the synchronous read, the call answers S_OK although one handle is unknown; only known
  // handles are queued.
  EXPECT_EQ(g->AsyncRead({h[1], 999, h[0]}, 11, readCancel, errors), S_OK);
  EXPECT_THAT(errors, ElementsAre(S_OK, OPC_E_INVALIDHANDLE, S_OK));
  EXPECT_EQ(readCancel, 2u);  // the first cancel ID of the process
  EXPECT_EQ(g->AsyncWrite({h[0]}, {Variant(9.5)}, 12, writeCancel, errors), S_OK);
  EXPECT_EQ(g->Refresh2(OPC_DS_DEVICE, 13, refreshCancel), S_OK);
  EXPECT_EQ(g->AsyncRead({h[0]}, 14, cancelled, errors), S_OK);
  EXPECT_EQ(g->Cancel2(cancelled), S_OK);
  EXPECT_EQ(g->Cancel2(cancelled), E_FAIL);
  EXPECT_EQ(g->Cancel2(999), E_FAIL);
  // The cancelled read still counts as queued: read, write, refresh and the cancelled read make
  // four.
  EXPECT_EQ(g->QueuedCount(), 4u);
  // One pulse sends every queued transaction and empties the queue.
  Pulse();
  EXPECT_EQ(g->QueuedCount(), 0u);
  EXPECT_EQ(g->Cancel2(readCancel), E_FAIL);  // gone with the pulse

  // In queue order; the cancelled read sends nothing, not even a cancel
  // completion.
  ASSERT_GE(sink.entries.size(), 3u);
  const TOpcCallback& read = sink.entries[0].Callback;
  EXPECT_EQ(read.Kind, Kind::ReadComplete);
  EXPECT_EQ(read.dwTransid, 11u);
  // Only the known handles, in the order asked: $STATUS (101), then TEMP (100).
  EXPECT_THAT(read.phClientItems, ElementsAre(101u, 100u));
  // The read was queued before the write, so TEMP still reads 12.5.
  EXPECT_EQ(read.pvValues[1], Variant("12.5"));
  const TOpcCallback& write = sink.entries[1].Callback;
  EXPECT_EQ(write.Kind, Kind::WriteComplete);
  EXPECT_EQ(write.dwTransid, 12u);
  EXPECT_THAT(write.pErrors, ElementsAre(S_OK));
  std::string v;
  db.GetValue("ST01.TEMP", v);
  EXPECT_EQ(v, "9.5");
  const TOpcCallback& refresh = sink.entries[2].Callback;
  EXPECT_EQ(refresh.Kind, Kind::DataChange);
  EXPECT_EQ(refresh.dwTransid, 13u);
  EXPECT_THAT(refresh.phClientItems, ElementsAre(100u, 101u));
  EXPECT_EQ(refresh.pvValues[0], Variant("9.5"));  // a device refresh polls first
  // Local 14:05:00 with bias -3600 s is 13:05:00 UTC; two pulses of 200 ms add .400.
  EXPECT_EQ(FileTimeText(refresh.pftTimeStamps[0]), "2024-03-03T13:05:00.400Z");
  EXPECT_TRUE(Callbacks(Kind::CancelComplete).empty());
  for (const auto& e : sink.entries) EXPECT_NE(e.Callback.dwTransid, 14u);
}

TEST_F(OpcGroupTest, RefreshNeedsAnActiveGroupWithActiveItems) {
  auto g = Group(*server);
  g->Advise(1);
  std::uint32_t cancel = 0;
  // A group with no items cannot be refreshed.
  EXPECT_EQ(g->Refresh2(OPC_DS_CACHE, 1, cancel), E_FAIL);
  const auto h = Add(*g, {"DATA.ST01.TEMP"}, VT_EMPTY, false);
  EXPECT_EQ(g->Refresh2(OPC_DS_CACHE, 1, cancel), E_FAIL);
  std::vector<HRESULT> errors;
  g->SetActiveState(h, true, errors);
  // Refresh needs at least one active item in an active group.
  EXPECT_EQ(g->Refresh2(OPC_DS_CACHE, 1, cancel), S_OK);
  TOPCGroup::TSetState off;
  off.Active = false;
  std::uint32_t revised = 0;
  g->SetState(off, revised);
  EXPECT_EQ(g->Refresh2(OPC_DS_CACHE, 1, cancel), E_FAIL);
}

TEST_F(OpcGroupTest, RemovedItemsShiftQueuedPositions) {
  auto g = Group(*server);
  const auto h = Add(*g, {"DATA.ST01.TEMP", "DATA.$STATUS"});
  g->Advise(1);
  Pulse();
  sink.entries.clear();
  std::uint32_t cancel = 0;
  std::vector<HRESULT> errors;
  ASSERT_EQ(g->AsyncWrite({h[1]}, {Variant("w")}, 5, cancel, errors), S_OK);
  ASSERT_EQ(g->AsyncRead({h[1]}, 6, cancel, errors), S_OK);
  // Removing the first item moves $STATUS from position 1 to 0, so both queued transactions now
  // point past the end.
  g->RemoveItems({h[0]}, errors);
  Pulse();
  ASSERT_EQ(sink.entries.size(), 2u);
  // The write's entry fails and the write's master error becomes S_FALSE.
  EXPECT_THAT(sink.entries[0].Callback.pErrors, ElementsAre(OPC_E_INVALIDITEMID));
  EXPECT_EQ(sink.entries[0].Callback.hrMastererror, S_FALSE);
  // A read of a position past the end answers an error in its entry.
  EXPECT_THAT(sink.entries[1].Callback.pErrors, ElementsAre(OPC_E_INVALIDITEMID));
  EXPECT_EQ(sink.entries[1].Callback.hrMasterquality, S_FALSE);
}

TEST_F(OpcGroupTest, AGoneConnectionLosesItsTransactionsAndCallback) {
  auto g = Group(*server);
  const auto h = Add(*g, {"DATA.ST01.TEMP"});
  // The callback goes to client 2, although client 1 holds the group.
  g->Advise(2);
  std::uint32_t cancel = 0;
  std::vector<HRESULT> errors;
  ASSERT_EQ(g->AsyncRead(h, 1, cancel, errors), S_OK);
  // Client 2 leaving drops its queued read and the group's callback, so no later pulse sends
  // anything.
  host.ClientGone(2);
  EXPECT_EQ(g->QueuedCount(), 0u);
  EXPECT_FALSE(g->HasCallback());
  Pulse(3);
  EXPECT_TRUE(sink.entries.empty());
}

TEST_F(OpcGroupTest, ARefusingClientNeverStopsThePulse) {
  auto slow = Group(*server, 200, "Slow");
  auto fine = Group(*server, 200, "Fine");
  Add(*slow, {"DATA.ST01.TEMP"});
  Add(*fine, {"DATA.ST01.TEMP"});
  slow->Advise(3);
  fine->Advise(1);
  // Both deliveries of the first update are refused and counted as dropped, and the pulse goes on
  // to the second group.
  sink.refuse = true;
  Pulse();
  EXPECT_EQ(host.DroppedCount(), 2u);
  sink.refuse = false;
  db.PutValue("ST01.TEMP", "1");
  Pulse();
  // After a new value both groups are reached again.
  EXPECT_EQ(host.DeliveredCount(), 2u);
}

// A client whose connection drops while the pulse sends to it is let go
// after the pulse, and the pulse reaches the groups after it.
class DroppingSink : public ICallbackSink {
 public:
  TOpcHost* host = nullptr;
  int delivered = 0;
  // Delivering to client 5 ends that client from inside the pulse and refuses the callback; every
  // other client's callback is counted.
  bool Deliver(std::uint64_t client, const TOpcCallback&) override {
    if (client == 5) {
      host->ClientGone(5);
      return false;
    }
    ++delivered;
    return true;
  }
};

// Built without the fixture, with a UTC bias of 0, so the sink can end a client during the pulse.
TEST(OpcHostPulse, ADisconnectDuringThePulseWaitsForItsEnd) {
  FakeClock clock{{2024, 3, 3, 14, 5, 0, 0}};
  TQVDataBase db{1024, nullptr, 1024, clock};
  db.SetTopic("DATA");
  db.SetAutoCreate(true, "");
  db.SetValue("A", "1");
  DroppingSink sink;
  TOpcHost host{TOpcSeams{clock, [] { return 0; }, &sink}};
  sink.host = &host;
  // Clients 5 and 6 each get a server, a default group with one item and a callback.
  for (std::uint64_t client : {5u, 6u}) {
    auto server = host.CreateServer(client);
    TDA3::TAddGroup request;
    std::shared_ptr<TOPCGroup> g;
    std::uint32_t revised = 0;
    server->AddGroup(request, g, revised);
    host.Hold(client, g);
    std::vector<OPCITEMRESULT> results;
    std::vector<HRESULT> errors;
    g->AddItems({OPCITEMDEF{"", "DATA.A", true, 1, 0, 0}}, results, errors);
    g->Advise(client);
    clock.Advance(1);  // names differ
  }
  // One pulse reaches client 5 first; its drop must not keep the pulse from reaching client 6.
  host.Pulse(clock.LocalNowValue());
  EXPECT_EQ(sink.delivered, 1);
  // Client 5's server is gone once the pulse is over, leaving client 6's.
  EXPECT_EQ(host.ServerCount(), 1u);
}

}  // namespace
}  // namespace qv
