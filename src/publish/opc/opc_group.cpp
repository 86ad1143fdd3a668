/*
 * Keeps an OPC group's items and carries out its item management, state changes, synchronous reads
 * and writes, and queued asynchronous transactions. Items live in a vector and are found by server
 * handle through a linear search, while queued transactions store positions in that vector rather
 * than handles. AsyncRead, AsyncWrite and Refresh2 need a callback set by Advise, and they only
 * queue a TAsyncIO2. Pulse later runs each queued entry through Execute. Once UpdateRate
 * milliseconds have passed since LastUpdate, Pulse also polls the active items and sends one
 * data-change callback for those that changed. Execute builds a TOpcCallback and hands it to the
 * host, which delivers it to the advising client.
 */
#include "publish/opc/opc_server.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/text_utils.h"
#include "items/item_registry.h"

namespace qv {

using namespace opc;

namespace {

// Rates below 199 ms become 1000 ms.
std::uint32_t RevisedRate(std::uint32_t requested) {
  // Example: a request of 100 gives 1000, 199 stays 199 and 0 gives 1000. SetState compares the
  // result with the request to decide on OPC_S_UNSUPPORTEDRATE.
  return requested < 199 ? 1000 : requested;
}

// Only items whose topic matches one of these four, ignoring case, are passed to
// WriteItemByHandle. Other items are skipped without error, so the write is still reported as
// succeeded.
bool WritableTopic(std::string_view topic) {
  for (const char* t : {"DATA", "CONTROL", "COMMAND", "AUTO"}) {
    if (SameTextIgnoringCase(topic, t)) return true;
  }
  return false;
}

// Every array call refuses an empty list, or one longer than kOpcMaxArray, with E_INVALIDARG
// before it touches any item.
HRESULT CountCheck(std::size_t n) {
  return n == 0 || n > kOpcMaxArray ? E_INVALIDARG : S_OK;
}

}  // namespace

// ---- Items ------------------------------------------------------------------

bool TOPCItem::Poll() {
  // Reads the current value and stamp through the database handle. It reports a change when either
  // differs from the last successful read, and Pulse uses that answer to choose the positions for
  // a data-change callback.
  Variant value;
  double stamp = 0;
  if (!ReadItemByHandle(DatabaseHandle, value, stamp)) {
    // A failed read counts as no change.
    Value = std::move(value);
    return false;
  }
  // Both value and stamp count, so the same value written again with a new stamp is still a
  // change.
  const bool changed = !(value == LastValue) || stamp != LastTimeStamp;
  Value = value;
  TimeStamp = stamp;
  LastValue = std::move(value);
  LastTimeStamp = stamp;
  return changed;
}

// Builds the state the client sees: the local time stamp is turned into a FILETIME with the given
// bias, and the value is converted to the type the client asked for.
OPCITEMSTATE TOPCItem::State(std::int32_t biasSeconds) const {
  OPCITEMSTATE s;
  s.hClient = hClient;
  s.ftTimeStamp = LocalToFileTime(TimeStamp, biasSeconds);
  s.wQuality = Quality;
  s.vDataValue = ConvertForClient(Value, RequestedType);
  return s;
}

// ---- Item management --------------------------------------------------------

std::int32_t TOPCGroup::Bias() const {
  // Every item state of the group uses the host's zone bias, not the group's own TimeBias field.
  return host_.ZoneBias();
}

// When the handle is found and position is non-null, the index is stored there for callers that
// erase or queue by position.
TOPCItem* TOPCGroup::FindItem(OPCHANDLE handle, std::size_t* position) {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].hServer == handle) {
      if (position != nullptr) *position = i;
      return &items_[i];
    }
  }
  return nullptr;
}

