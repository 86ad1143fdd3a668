/*
 * Implements the OPC server objects that clients reach through a TOpcHost. The host gives each
 * object an id on first hand-out and counts each client connection's references to it in held_. It
 * also keeps a raw list of the live TDA3 server objects. A TDA3 keeps its client's private and
 * public group lists and reports status. It answers browse, property and item I/O calls directly
 * from the item database, through GetItemHandle and the by-handle read and write functions. The
 * host's Pulse walks every live server, which pulses each of its groups; a disconnection reported
 * during a pulse is queued and handled once the pulse ends.
 */
#include "publish/opc/opc_server.h"

#include <algorithm>
#include <utility>

#include "base/text_utils.h"
#include "items/item_registry.h"

namespace qv {

using namespace opc;

namespace {

// One row of the interface table: a display name and its IID in braces.
struct TInterface {
  const char* Name;
  const char* Iid;
};

// The interfaces InterfaceName knows. A riid matching neither column passes through InterfaceName
// unchanged, so GroupHasInterface and ServerHasInterface reject it.
constexpr TInterface kInterfaces[] = {
    {"IUnknown", "{00000000-0000-0000-C000-000000000046}"},
    {"IDispatch", "{00020400-0000-0000-C000-000000000046}"},
    {"IEnumUnknown", "{00000100-0000-0000-C000-000000000046}"},
    {"IEnumString", "{00000101-0000-0000-C000-000000000046}"},
    {"IConnectionPointContainer", "{B196B284-BAB4-101A-B69C-00AA00341D07}"},
    {"IPersistFile", "{0000010B-0000-0000-C000-000000000046}"},
    {"IPersist", "{0000010C-0000-0000-C000-000000000046}"},
    {"IOPCServer", "{39C13A4D-011E-11D0-9675-0020AFD8ADB3}"},
    {"IOPCServerPublicGroups", "{39C13A4E-011E-11D0-9675-0020AFD8ADB3}"},
    {"IOPCBrowseServerAddressSpace", "{39C13A4F-011E-11D0-9675-0020AFD8ADB3}"},
    {"IOPCGroupStateMgt", "{39C13A50-011E-11D0-9675-0020AFD8ADB3}"},
    {"IOPCPublicGroupStateMgt", "{39C13A51-011E-11D0-9675-0020AFD8ADB3}"},
    {"IOPCSyncIO", "{39C13A52-011E-11D0-9675-0020AFD8ADB3}"},
    {"IOPCItemMgt", "{39C13A54-011E-11D0-9675-0020AFD8ADB3}"},
    {"IEnumOPCItemAttributes", "{39C13A55-011E-11D0-9675-0020AFD8ADB3}"},
    {"IOPCDataCallback", "{39C13A70-011E-11D0-9675-0020AFD8ADB3}"},
    {"IOPCAsyncIO2", "{39C13A71-011E-11D0-9675-0020AFD8ADB3}"},
    {"IOPCItemProperties", "{39C13A72-011E-11D0-9675-0020AFD8ADB3}"},
    {"IOPCCommon", "{F31DFDE2-07B6-11D2-B2D8-0060083BA1FB}"},
    {"IOPCShutdown", "{F31DFDE1-07B6-11D2-B2D8-0060083BA1FB}"},
    {"IOPCItemDeadbandMgt", "{5946DA93-8B39-4EC8-AB3D-AA73DF5BC86F}"},
    {"IOPCGroupStateMgt2", "{8E368666-D72E-4F78-87ED-647611C61C1F}"},
    {"IOPCSyncIO2", "{730F5F0F-55B1-4C81-9E18-FF8A0904E1FA}"},
    {"IOPCAsyncIO3", "{0967B97B-36EF-423E-B6F8-6BFF1E40D39D}"},
    {"IOPCBrowse", "{39227004-A18F-4B57-8B0A-5235670F4468}"},
    {"IOPCItemIO", "{85C0B427-2893-4CBC-BD78-E5FC5146F08F}"},
    {"IDA3", "{D777240E-4338-4304-A3DC-19D3D2C38BEF}"},
    {"IOPCGroup", "{2A6993DF-B0EC-403F-9FBF-547C5C38F162}"},
};

// Normalises riid through InterfaceName first, so a caller may pass either the name or the braced
// IID, in any letter case.
bool OneOf(const std::string& riid, std::initializer_list<const char*> names) {
  const std::string name = InterfaceName(riid);
  return std::any_of(names.begin(), names.end(), [&](const char* n) { return name == n; });
}

}  // namespace

// Compares case-insensitively against both the IID and the name of each row. For example,
// "iopcsyncio" and "{39c13a52-011e-11d0-9675-0020afd8adb3}" both give "IOPCSyncIO".
std::string InterfaceName(const std::string& riid) {
  for (const auto& i : kInterfaces) {
    if (SameTextIgnoringCase(riid, i.Iid) || SameTextIgnoringCase(riid, i.Name)) return i.Name;
  }
  return riid;
}

bool GroupHasInterface(const std::string& riid) {
  return OneOf(
      riid, {"IUnknown", "IDispatch", "IOPCItemDeadbandMgt", "IOPCAsyncIO3", "IOPCAsyncIO2",
             "IOPCSyncIO2", "IOPCSyncIO", "IOPCGroupStateMgt2", "IOPCGroupStateMgt",
             "IConnectionPointContainer", "IOPCPublicGroupStateMgt", "IOPCItemMgt", "IOPCGroup"});
}

bool ServerHasInterface(const std::string& riid) {
  return OneOf(riid, {"IUnknown", "IDispatch", "IOPCItemIO", "IOPCBrowse", "IOPCItemProperties",
                      "IConnectionPointContainer", "IPersistFile", "IPersist",
                      "IOPCBrowseServerAddressSpace", "IOPCServerPublicGroups", "IOPCCommon",
                      "IOPCServer", "IDA3"});
}

// Every enumerator has a case; the return after the switch only serves a Kind value outside the
// enumeration.
const char* TOpcCallback::MethodName() const {
  switch (Kind) {
    case TKind::DataChange:
      return "OnDataChange";
    case TKind::ReadComplete:
      return "OnReadComplete";
    case TKind::WriteComplete:
      return "OnWriteComplete";
    case TKind::CancelComplete:
      return "OnCancelComplete";
  }
  return "OnDataChange";
}

// Sums the per-connection counts; zero means no client holds the object.
int TOpcObject::RefTotal() const {
  int total = 0;
  for (const auto& [client, n] : Refs) total += n;
  return total;
}

// ---- Enumerators ----------------------------------------------------------

std::size_t TOpcEnumerator::Size() const {
  // The default branch covers EnumItemAttributes, and also any other kind, which reads the
  // Attributes list.
  switch (Kind) {
    case TKind::EnumString:
      return Strings.size();
    case TKind::EnumUnknown:
      return Groups.size();
    default:
      return Attributes.size();
  }
}

// first is the cursor before the call, so the caller copies entries [first, first + fetched). For
// example, with 5 entries at Position 3, Next(4) fetches 2, moves Position to 5 and returns
// ENUM_OUT_OF_RANGE because 2 is less than 4.
HRESULT TOpcEnumerator::Next(std::int64_t count, bool hasFetched, std::size_t& first,
                             std::size_t& fetched) {
  first = Position;
  fetched = 0;
  // A zero or negative count fetches nothing and returns at once.
  if (count <= 0) return ENUM_OUT_OF_RANGE;
  // Only the item-attributes enumerator accepts a call without a place for the fetched count.
  if (!hasFetched && Kind != TKind::EnumItemAttributes) return E_INVALIDARG;
  // Clamping Position to Size keeps left from wrapping when the cursor already stands at or past
  // the end.
  const std::size_t left = Size() - std::min(Position, Size());
  fetched =
      static_cast<std::size_t>(std::min<std::uint64_t>(left, static_cast<std::uint64_t>(count)));
  Position += fetched;
  return fetched < static_cast<std::uint64_t>(count) ? ENUM_OUT_OF_RANGE : S_OK;
}

// A negative count, or one larger than what is left, parks the cursor at the end and returns
// S_FALSE. For example, 5 entries at Position 3 with Skip(3) leave Position 5.
HRESULT TOpcEnumerator::Skip(std::int64_t count) {
  const std::size_t left = Size() - std::min(Position, Size());
  if (count < 0 || static_cast<std::uint64_t>(count) > left) {
    Position = Size();
    return S_FALSE;
  }
  Position += static_cast<std::size_t>(count);
  return S_OK;
}

// The copy starts at position 0, has no id or references, and shares the same group objects, since
// Groups holds shared pointers.
std::shared_ptr<TOpcEnumerator> TOpcEnumerator::Clone() const {
  auto copy = std::make_shared<TOpcEnumerator>(Kind);
  copy->Strings = Strings;
  copy->Groups = Groups;
  copy->Attributes = Attributes;
  return copy;
}

// ---- The server object ----------------------------------------------------

TDA3::TDA3(TOpcHost& host)
    : TOpcObject(TKind::Server),
      host_(host),
      startTime_(host.Seams().Clock.LocalNowValue()),
      lastUpdateTime_(startTime_) {
  // Reserves space for 255 groups in each list.
  PrivateGroups.reserve(255);
  PublicGroups.reserve(255);
  // Registers in the host's server list under the host lock so that Pulse and Forget reach this
  // object. The lock is recursive, so CreateServer may already hold it.
  std::lock_guard guard(host_.lock_);
  host_.serverList_.push_back(this);
}

// Groups can outlive their server through client references, since they point back only weakly;
// marking them ownerless here stops them from counting as private or public.
TDA3::~TDA3() {
  std::lock_guard guard(host_.lock_);
  auto& list = host_.serverList_;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  for (auto* groups : {&PrivateGroups, &PublicGroups}) {
    for (auto& group : *groups) group->Owner = TOPCGroup::TOwner::None;
  }
}

std::int32_t TDA3::Bias() const {
  return host_.ZoneBias();
}

// Names are compared exactly, with letter case significant. Public names are checked only when
// publicToo is set.
bool TDA3::NameUsed(const std::string& name, bool publicToo) const {
  auto in = [&](const std::vector<std::shared_ptr<TOPCGroup>>& list) {
    return std::any_of(list.begin(), list.end(), [&](const auto& g) { return g->Name == name; });
  };
  return in(PrivateGroups) || (publicToo && in(PublicGroups));
}

// Each attempt appends the tick count to what is already in name. For example, tick 5000 gives
// "5000"; if that name is taken and the tick is now 5001, the next try is "50005001".
bool TDA3::UniqueTickName(std::string& name) const {
  for (int attempt = 0; attempt < 10; ++attempt) {
    name += std::to_string(host_.Seams().Clock.MonotonicMs());
    if (!NameUsed(name, true)) return true;
  }
  return false;
}

// An empty name gets a generated unique one; a given name must not match any private or public
// group. On either failure, group stays empty and revisedRate stays 0.
HRESULT TDA3::AddGroup(const TAddGroup& request, std::shared_ptr<TOPCGroup>& group,
                       std::uint32_t& revisedRate) {
  group.reset();
  revisedRate = 0;
  std::string name = request.Name;
  if (name.empty()) {
    if (!UniqueTickName(name)) return OPC_E_DUPLICATENAME;
  } else if (NameUsed(name, true)) {
    return OPC_E_DUPLICATENAME;
  }
  auto made = std::make_shared<TOPCGroup>(host_, weak_from_this());
  made->Name = std::move(name);
  // Group handles come from the host's shared counter, so they are unique across all servers and
  // never 0.
  made->hServer = host_.NextGroupHandle();
  made->hClient = request.hClientGroup;
  made->Active = request.Active;
  made->LCID = request.LCID;
  made->PercentDeadband = request.PercentDeadband.value_or(0.0f);
  // ZoneBias is in seconds and TimeBias in minutes. For example, a bias of 3600 gives 60.
  made->TimeBias = request.TimeBias.value_or(Bias() / 60);
  made->Owner = TOPCGroup::TOwner::Private;
  std::uint32_t revised = 0;
  TOPCGroup::TSetState state;
  state.UpdateRate = request.RequestedUpdateRate;
  // The group is kept and returned whatever SetState answers, and its result becomes AddGroup's
  // result.
  const HRESULT hr = made->SetState(state, revised);
  PrivateGroups.push_back(made);
  // Adding a group counts as an update in GetStatus.
  lastUpdateTime_ = host_.Seams().Clock.LocalNowValue();
  revisedRate = revised;
  group = std::move(made);
  return hr;
}

HRESULT TDA3::GetErrorString(HRESULT code, std::string& text) const {
  const auto found = ErrorString(code);
  if (!found) return E_INVALIDARG;
  text = *found;
  return S_OK;
}

// Only private groups are searched. A matching name with an interface the group lacks gives
// E_NOINTERFACE, while an unknown name gives E_INVALIDARG.
HRESULT TDA3::GetGroupByName(const std::string& name, const std::string& riid,
                             std::shared_ptr<TOPCGroup>& group) const {
  group.reset();
  for (const auto& g : PrivateGroups) {
    if (g->Name == name) {
      if (!GroupHasInterface(riid)) return E_NOINTERFACE;
      group = g;
      return S_OK;
    }
  }
  return E_INVALIDARG;
}

// All three times are local date-times turned into FILETIME with the current zone bias. The group
// count covers both lists.
OPCSERVERSTATUS TDA3::GetStatus() const {
  OPCSERVERSTATUS s;
  const std::int32_t bias = Bias();
  s.ftStartTime = LocalToFileTime(startTime_, bias);
  s.ftCurrentTime = LocalToFileTime(host_.Seams().Clock.LocalNowValue(), bias);
  s.ftLastUpdateTime = LocalToFileTime(lastUpdateTime_, bias);
  s.dwGroupCount = static_cast<std::uint32_t>(PrivateGroups.size() + PublicGroups.size());
  return s;
}

// Handle 0 is rejected because the counter never hands it out. Only private groups are searched,
// and an unknown handle also ends with S_OK.
HRESULT TDA3::RemoveGroup(OPCHANDLE hServerGroup, bool force) {
  if (hServerGroup == 0) return E_INVALIDARG;
  for (auto it = PrivateGroups.begin(); it != PrivateGroups.end(); ++it) {
    if ((*it)->hServer != hServerGroup) continue;
    // The list's own reference and the one the client got at AddGroup.
    if (1 + (*it)->RefTotal() > 2 && !force) return OPC_S_INUSE;
    (*it)->Owner = TOPCGroup::TOwner::None;
    PrivateGroups.erase(it);
    return S_OK;
  }
  return S_OK;
}

// Only IEnumString and IEnumUnknown are offered. The connection scopes select the same groups as
// the plain scopes.
HRESULT TDA3::CreateGroupEnumerator(std::uint32_t scope, const std::string& riid,
                                    std::shared_ptr<TOpcEnumerator>& out) const {
  out.reset();
  const std::string name = InterfaceName(riid);
  if (name != "IEnumString" && name != "IEnumUnknown") return E_NOINTERFACE;
  bool privates = false, publics = false;
  switch (scope) {
    case OPC_ENUM_PRIVATE_CONNECTIONS:
    case OPC_ENUM_PRIVATE:
      privates = true;
      break;
    case OPC_ENUM_PUBLIC_CONNECTIONS:
    case OPC_ENUM_PUBLIC:
      publics = true;
      break;
    case OPC_ENUM_ALL_CONNECTIONS:
    case OPC_ENUM_ALL:
      privates = publics = true;
      break;
    default:
      return E_INVALIDARG;
  }
  std::vector<std::shared_ptr<TOPCGroup>> selection;
  // Private groups come first, then public ones, each in list order.
  if (privates) selection.insert(selection.end(), PrivateGroups.begin(), PrivateGroups.end());
  if (publics) selection.insert(selection.end(), PublicGroups.begin(), PublicGroups.end());
  // A string enumerator is made even when no group is selected, in which case it yields nothing.
  if (name == "IEnumString") {
    out = std::make_shared<TOpcEnumerator>(TKind::EnumString);
    for (const auto& g : selection) out->Strings.push_back(g->Name);
    return S_OK;
  }
  if (selection.empty()) return S_OK;  // no enumerator
  out = std::make_shared<TOpcEnumerator>(TKind::EnumUnknown);
  out->Groups = std::move(selection);
  return S_OK;
}

// Only the two default locale values are accepted; any other locale is refused without changing
// the current one.
HRESULT TDA3::SetLocaleID(std::uint32_t lcid) {
  if (lcid != LOCALE_SYSTEM_DEFAULT && lcid != LOCALE_USER_DEFAULT) return E_INVALIDARG;
  localeID_ = lcid;
  return S_OK;
}

HRESULT TDA3::GetPublicGroupByName(const std::string& name,
                                   std::shared_ptr<TOPCGroup>& group) const {
  group.reset();
  for (const auto& g : PublicGroups) {
    if (g->Name == name) {
      group = g;
      return S_OK;
    }
  }
  return OPC_E_NOTFOUND;
}

HRESULT TDA3::RemovePublicGroup(OPCHANDLE hServerGroup) {
  for (auto it = PublicGroups.begin(); it != PublicGroups.end(); ++it) {
    if ((*it)->hServer == hServerGroup) {
      (*it)->Owner = TOPCGroup::TOwner::None;
      PublicGroups.erase(it);
      break;
    }
  }
  return S_OK;
}

// The address space has two levels: the root (empty position) and one topic. Topic names match
// ignoring case, and the stored position takes the topic's own spelling.
HRESULT TDA3::ChangeBrowsePosition(std::uint32_t direction,
                                   const std::optional<std::string>& name) {
  auto topicNamed = [](const std::string& wanted, std::string& found) {
    std::vector<std::string> topics;
    ListTopics(topics);
    for (const auto& t : topics) {
      if (SameTextIgnoringCase(t, wanted)) {
        found = t;
        return true;
      }
    }
    return false;
  };
  std::string topic;
  switch (direction) {
    // Going up is only possible from inside a topic.
    case OPC_BROWSE_UP:
      if (browsePosition_.empty()) return E_FAIL;
      browsePosition_.clear();
      return S_OK;
    case OPC_BROWSE_DOWN:
      // Going down works only from the root, into an existing topic.
      if (!browsePosition_.empty() || !name || !topicNamed(*name, topic)) return E_INVALIDARG;
      browsePosition_ = topic;
      return S_OK;
    case OPC_BROWSE_TO:
      // A missing or empty name returns to the root.
      if (!name || name->empty()) {
        browsePosition_.clear();
        return S_OK;
      }
      if (!topicNamed(*name, topic)) return E_INVALIDARG;
      browsePosition_ = topic;
      return S_OK;
    default:
      return E_INVALIDARG;
  }
}

// Branches exist only at the root and leaves only inside a topic, so the other combination returns
// an empty list with S_OK. A flat listing also resets the position to the root.
HRESULT TDA3::BrowseOPCItemIDs(std::uint32_t type, std::vector<std::string>& ids) {
  ids.clear();
  switch (type) {
    case OPC_BRANCH:
      if (browsePosition_.empty()) ListTopics(ids);
      return S_OK;
    case OPC_LEAF:
      if (!browsePosition_.empty()) ListTopicItems(ids, browsePosition_);
      return S_OK;
    case OPC_FLAT:
      browsePosition_.clear();
      ListAllItems(ids);
      return S_OK;
    default:
      return E_INVALIDARG;
  }
}

// The full item ID joins the position and the name with a dot. For example, position "Pump" and
// name "speed" give "Pump.speed". The answer is the database's own name for that handle.
HRESULT TDA3::GetItemID(const std::string& name, std::string& itemID) const {
  itemID.clear();
  if (name.empty()) return S_OK;
  const std::string full = browsePosition_.empty() ? name : browsePosition_ + "." + name;
  const int handle = GetItemHandle(full);
  if (handle == 0) return OPC_E_UNKNOWNITEMID;
  itemID = GetItemNameByHandle(handle);
  return S_OK;
}

HRESULT TDA3::QueryAvailableProperties(const std::string& itemID, std::vector<std::uint32_t>& ids,
                                       std::vector<std::string>& descriptions,
                                       std::vector<std::uint16_t>& types) const {
  ids.clear();
  descriptions.clear();
  types.clear();
  // Every known item offers the same two properties: 0 (Value) and 1 (Name).
  if (GetItemHandle(itemID) == 0) return OPC_E_INVALIDITEMID;
  ids = {0, 1};
  descriptions = {"Value", "Name"};
  types = {VT_VARIANT, VT_BSTR};
  return S_OK;
}

HRESULT TDA3::GetItemProperties(const std::string& itemID, const std::vector<std::uint32_t>& ids,
                                std::vector<Variant>& values, std::vector<HRESULT>& errors) const {
  values.clear();
  errors.clear();
  if (ids.empty()) return E_INVALIDARG;
  const int handle = GetItemHandle(itemID);
  if (handle == 0) return OPC_E_INVALIDITEMID;
  HRESULT result = S_OK;
  for (const std::uint32_t id : ids) {
    Variant value;
    HRESULT hr = S_OK;
    double stamp = 0;
    // Property 0 is filled by the read itself. If the read fails, id 0 falls through to the last
    // branch and is reported like an unknown id.
    if (id == 0 && ReadItemByHandle(handle, value, stamp)) {
    } else if (id == 1) {
      value = Variant(itemID);
    } else {
      value = Variant();
      hr = OPC_E_INVALID_PID;
      // Any failed property turns the whole result into S_FALSE, while the per-property errors
      // tell which ones failed.
      result = S_FALSE;
    }
    values.push_back(std::move(value));
    errors.push_back(hr);
  }
  return result;
}

HRESULT TDA3::LookupItemIDs(const std::string& itemID, const std::vector<std::uint32_t>& ids,
                            std::vector<std::string>& newIDs, std::vector<HRESULT>& errors) const {
  newIDs.clear();
  errors.clear();
  if (ids.empty()) return E_INVALIDARG;
  if (GetItemHandle(itemID) == 0) return OPC_E_INVALIDITEMID;
  HRESULT result = S_OK;
  for (const std::uint32_t id : ids) {
    newIDs.push_back(itemID);
    // Every returned ID is the item itself. Only property 0 succeeds; any other property marks the
    // result S_FALSE.
    errors.push_back(id == 0 ? S_OK : OPC_E_UNKNOWNITEMID);
    if (id != 0) result = S_FALSE;
  }
  return result;
}

// Fills one property record. A value for property 0 needs a nonzero handle and a successful read;
// otherwise the value is empty and carries valueError. The read's time stamp is not used.
void TDA3::Property(std::uint32_t id, const std::string& itemID, int handle, bool withValue,
                    HRESULT valueError, OPCITEMPROPERTY& out) const {
  out = OPCITEMPROPERTY{};
  out.dwPropertyID = id;
  if (id == 0) {
    out.vtDataType = VT_VARIANT;
    out.szDescription = "Value";
    if (withValue) {
      double stamp = 0;
      if (handle == 0 || !ReadItemByHandle(handle, out.vValue, stamp)) {
        out.vValue = Variant();
        out.hrErrorID = valueError;
      }
    }
  } else if (id == 1) {
    out.vtDataType = VT_BSTR;
    out.szDescription = "Name";
    if (withValue) out.vValue = Variant(itemID);
  } else {
    out.hrErrorID = OPC_E_INVALIDITEMID;
  }
}

HRESULT TDA3::GetProperties(const std::vector<std::string>& itemIDs, bool returnValues,
                            const std::vector<std::uint32_t>& ids,
                            std::vector<OPCITEMPROPERTIES>& out) const {
  out.clear();
  if (itemIDs.empty()) return E_INVALIDARG;
  // Results are sized up front. An unknown item stops the loop with E_FAIL, marking that entry and
  // leaving the later ones empty.
  out.resize(itemIDs.size());
  for (std::size_t i = 0; i < itemIDs.size(); ++i) {
    const int handle = GetItemHandle(itemIDs[i]);
    if (handle == 0) {
      out[i].hrErrorID = OPC_E_INVALIDITEMID;
      return E_FAIL;
    }
    const std::vector<std::uint32_t> both{0, 1};
    // An empty id list means both properties, 0 and 1.
    const auto& wanted = ids.empty() ? both : ids;
    for (const std::uint32_t id : wanted) {
      OPCITEMPROPERTY p;
      Property(id, itemIDs[i], handle, returnValues, OPC_E_UNKNOWNITEMID, p);
      out[i].pItemProperties.push_back(std::move(p));
    }
  }
  return S_OK;
}

HRESULT TDA3::Browse(const std::string& itemID, std::uint32_t maxElements, bool returnAll,
                     bool returnValues, const std::vector<std::uint32_t>& ids,
                     const std::string& continuationPoint, bool& moreElements,
                     std::vector<OPCBROWSEELEMENT>& elements) const {
  moreElements = false;
  elements.clear();
  // Continuation points are not produced, so a client that sends one gets E_INVALIDARG.
  if (!continuationPoint.empty()) return E_INVALIDARG;
  std::vector<std::string> names;
  std::string topic;
  // An empty itemID lists the topics at the root. Otherwise itemID must name a topic, matched
  // ignoring case.
  if (itemID.empty()) {
    ListTopics(names);
  } else {
    std::vector<std::string> topics;
    ListTopics(topics);
    for (const auto& t : topics) {
      if (SameTextIgnoringCase(t, itemID)) {
        topic = t;
        break;
      }
    }
    if (topic.empty() || !ListTopicItems(names, topic)) return OPC_E_UNKNOWNITEMID;
  }
  // A limit of 0 means no limit. Cutting the list sets moreElements, but no continuation point is
  // given.
  if (maxElements != 0 && names.size() > maxElements) {
    names.resize(maxElements);
    moreElements = true;
  }
  const std::vector<std::uint32_t> both{0, 1};
  // With returnAll both properties are filled; otherwise only the listed ids, possibly none.
  const auto& wanted = returnAll ? both : ids;
  for (const auto& name : names) {
    OPCBROWSEELEMENT e;
    e.szName = name;
    e.szItemID = topic.empty() ? name : topic + "." + name;
    e.dwFlagValue = topic.empty() ? OPC_BROWSE_HASCHILDREN : OPC_BROWSE_ISITEM;
    // Topics have no database handle. With values requested, their property 0 therefore carries
    // OPC_E_UNKNOWNITEMID.
    const int handle = topic.empty() ? 0 : GetItemHandle(e.szItemID);
    for (const std::uint32_t id : wanted) {
      OPCITEMPROPERTY p;
      Property(id, e.szItemID, handle, returnValues, OPC_E_UNKNOWNITEMID, p);
      e.ItemProperties.pItemProperties.push_back(std::move(p));
    }
    elements.push_back(std::move(e));
  }
  return S_OK;
}

HRESULT TDA3::Read(const std::vector<std::string>& itemIDs, std::vector<Variant>& values,
                   std::vector<std::uint16_t>& qualities, std::vector<FILETIME>& timeStamps,
                   std::vector<HRESULT>& errors) const {
  values.clear();
  qualities.clear();
  timeStamps.clear();
  errors.clear();
  if (itemIDs.empty()) return E_INVALIDARG;
  HRESULT result = S_OK;
  const std::int32_t bias = Bias();
  for (const auto& id : itemIDs) {
    const int handle = GetItemHandle(id);
    Variant value;
    double stamp = 0;
    // An unknown or unreadable item gets an empty value, quality 0, time 0 and an error, and makes
    // the result S_FALSE. The other items are still read.
    if (handle == 0 || !ReadItemByHandle(handle, value, stamp)) {
      values.emplace_back();
      qualities.push_back(0);
      timeStamps.push_back(0);
      errors.push_back(OPC_E_UNKNOWNITEMID);
      result = S_FALSE;
      continue;
    }
    values.push_back(std::move(value));
    qualities.push_back(OPC_QUALITY_GOOD);
    timeStamps.push_back(LocalToFileTime(stamp, bias));
    errors.push_back(S_OK);
  }
  return result;
}

// The two arrays must have the same nonzero length.
HRESULT TDA3::WriteVQT(const std::vector<std::string>& itemIDs, const std::vector<OPCITEMVQT>& vqts,
                       std::vector<HRESULT>& errors) const {
  errors.clear();
  if (itemIDs.empty() || vqts.size() != itemIDs.size()) return E_INVALIDARG;
  HRESULT result = S_OK;
  for (std::size_t i = 0; i < itemIDs.size(); ++i) {
    const int handle = GetItemHandle(itemIDs[i]);
    if (handle == 0) {
      errors.push_back(OPC_E_UNKNOWNITEMID);
      result = S_FALSE;
      continue;
    }
    // Only the value is written; quality and time stamp are not read. An empty value writes
    // nothing yet still reports S_OK.
    if (!vqts[i].vDataValue.IsEmpty()) WriteItemByHandle(handle, vqts[i].vDataValue);
    errors.push_back(S_OK);
  }
  return result;
}

HRESULT TDA3::AdviseShutdown(std::uint64_t client, std::uint32_t& cookie) {
  cookie = 0;
  // Only one shutdown sink at a time. Cookies come from this server's own counter.
  if (shutdownSink_) return CONNECT_E_ADVISELIMIT;
  cookie = nextCookie_++;
  shutdownSink_ = std::make_pair(cookie, client);
  return S_OK;
}

HRESULT TDA3::UnadviseShutdown(std::uint32_t cookie) {
  if (!shutdownSink_ || shutdownSink_->first != cookie) return CONNECT_E_NOCONNECTION;
  shutdownSink_.reset();
  return S_OK;
}

// Drops the connection's shutdown sink, then lets each group end its sinks and queued work for
// that client.
void TDA3::ClientGone(std::uint64_t client) {
  if (shutdownSink_ && shutdownSink_->second == client) shutdownSink_.reset();
  for (auto* groups : {&PrivateGroups, &PublicGroups}) {
    for (auto& g : *groups) g->ClientGone(client);
  }
}

void TDA3::Pulse(double now) {
  lastUpdateTime_ = now;
  // A copy: a group may leave its list while the pulse runs.
  const auto privates = PrivateGroups;
  for (const auto& g : privates) g->Pulse(now);
  const auto publics = PublicGroups;
  for (const auto& g : publics) g->Pulse(now);
}

// ---- The host -------------------------------------------------------------

TOpcHost::TOpcHost(TOpcSeams seams) : seams_(std::move(seams)) {}

TOpcHost::~TOpcHost() {
  Shutdown();
}

// Makes the server and gives the calling client its first reference under one lock hold. The
// recursive lock lets the constructor lock again.
std::shared_ptr<TDA3> TOpcHost::CreateServer(std::uint64_t client) {
  std::lock_guard guard(lock_);
  auto server = std::make_shared<TDA3>(*this);
  Hold(client, server);
  return server;
}

// The id is fixed on the first hold, so later holds by any client reuse it. held_ keeps the object
// alive while any reference exists.
std::uint64_t TOpcHost::Hold(std::uint64_t client, const std::shared_ptr<TOpcObject>& object) {
  std::lock_guard guard(lock_);
  if (object->Id == 0) object->Id = nextObject_++;
  ++object->Refs[client];
  held_[object->Id] = object;
  return object->Id;
}

// Returns -1 both for an unknown object and for a client holding no reference to it. The object
// leaves held_ once all counts reach zero.
int TOpcHost::Release(std::uint64_t client, std::uint64_t objectId) {
  std::lock_guard guard(lock_);
  const auto it = held_.find(objectId);
  if (it == held_.end()) return -1;
  // The local copy keeps the object alive until the lock is released, even if erasing it from
  // held_ drops the last owner.
  std::shared_ptr<TOpcObject> object = it->second;
  const auto ref = object->Refs.find(client);
  if (ref == object->Refs.end()) return -1;
  if (--ref->second == 0) object->Refs.erase(ref);
  const int left = object->RefTotal();
  if (left == 0) held_.erase(it);
  return left;
}

// Hides objects from clients that hold no reference to them.
std::shared_ptr<TOpcObject> TOpcHost::Find(std::uint64_t client, std::uint64_t objectId) const {
  std::lock_guard guard(lock_);
  const auto it = held_.find(objectId);
  if (it == held_.end() || it->second->Refs.count(client) == 0) return nullptr;
  return it->second;
}

void TOpcHost::ClientGone(std::uint64_t client) {
  std::lock_guard guard(lock_);
  // During a pulse the client is only recorded. Pulse forgets it afterwards, and Deliver drops its
  // callbacks until then.
  if (inPulse_) {
    goneDuringPulse_.push_back(client);
    return;
  }
  Forget(client);
}

void TOpcHost::Forget(std::uint64_t client) {
  // Callback connections and queued transactions first, on every server.
  const auto servers = serverList_;
  for (TDA3* server : servers) server->ClientGone(client);
  // Groups held directly by the client are told too; this covers groups no server lists any more.
  for (const auto& [id, object] : held_) {
    if (object->Kind == TOpcObject::TKind::Group) {
      static_cast<TOPCGroup&>(*object).ClientGone(client);
    }
  }
  // References, the last made first; an object that goes may free others.
  std::vector<std::uint64_t> ids;
  for (const auto& [id, object] : held_) {
    if (object->Refs.count(client) != 0) ids.push_back(id);
  }
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    const auto found = held_.find(*it);
    if (found == held_.end()) continue;
    // keep holds the object past the erase, so its destructor runs only after held_ is consistent
    // again.
    std::shared_ptr<TOpcObject> keep = found->second;
    keep->Refs.erase(client);
    if (keep->RefTotal() == 0) held_.erase(found);
    keep.reset();
  }
}