HRESULT TOPCGroup::AddItems(const std::vector<OPCITEMDEF>& defs,
                            std::vector<OPCITEMRESULT>& results, std::vector<HRESULT>& errors) {
  results.clear();
  errors.clear();
  if (const HRESULT hr = CountCheck(defs.size()); hr != S_OK) return hr;
  // The time is taken once before the loop, so every item added by this call starts with the same
  // time stamp.
  const double now = host_.Seams().Clock.LocalNowValue();
  HRESULT result = S_OK;
  for (const OPCITEMDEF& def : defs) {
    OPCITEMRESULT r;
    HRESULT hr = S_OK;
    // The item is held from here on, so the table never evicts it while
    // the group has it (a refused entry gives the hold back at once).
    TItemHold hold = TItemHold::Adopt(
        def.szItemID.empty() ? 0 : TDatabaseRegistry::Instance().HoldItemHandle(def.szItemID));
    const int handle = hold.Handle();
    // The empty-ID test comes before the handle test, so an empty ID gives OPC_E_INVALIDITEMID
    // rather than OPC_E_UNKNOWNITEMID.
    if (def.szItemID.empty()) {
      hr = OPC_E_INVALIDITEMID;
    } else if (handle == 0) {
      hr = OPC_E_UNKNOWNITEMID;
    } else if (def.vtRequestedDataType >= kFirstBadRequestedType) {
      hr = OPC_E_BADTYPE;
    } else {
      TOPCItem item;
      item.ItemID = def.szItemID;
      // Server handles come from the host's counter, not from this group.
      item.hServer = host_.NextItemHandle();
      item.hClient = def.hClient;
      item.DatabaseHandle = handle;
      item.Hold = std::move(hold);
      item.Active = def.bActive;
      item.Quality = def.bActive ? OPC_QUALITY_GOOD : OPC_QUALITY_OUT_OF_SERVICE;
      // VT_EMPTY means no preference, so the item's CanonicalType is used.
      item.RequestedType =
          def.vtRequestedDataType == VT_EMPTY ? item.CanonicalType : def.vtRequestedDataType;
      item.TimeStamp = now;
      r.hServer = item.hServer;
      // Every accepted item is reported as VT_VARIANT with read-write rights, whatever its
      // Writable flag says.
      r.vtCanonicalDataType = VT_VARIANT;
      r.dwAccessRights = OPC_READABLE | OPC_WRITEABLE;
      items_.push_back(std::move(item));
    }
    // Any refused entry turns the call's result into S_FALSE. Entries keep the order of defs, each
    // with its own error.
    if (hr != S_OK) result = S_FALSE;
    results.push_back(r);
    errors.push_back(hr);
  }
  return result;
}

HRESULT TOPCGroup::ValidateItems(const std::vector<OPCITEMDEF>& defs,
                                 std::vector<OPCITEMRESULT>& results,
                                 std::vector<HRESULT>& errors) {
  results.clear();
  errors.clear();
  if (const HRESULT hr = CountCheck(defs.size()); hr != S_OK) return hr;
  HRESULT result = S_OK;
  for (const OPCITEMDEF& def : defs) {
    OPCITEMRESULT r;
    // Only checks that the name resolves; nothing is held or added. An unknown name also gives
    // OPC_E_INVALIDITEMID here, unlike in AddItems.
    if (!def.szItemID.empty() && GetItemHandle(def.szItemID) != 0) {
      r.vtCanonicalDataType = VT_VARIANT;
      r.dwAccessRights = OPC_READABLE | OPC_WRITEABLE;
      errors.push_back(S_OK);
    } else {
      errors.push_back(OPC_E_INVALIDITEMID);
      result = S_FALSE;
    }
    results.push_back(r);
  }
  return result;
}

HRESULT TOPCGroup::RemoveItems(const std::vector<OPCHANDLE>& handles,
                               std::vector<HRESULT>& errors) {
  errors.clear();
  if (const HRESULT hr = CountCheck(handles.size()); hr != S_OK) return hr;
  HRESULT result = S_OK;
  for (const OPCHANDLE h : handles) {
    std::size_t position = 0;
    if (FindItem(h, &position) != nullptr) {
      // Erasing shifts later items down one place. Positions already queued are not adjusted, and
      // Execute answers any that now lie past the end as missing.
      items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(position));
      errors.push_back(S_OK);
    } else {
      errors.push_back(OPC_E_INVALIDHANDLE);
      result = S_FALSE;
    }
  }
  return result;
}

HRESULT TOPCGroup::SetActiveState(const std::vector<OPCHANDLE>& handles, bool active,
                                  std::vector<HRESULT>& errors) {
  errors.clear();
  if (const HRESULT hr = CountCheck(handles.size()); hr != S_OK) return hr;
  HRESULT result = S_OK;
  for (const OPCHANDLE h : handles) {
    if (TOPCItem* item = FindItem(h)) {
      item->Active = active;
      // Quality follows the active flag as in AddItems: GOOD when active, OUT_OF_SERVICE when not.
      item->Quality = active ? OPC_QUALITY_GOOD : OPC_QUALITY_OUT_OF_SERVICE;
      errors.push_back(S_OK);
    } else {
      errors.push_back(OPC_E_INVALIDHANDLE);
      result = S_FALSE;
    }
  }
  return result;
}

HRESULT TOPCGroup::SetClientHandles(const std::vector<OPCHANDLE>& handles,
                                    const std::vector<OPCHANDLE>& clients,
                                    std::vector<HRESULT>& errors) {
  errors.clear();
  if (const HRESULT hr = CountCheck(handles.size()); hr != S_OK) return hr;
  // The two lists pair up by index, so a length mismatch refuses the whole call before anything
  // changes.
  if (clients.size() != handles.size()) return E_INVALIDARG;
  HRESULT result = S_OK;
  for (std::size_t i = 0; i < handles.size(); ++i) {
    if (TOPCItem* item = FindItem(handles[i])) {
      item->hClient = clients[i];
      errors.push_back(S_OK);
    } else {
      errors.push_back(OPC_E_INVALIDHANDLE);
      result = S_FALSE;
    }
  }
  return result;
}

HRESULT TOPCGroup::SetDatatypes(const std::vector<OPCHANDLE>& handles,
                                const std::vector<std::uint16_t>& types,
                                std::vector<HRESULT>& errors) {
  errors.clear();
  if (const HRESULT hr = CountCheck(handles.size()); hr != S_OK) return hr;
  if (types.size() != handles.size()) return E_INVALIDARG;
  HRESULT result = S_OK;
  for (std::size_t i = 0; i < handles.size(); ++i) {
    TOPCItem* item = FindItem(handles[i]);
    if (item == nullptr) {
      errors.push_back(OPC_E_INVALIDHANDLE);
      result = S_FALSE;
    } else if (types[i] >= kFirstBadRequestedType) {
      // Reported in the entry; the call's result stays as it is.
      errors.push_back(OPC_E_BADTYPE);
    } else {
      item->RequestedType = types[i] == VT_EMPTY ? item->CanonicalType : types[i];
      errors.push_back(S_OK);
    }
  }
  return result;
}

HRESULT TOPCGroup::ItemAttributes(std::vector<TOPCItemAttributes>& out) const {
  out.clear();
  // An empty group answers S_FALSE with an empty list.
  if (items_.empty()) return S_FALSE;
  for (const TOPCItem& item : items_) {
    TOPCItemAttributes a;
    a.szItemID = item.ItemID;
    a.bActive = item.Active;
    a.hClient = item.hClient;
    a.hServer = item.hServer;
    // Rights here follow the item's Writable flag, unlike the fixed read-write rights that
    // AddItems reports.
    a.dwAccessRights = item.Writable ? OPC_READABLE | OPC_WRITEABLE : OPC_READABLE;
    a.vtRequestedDataType = item.RequestedType;
    a.vtCanonicalDataType = item.CanonicalType;
    out.push_back(std::move(a));
  }
  return S_OK;
}

// ---- State ------------------------------------------------------------------

TOpcGroupState TOPCGroup::GetState() const {
  return TOpcGroupState{UpdateRate,      Active, Name,    TimeBias,
                        PercentDeadband, LCID,   hClient, hServer};
}

HRESULT TOPCGroup::SetState(const TSetState& state, std::uint32_t& revisedRate) {
  HRESULT hr = S_OK;
  // Each field is optional, and only those present change. Example: a requested rate of 50 stores
  // 1000 and returns OPC_S_UNSUPPORTEDRATE with revisedRate 1000.
  if (state.UpdateRate) {
    UpdateRate = RevisedRate(*state.UpdateRate);
    if (UpdateRate != *state.UpdateRate) hr = OPC_S_UNSUPPORTEDRATE;
  }
  if (state.Active) Active = *state.Active;
  if (state.TimeBias) TimeBias = *state.TimeBias;
  if (state.PercentDeadband) PercentDeadband = *state.PercentDeadband;
  if (state.LCID) LCID = *state.LCID;
  if (state.hClientGroup) hClient = *state.hClientGroup;
  // revisedRate is set to the stored rate even when no rate was asked for.
  revisedRate = UpdateRate;
  return hr;
}