void TOpcHost::Pulse(double now) {
  std::lock_guard guard(lock_);
  // A nested call, possible through the recursive lock, is ignored.
  if (inPulse_) return;
  inPulse_ = true;
  // Server objects made or freed during the pulse are not walked.
  std::vector<std::shared_ptr<TDA3>> servers;
  servers.reserve(serverList_.size());
  for (TDA3* server : serverList_) {
    // A server whose last owner is already gone cannot be locked and is skipped. The collected
    // owners keep the others alive for the whole pulse.
    if (auto alive = server->weak_from_this().lock()) servers.push_back(std::move(alive));
  }
  for (const auto& server : servers) server->Pulse(now);
  servers.clear();
  inPulse_ = false;
  // The list is taken before forgetting, so clients reported while these run are forgotten at once
  // rather than queued.
  auto gone = std::move(goneDuringPulse_);
  goneDuringPulse_.clear();
  for (const std::uint64_t client : gone) Forget(client);
}

void TOpcHost::Shutdown() {
  std::lock_guard guard(lock_);
  // Forced disconnection: every reference goes, the last made object first.
  while (!held_.empty()) {
    // The highest id, which is the most recently made object, goes first.
    auto last = std::prev(held_.end());
    std::shared_ptr<TOpcObject> keep = last->second;
    keep->Refs.clear();
    held_.erase(last);
    keep.reset();
  }
}

// A client reported gone during the current pulse loses the callback. Every callback counts either
// as delivered or as dropped, including when no sink is set.
void TOpcHost::Deliver(std::uint64_t client, const TOpcCallback& callback) {
  for (const std::uint64_t gone : goneDuringPulse_) {
    if (gone == client) {
      ++dropped_;
      return;
    }
  }
  if (seams_.Callbacks != nullptr && seams_.Callbacks->Deliver(client, callback)) {
    ++delivered_;
  } else {
    ++dropped_;
  }
}

}  // namespace qv