HRESULT TOPCGroup::SetName(const std::string& name) {
  if (name.empty()) return E_INVALIDARG;
  // If the server object is gone, the duplicate check is skipped and the rename goes through.
  if (auto server = Server(); server && server->NameUsed(name, false)) {
    return OPC_E_DUPLICATENAME;
  }
  Name = name;
  return S_OK;
}

HRESULT TOPCGroup::CloneGroup(const std::string& name, const std::string& riid,
                              std::shared_ptr<TOPCGroup>& clone) {
  clone.reset();
  const std::string wanted = InterfaceName(riid);
  // Only IOPCGroupStateMgt or IUnknown can be asked for the clone. Any other interface fails
  // before anything is made.
  if (wanted != "IOPCGroupStateMgt" && wanted != "IUnknown") return E_NOINTERFACE;
  auto server = Server();
  if (!server) return E_FAIL;  // the server object is gone
  std::string cloneName = name;
  // A given name must be free. An empty name gets a generated one from UniqueTickName, and the
  // call fails when none is found.
  if (!cloneName.empty()) {
    if (server->NameUsed(cloneName, true)) return OPC_E_DUPLICATENAME;
  } else if (!server->UniqueTickName(cloneName)) {
    return E_FAIL;
  }
  auto made = std::make_shared<TOPCGroup>(host_, server);
  made->Name = std::move(cloneName);
  made->hServer = host_.NextGroupHandle();
  made->hClient = hClient;
  made->UpdateRate = UpdateRate;
  made->LCID = LCID;
  made->TimeBias = TimeBias;
  made->PercentDeadband = PercentDeadband;
  made->LastUpdate = LastUpdate;
  // The clone starts inactive and private, gets a new group handle and copies the items as they
  // are, server handles included. It starts with no sinks, callback or queue of its own.
  made->Active = false;
  made->items_ = items_;
  made->Owner = TOwner::Private;
  // The clone is added to the server's private list before returning, so the server holds it as
  // well as the caller.
  server->PrivateGroups.push_back(made);
  clone = std::move(made);
  return S_OK;
}

HRESULT TOPCGroup::MoveToPublic() {
  auto server = Server();
  if (!server) return E_FAIL;
  auto& privates = server->PrivateGroups;
  // The group is found by name, so the first private group with this name is the one that moves.
  // The shared_ptr is copied before the erase so the group stays alive through the move.
  const auto it = std::find_if(privates.begin(), privates.end(),
                               [&](const auto& g) { return g->Name == Name; });
  if (it == privates.end()) return E_FAIL;
  std::shared_ptr<TOPCGroup> group = *it;
  server->PublicGroups.push_back(group);
  privates.erase(it);
  group->Owner = TOwner::Public;
  return S_OK;
}

// ---- Synchronous I/O ----------------------------------------------------------

HRESULT TOPCGroup::Read(std::uint32_t source, const std::vector<OPCHANDLE>& handles,
                        std::vector<OPCITEMSTATE>& states, std::vector<HRESULT>& errors) {
  states.clear();
  errors.clear();
  if (const HRESULT hr = CountCheck(handles.size()); hr != S_OK) return hr;
  HRESULT result = S_OK;
  const std::int32_t bias = Bias();
  for (const OPCHANDLE h : handles) {
    TOPCItem* item = FindItem(h);
    if (item == nullptr) {
      // An unknown handle still gets a slot with a default state, so states and errors stay
      // index-aligned with handles.
      states.emplace_back();
      errors.push_back(OPC_E_INVALIDHANDLE);
      result = S_FALSE;
      continue;
    }
    // Neither source polls: the value and stamp are whatever the last Poll stored. A cache read of
    // an inactive item sets OUT_OF_SERVICE and any other read sets GOOD, and this is stored on the
    // item itself.
    item->Quality =
        source == OPC_DS_CACHE && !item->Active ? OPC_QUALITY_OUT_OF_SERVICE : OPC_QUALITY_GOOD;
    OPCITEMSTATE s = item->State(bias);
    // In an inactive group, every non-device read answers OUT_OF_SERVICE in the reply only; the
    // item's stored quality stays as set above.
    if (source != OPC_DS_DEVICE && !Active) s.wQuality = OPC_QUALITY_OUT_OF_SERVICE;
    states.push_back(std::move(s));
    errors.push_back(S_OK);
  }
  return result;
}

void TOPCGroup::WriteItem(const TOPCItem& item, const Variant& value) {
  std::string topic, key;
  // Item IDs split into a topic and a key. An ID that does not split, or whose topic WritableTopic
  // refuses, is dropped without error.
  if (!SplitFullItemId(item.ItemID, topic, key) || !WritableTopic(topic)) return;
  WriteItemByHandle(GetItemHandle(item.ItemID), value);
}

HRESULT TOPCGroup::Write(const std::vector<OPCHANDLE>& handles, const std::vector<Variant>& values,
                         std::vector<HRESULT>& errors) {
  errors.clear();
  if (const HRESULT hr = CountCheck(handles.size()); hr != S_OK) return hr;
  if (values.size() != handles.size()) return E_INVALIDARG;
  HRESULT result = S_OK;
  for (std::size_t i = 0; i < handles.size(); ++i) {
    TOPCItem* item = FindItem(handles[i]);
    HRESULT hr = S_OK;
    if (item == nullptr) {
      hr = OPC_E_INVALIDHANDLE;
    } else if (!item->Writable) {
      hr = OPC_E_BADRIGHTS;
    } else {
      WriteItem(*item, values[i]);
    }
    if (hr != S_OK) result = S_FALSE;
    errors.push_back(hr);
  }
  return result;
}

// ---- Asynchronous I/O ---------------------------------------------------------

HRESULT TOPCGroup::Queue(TAsyncIO2::TKind kind, const std::vector<OPCHANDLE>& handles,
                         const std::vector<Variant>* values, std::uint32_t transactionID,
                         std::uint32_t& cancelID, std::vector<HRESULT>& errors) {
  // cancelID stays 0 unless something is queued.
  cancelID = 0;
  errors.clear();
  if (const HRESULT hr = CountCheck(handles.size()); hr != S_OK) return hr;
  if (values != nullptr && values->size() != handles.size()) return E_INVALIDARG;
  // Without an advised callback nothing could be answered, so the call fails before any handle is
  // looked up.
  if (!callback_) return CONNECT_E_NOCONNECTION;
  TAsyncIO2 t;
  t.Kind = kind;
  // Queued reads and writes always record OPC_DS_DEVICE as their source.
  t.Source = OPC_DS_DEVICE;
  t.TransactionID = transactionID;
  for (std::size_t i = 0; i < handles.size(); ++i) {
    std::size_t position = 0;
    if (FindItem(handles[i], &position) != nullptr) {
      // Only found items enter the transaction. Positions and Values grow together, so in Execute
      // Values[i] belongs to Positions[i].
      t.Positions.push_back(static_cast<std::uint32_t>(position));
      if (values != nullptr) t.Values.push_back((*values)[i]);
      errors.push_back(S_OK);
    } else {
      errors.push_back(OPC_E_INVALIDHANDLE);
    }
  }
  // Example: handles {7, 9} with only 9 known give errors {OPC_E_INVALIDHANDLE, S_OK}, one
  // position and S_OK. If no handle is found, nothing is queued and the call answers S_FALSE.
  if (t.Positions.empty()) return S_FALSE;
  t.CancelID = host_.NextCancelID();
  cancelID = t.CancelID;
  queue_.push_back(std::move(t));
  return S_OK;
}

HRESULT TOPCGroup::AsyncRead(const std::vector<OPCHANDLE>& handles, std::uint32_t transactionID,
                             std::uint32_t& cancelID, std::vector<HRESULT>& errors) {
  return Queue(TAsyncIO2::TKind::Read, handles, nullptr, transactionID, cancelID, errors);
}

HRESULT TOPCGroup::AsyncWrite(const std::vector<OPCHANDLE>& handles,
                              const std::vector<Variant>& values, std::uint32_t transactionID,
                              std::uint32_t& cancelID, std::vector<HRESULT>& errors) {
  return Queue(TAsyncIO2::TKind::Write, handles, &values, transactionID, cancelID, errors);
}

HRESULT TOPCGroup::Refresh2(std::uint32_t source, std::uint32_t transactionID,
                            std::uint32_t& cancelID) {
  cancelID = 0;
  if (!callback_) return CONNECT_E_NOCONNECTION;
  const bool anyActive =
      std::any_of(items_.begin(), items_.end(), [](const TOPCItem& i) { return i.Active; });
  // A refresh needs an active group with at least one active item; otherwise it fails with E_FAIL.
  if (!Active || !anyActive) return E_FAIL;
  TAsyncIO2 t;
  t.Kind = TAsyncIO2::TKind::Refresh;
  t.Source = source;
  t.TransactionID = transactionID;
  t.CancelID = host_.NextCancelID();
  cancelID = t.CancelID;
  queue_.push_back(std::move(t));
  return S_OK;
}

HRESULT TOPCGroup::Cancel2(std::uint32_t cancelID) {
  for (TAsyncIO2& t : queue_) {
    // Marks only the first uncancelled match, and Execute skips marked entries when Pulse reaches
    // them. A second cancel of the same ID finds nothing and returns E_FAIL.
    if (t.CancelID == cancelID && !t.Cancelled) {
      t.Cancelled = true;
      return S_OK;
    }
  }
  return E_FAIL;
}

std::uint32_t TOPCGroup::Advise(std::uint64_t client) {
  // Cookies count up per group. The newest Advise becomes the callback used by every later
  // Execute.
  const TSink sink{nextCookie_++, client};
  sinks_.push_back(sink);
  callback_ = sink;
  return sink.Cookie;
}

HRESULT TOPCGroup::Unadvise(std::uint32_t cookie) {
  const auto it = std::find_if(sinks_.begin(), sinks_.end(),
                               [&](const TSink& s) { return s.Cookie == cookie; });
  if (it == sinks_.end()) return CONNECT_E_NOCONNECTION;
  sinks_.erase(it);
  // Removing any sink clears the callback, so asynchronous calls answer CONNECT_E_NOCONNECTION
  // until the next Advise.
  callback_.reset();
  return S_OK;
}

void TOPCGroup::ClientGone(std::uint64_t client) {
  // Drops every sink of the departed client. The callback and queue are cleared only if that
  // client held the callback.
  sinks_.erase(std::remove_if(sinks_.begin(), sinks_.end(),
                              [&](const TSink& s) { return s.Client == client; }),
               sinks_.end());
  if (callback_ && callback_->Client == client) {
    callback_.reset();
    // Nobody is left to answer: the queued transactions go without callbacks.
    queue_.clear();
  }
}

// ---- The pulse ----------------------------------------------------------------

void TOPCGroup::Pulse(double now) {
  // A group without items does nothing, not even run or clear its queue.
  if (items_.empty()) return;
  auto self = shared_from_this();  // a callback may make the client let go
  // With no callback or a zero rate, the queue is dropped without being answered.
  if (!callback_ || UpdateRate == 0) {
    queue_.clear();
  } else {
    std::deque<TAsyncIO2> due;
    // The queue is swapped out first, so anything queued during a callback waits for the next
    // pulse.
    due.swap(queue_);
    for (const TAsyncIO2& t : due) Execute(t, now);
  }
  const std::int64_t nowMs = host_.Seams().Clock.MonotonicMs();
  // Example: with UpdateRate 1000 and LastUpdate 5000, a pulse at 5400 only runs the queue. A
  // pulse at 6000 or later polls the items and sets LastUpdate to that time.
  if (nowMs < LastUpdate + static_cast<std::int64_t>(UpdateRate)) return;
  stream_.clear();
  for (std::size_t i = 0; i < items_.size(); ++i) {
    // stream_ collects the positions of active items whose Poll reported a change.
    if (items_[i].Active && items_[i].Poll()) stream_.push_back(static_cast<std::uint32_t>(i));
  }
  // Items are polled and LastUpdate moves on even when Enabled is off or no callback exists, so
  // those changes are never sent later.
  if (callback_ && Enabled && !stream_.empty()) {
    TAsyncIO2 change;
    change.Kind = TAsyncIO2::TKind::DataChange;
    change.Source = OPC_DS_CACHE;
    change.Positions = stream_;
    Execute(change, now);
  }
  LastUpdate = nowMs;
}

void TOPCGroup::Execute(const TAsyncIO2& t, double now) {
  if (t.Cancelled || !callback_) return;
  const std::int32_t bias = Bias();
  TOpcCallback cb;
  cb.Group = Id;
  // Cookie and client come from the current callback, so a transaction is answered to whichever
  // sink is current when it runs.
  cb.Cookie = callback_->Cookie;
  cb.dwTransid = t.TransactionID;
  cb.hGroup = hClient;
  // Each item adds one entry to every parallel array of the callback. A stamp passed in replaces
  // the item's own time stamp.
  auto addState = [&](const TOPCItem& item, std::optional<FILETIME> stamp) {
    OPCITEMSTATE s = item.State(bias);
    cb.phClientItems.push_back(s.hClient);
    cb.pvValues.push_back(std::move(s.vDataValue));
    cb.pwQualities.push_back(s.wQuality);
    cb.pftTimeStamps.push_back(stamp.value_or(s.ftTimeStamp));
    cb.pErrors.push_back(S_OK);
  };
  auto addMissing = [&]() {
    // A position past the end of the items (they were removed meanwhile).
    cb.phClientItems.push_back(0);
    cb.pvValues.emplace_back();
    cb.pwQualities.push_back(0);
    cb.pftTimeStamps.push_back(0);
    cb.pErrors.push_back(OPC_E_INVALIDITEMID);
    cb.hrMastererror = S_FALSE;
  };
  switch (t.Kind) {
    case TAsyncIO2::TKind::Read:
    case TAsyncIO2::TKind::DataChange:
      cb.Kind = t.Kind == TAsyncIO2::TKind::Read ? TOpcCallback::TKind::ReadComplete
                                                 : TOpcCallback::TKind::DataChange;
      for (const std::uint32_t p : t.Positions) {
        if (p < items_.size()) {
          addState(items_[p], std::nullopt);
        } else {
          addMissing();
        }
      }
      break;
    case TAsyncIO2::TKind::Write:
      cb.Kind = TOpcCallback::TKind::WriteComplete;
      // Write completions fill only client handles and errors; values, qualities and stamps stay
      // empty, and hrMasterquality is not set.
      for (std::size_t i = 0; i < t.Positions.size(); ++i) {
        const std::uint32_t p = t.Positions[i];
        HRESULT hr = S_OK;
        if (p >= items_.size()) {
          hr = OPC_E_INVALIDITEMID;
        } else if (items_[p].Writable) {
          WriteItem(items_[p], t.Values[i]);
          cb.phClientItems.push_back(items_[p].hClient);
          cb.pErrors.push_back(S_OK);
          continue;
        } else {
          hr = OPC_E_BADRIGHTS;
        }
        cb.phClientItems.push_back(p < items_.size() ? items_[p].hClient : 0);
        cb.pErrors.push_back(hr);
        cb.hrMastererror = S_FALSE;
      }
      break;
    case TAsyncIO2::TKind::Refresh: {
      cb.Kind = TOpcCallback::TKind::DataChange;
      // A device refresh with a non-zero transaction ID polls the active items first. A cache
      // refresh, or transaction ID 0, reports the stored values. Either way every entry carries
      // the refresh time rather than the item's stamp.
      if (t.Source == OPC_DS_DEVICE && t.TransactionID != 0) {
        for (TOPCItem& item : items_) {
          if (item.Active) item.Poll();
        }
      }
      const FILETIME refreshTime = LocalToFileTime(now, bias);
      for (const TOPCItem& item : items_) {
        if (item.Active) addState(item, refreshTime);
      }
      break;
    }
  }
  if (cb.Kind != TOpcCallback::TKind::WriteComplete) {
    const bool allGood = std::all_of(cb.pwQualities.begin(), cb.pwQualities.end(),
                                     [](std::uint16_t q) { return q == OPC_QUALITY_GOOD; });
    // S_OK only when every reported quality is GOOD; an empty list counts as all good.
    cb.hrMasterquality = allGood ? S_OK : S_FALSE;
  }
  host_.Deliver(callback_->Client, cb);
}

}  // namespace qv
