#pragma once
// The OPC Data Access server over the decoder's socket.  Clients create
// server objects (TDA3, one per client connection as a rule) and groups
// (TOPCGroup) through the host; both read and write the item database
// through the process-wide item handle table.  Nothing is pushed by the
// database: the 200 ms pulse drives every server object, which polls its
// groups, answers their queued asynchronous transactions and sends the
// data-change callbacks.
//
// Objects are reached by object ids.  A connection holds references: every
// call that hands out an object (CreateServer, AddGroup, GetGroupByName,
// CloneGroup, an enumerator, ...) adds one for the calling connection and
// Release gives one back.  A server object lives while references to it
// are held; a group while its server's list or a reference holds it.  A
// connection that closes gives back everything it held, the last made
// first, and its callback connections end.
//
// Callbacks go out through ICallbackSink, which must never wait: a client
// that is gone or does not read loses the callback, and the pulse goes on.
//
// Everything runs on the thread of the decoder's event loop; the host's
// lock (ServerList) is held for every call, the pulse and a disconnection
// all the same.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/variant.h"
#include "items/item_registry.h"
#include "publish/opc/opc_codes.h"
#include "publish/opc/opc_values.h"

namespace qv {

inline constexpr char kOpcProgID[] = "Orvane.ROREdiviz.DA";
inline constexpr char kOpcClassID[] = "{88EF2CD7-272D-4DC8-B840-98773BBA286C}";
inline constexpr char kOpcGroupClassID[] = "{A111464D-4A7B-4E91-96FD-416798994B12}";
inline constexpr char kOpcDescription[] = "ROREdiviz Data Access Server Version 1.0";
inline constexpr char kOpcVendor[] = "Orvane Corporation";
inline constexpr char kOpcVendorInfo[] = "QUOVELLE";
inline constexpr char kCatidOpcDaServer20[] = "{63D5F432-CFE4-11D1-B2C8-0060083BA1FB}";
inline constexpr char kOpcCategoryDescription[] = "ROREdiviz OPC Data Access";
inline constexpr int kOpcPulseMs = 200;
// Per-item arrays longer than this are refused with E_INVALIDARG.
inline constexpr std::size_t kOpcMaxArray = 100000;

using OPCHANDLE = std::uint32_t;
using opc::FILETIME;
using opc::HRESULT;

// ---- The published structures -------------------------------------------

struct OPCITEMDEF {
  std::string szAccessPath;
  std::string szItemID;
  bool bActive = true;
  OPCHANDLE hClient = 0;
  std::uint32_t dwBlobSize = 0;
  std::uint16_t vtRequestedDataType = VT_EMPTY;
};

struct OPCITEMRESULT {
  OPCHANDLE hServer = 0;
  std::uint16_t vtCanonicalDataType = VT_EMPTY;
  std::uint32_t dwAccessRights = 0;
  std::uint32_t dwBlobSize = 0;
};

struct OPCITEMSTATE {
  OPCHANDLE hClient = 0;
  FILETIME ftTimeStamp = 0;
  std::uint16_t wQuality = 0;
  Variant vDataValue;
};

struct OPCSERVERSTATUS {
  FILETIME ftStartTime = 0;
  FILETIME ftCurrentTime = 0;
  FILETIME ftLastUpdateTime = 0;
  std::uint32_t dwServerState = opc::OPC_STATUS_RUNNING;
  std::uint32_t dwGroupCount = 0;
  std::uint32_t dwBandWidth = 100;
  std::uint16_t wMajorVersion = 1;
  std::uint16_t wMinorVersion = 2;
  std::uint16_t wBuildNumber = 5;
  std::string szVendorInfo = kOpcVendorInfo;
};

// A snapshot of one item for IEnumOPCItemAttributes.
struct TOPCItemAttributes {
  std::string szAccessPath;
  std::string szItemID;
  bool bActive = false;
  OPCHANDLE hClient = 0;
  OPCHANDLE hServer = 0;
  std::uint32_t dwAccessRights = 0;
  std::uint16_t vtRequestedDataType = VT_EMPTY;
  std::uint16_t vtCanonicalDataType = VT_VARIANT;
  std::uint32_t dwEUType = 0;
  Variant vEUInfo;
  std::uint32_t dwBlobSize = 0;
};

struct OPCITEMPROPERTY {
  std::uint16_t vtDataType = VT_EMPTY;
  std::uint32_t dwPropertyID = 0;
  std::string szItemID;
  std::string szDescription;
  Variant vValue;
  HRESULT hrErrorID = opc::S_OK;
};

struct OPCITEMPROPERTIES {
  HRESULT hrErrorID = opc::S_OK;
  std::vector<OPCITEMPROPERTY> pItemProperties;
};

struct OPCBROWSEELEMENT {
  std::string szName;
  std::string szItemID;
  std::uint32_t dwFlagValue = 0;
  OPCITEMPROPERTIES ItemProperties;
};

struct OPCITEMVQT {
  Variant vDataValue;
  bool bQualitySpecified = false;
  std::uint16_t wQuality = 0;
  bool bTimeStampSpecified = false;
  FILETIME ftTimeStamp = 0;
};

struct TOpcGroupState {
  std::uint32_t UpdateRate = 0;
  bool Active = false;
  std::string Name;
  std::int32_t TimeBias = 0;
  float PercentDeadband = 0;
  std::uint32_t LCID = 0;
  OPCHANDLE hClientGroup = 0;
  OPCHANDLE hServerGroup = 0;
};

// One callback of IOPCDataCallback, to one client connection.
struct TOpcCallback {
  enum class TKind { DataChange, ReadComplete, WriteComplete, CancelComplete };
  TKind Kind = TKind::DataChange;
  std::uint64_t Group = 0;  // the group's object id
  std::uint32_t Cookie = 0;
  std::uint32_t dwTransid = 0;
  OPCHANDLE hGroup = 0;
  HRESULT hrMasterquality = opc::S_OK;
  HRESULT hrMastererror = opc::S_OK;
  std::vector<OPCHANDLE> phClientItems;
  std::vector<Variant> pvValues;  // not for write completions
  std::vector<std::uint16_t> pwQualities;
  std::vector<FILETIME> pftTimeStamps;
  std::vector<HRESULT> pErrors;
  // "OnDataChange", "OnReadComplete", ...
  const char* MethodName() const;
};

// Where callbacks go; false when the client did not take it.  Must return
// at once, whatever the client does.
class ICallbackSink {
 public:
  virtual ~ICallbackSink() = default;
  virtual bool Deliver(std::uint64_t client, const TOpcCallback& callback) = 0;
};

struct TOpcSeams {
  const IClock& Clock;  // local time; MonotonicMs is the tick count
  // Seconds that UTC is ahead of local time now.
  std::function<std::int32_t()> ZoneBias;
  ICallbackSink* Callbacks = nullptr;
};

class TOpcHost;
class TDA3;

// Something a client holds references to.
class TOpcObject {
 public:
  enum class TKind { Server, Group, EnumString, EnumUnknown, EnumItemAttributes };
  explicit TOpcObject(TKind kind) : Kind(kind) {}
  virtual ~TOpcObject() = default;
  TOpcObject(const TOpcObject&) = delete;
  TOpcObject& operator=(const TOpcObject&) = delete;
  const TKind Kind;
  std::uint64_t Id = 0;  // 0 until first handed out
  // References each client connection holds.
  std::map<std::uint64_t, int> Refs;
  int RefTotal() const;
};

// ---- Groups ---------------------------------------------------------------

struct TOPCItem {
  std::string ItemID;
  OPCHANDLE hServer = 0;
  OPCHANDLE hClient = 0;
  int DatabaseHandle = 0;
  bool Active = true;
  std::uint16_t Quality = opc::OPC_QUALITY_GOOD;
  bool Writable = true;
  std::uint16_t CanonicalType = VT_VARIANT;
  std::uint16_t RequestedType = VT_VARIANT;
  Variant Value;
  double TimeStamp = 0;  // local date-time
  Variant LastValue = Variant::Null();
  double LastTimeStamp = 0;
  // Keeps the database item from being evicted while the group has it.
  TItemHold Hold;
  // Reads the database; true when value or time stamp differ from the
  // previous poll.
  bool Poll();
  // The state a callback or read hands out.
  OPCITEMSTATE State(std::int32_t biasSeconds) const;
};

// One queued asynchronous transaction.
struct TAsyncIO2 {
  enum class TKind { Read = 1, Write = 2, Refresh = 3, DataChange = 4 };
  TKind Kind = TKind::Read;
  std::uint32_t Source = opc::OPC_DS_DEVICE;
  std::uint32_t TransactionID = 0;
  std::uint32_t CancelID = 0;
  std::vector<std::uint32_t> Positions;
  std::vector<Variant> Values;  // writes
  bool Cancelled = false;
};

class TOPCGroup : public TOpcObject, public std::enable_shared_from_this<TOPCGroup> {
 public:
  enum class TOwner { None, Private, Public };
  TOPCGroup(TOpcHost& host, std::weak_ptr<TDA3> server)
      : TOpcObject(TKind::Group), host_(host), server_(std::move(server)) {}

  // IOPCItemMgt
  HRESULT AddItems(const std::vector<OPCITEMDEF>& defs, std::vector<OPCITEMRESULT>& results,
                   std::vector<HRESULT>& errors);
  HRESULT ValidateItems(const std::vector<OPCITEMDEF>& defs, std::vector<OPCITEMRESULT>& results,
                        std::vector<HRESULT>& errors);
  HRESULT RemoveItems(const std::vector<OPCHANDLE>& handles, std::vector<HRESULT>& errors);
  HRESULT SetActiveState(const std::vector<OPCHANDLE>& handles, bool active,
                         std::vector<HRESULT>& errors);
  HRESULT SetClientHandles(const std::vector<OPCHANDLE>& handles,
                           const std::vector<OPCHANDLE>& clients, std::vector<HRESULT>& errors);
  HRESULT SetDatatypes(const std::vector<OPCHANDLE>& handles,
                       const std::vector<std::uint16_t>& types, std::vector<HRESULT>& errors);
  // Snapshots of every item; S_FALSE (and none) when there are no items.
  HRESULT ItemAttributes(std::vector<TOPCItemAttributes>& out) const;

  // IOPCGroupStateMgt(2)
  TOpcGroupState GetState() const;
  struct TSetState {
    std::optional<std::uint32_t> UpdateRate;
    std::optional<bool> Active;
    std::optional<std::int32_t> TimeBias;
    std::optional<float> PercentDeadband;
    std::optional<std::uint32_t> LCID;
    std::optional<OPCHANDLE> hClientGroup;
  };
  HRESULT SetState(const TSetState& state, std::uint32_t& revisedRate);
  HRESULT SetName(const std::string& name);
  HRESULT CloneGroup(const std::string& name, const std::string& riid,
                     std::shared_ptr<TOPCGroup>& clone);

  // IOPCPublicGroupStateMgt
  bool IsPublic() const { return Owner == TOwner::Public; }
  HRESULT MoveToPublic();

  // IOPCSyncIO
  HRESULT Read(std::uint32_t source, const std::vector<OPCHANDLE>& handles,
               std::vector<OPCITEMSTATE>& states, std::vector<HRESULT>& errors);
  HRESULT Write(const std::vector<OPCHANDLE>& handles, const std::vector<Variant>& values,
                std::vector<HRESULT>& errors);

  // IOPCAsyncIO2
  HRESULT AsyncRead(const std::vector<OPCHANDLE>& handles, std::uint32_t transactionID,
                    std::uint32_t& cancelID, std::vector<HRESULT>& errors);
  HRESULT AsyncWrite(const std::vector<OPCHANDLE>& handles, const std::vector<Variant>& values,
                     std::uint32_t transactionID, std::uint32_t& cancelID,
                     std::vector<HRESULT>& errors);
  HRESULT Refresh2(std::uint32_t source, std::uint32_t transactionID, std::uint32_t& cancelID);
  HRESULT Cancel2(std::uint32_t cancelID);
  void SetEnable(bool enable) { Enabled = enable; }
  bool GetEnable() const { return Enabled; }

  // The connection point of IOPCDataCallback: the sink connected last is
  // the data callback; disconnecting any sink clears it.
  std::uint32_t Advise(std::uint64_t client);
  HRESULT Unadvise(std::uint32_t cookie);
  // The sinks and queued transactions of a connection that has gone.
  void ClientGone(std::uint64_t client);
  bool HasCallback() const { return callback_.has_value(); }

  // The group pulse (every 200 ms from its server's pulse).
  void Pulse(double now);

  std::shared_ptr<TDA3> Server() const { return server_.lock(); }
  std::size_t QueuedCount() const { return queue_.size(); }
  const std::vector<TOPCItem>& Items() const { return items_; }

  std::string Name;
  OPCHANDLE hClient = 0;
  OPCHANDLE hServer = 0;
  std::uint32_t UpdateRate = 1000;
  bool Active = true;
  bool Enabled = true;
  std::int32_t TimeBias = 0;
  float PercentDeadband = 0;
  std::uint32_t LCID = opc::LOCALE_SYSTEM_DEFAULT;
  TOwner Owner = TOwner::None;
  std::int64_t LastUpdate = 0;

 private:
  friend class TDA3;
  TOPCItem* FindItem(OPCHANDLE hServer, std::size_t* position = nullptr);
  HRESULT Queue(TAsyncIO2::TKind kind, const std::vector<OPCHANDLE>& handles,
                const std::vector<Variant>* values, std::uint32_t transactionID,
                std::uint32_t& cancelID, std::vector<HRESULT>& errors);
  void Execute(const TAsyncIO2& transaction, double now);
  void WriteItem(const TOPCItem& item, const Variant& value);
  std::int32_t Bias() const;

  TOpcHost& host_;
  std::weak_ptr<TDA3> server_;
  std::vector<TOPCItem> items_;
  std::deque<TAsyncIO2> queue_;
  struct TSink {
    std::uint32_t Cookie;
    std::uint64_t Client;
  };
  std::vector<TSink> sinks_;
  std::optional<TSink> callback_;
  std::uint32_t nextCookie_ = 1;
  std::vector<std::uint32_t> stream_;  // the change stream, reused
};

// ---- Enumerators ----------------------------------------------------------

class TOpcEnumerator : public TOpcObject {
 public:
  explicit TOpcEnumerator(TKind kind) : TOpcObject(kind) {}
  std::vector<std::string> Strings;
  std::vector<std::shared_ptr<TOPCGroup>> Groups;
  std::vector<TOPCItemAttributes> Attributes;
  std::size_t Position = 0;

  std::size_t Size() const;
  // The next `count` entries from the position: [first, first + fetched).
  // `hasFetched` false: the client gave no place for the fetched count.
  HRESULT Next(std::int64_t count, bool hasFetched, std::size_t& first, std::size_t& fetched);
  HRESULT Skip(std::int64_t count);
  void Reset() { Position = 0; }
  std::shared_ptr<TOpcEnumerator> Clone() const;
};

// ---- The server object ----------------------------------------------------

class TDA3 : public TOpcObject, public std::enable_shared_from_this<TDA3> {
 public:
  explicit TDA3(TOpcHost& host);
  ~TDA3() override;

  // IOPCServer
  struct TAddGroup {
    std::string Name;
    bool Active = true;
    std::uint32_t RequestedUpdateRate = 0;
    OPCHANDLE hClientGroup = 0;
    std::optional<std::int32_t> TimeBias;
    std::optional<float> PercentDeadband;
    std::uint32_t LCID = opc::LOCALE_SYSTEM_DEFAULT;
  };
  HRESULT AddGroup(const TAddGroup& request, std::shared_ptr<TOPCGroup>& group,
                   std::uint32_t& revisedRate);
  HRESULT GetErrorString(HRESULT code, std::string& text) const;
  HRESULT GetGroupByName(const std::string& name, const std::string& riid,
                         std::shared_ptr<TOPCGroup>& group) const;
  OPCSERVERSTATUS GetStatus() const;
  HRESULT RemoveGroup(OPCHANDLE hServerGroup, bool force);
  HRESULT CreateGroupEnumerator(std::uint32_t scope, const std::string& riid,
                                std::shared_ptr<TOpcEnumerator>& out) const;

  // IOPCCommon
  HRESULT SetLocaleID(std::uint32_t lcid);
  std::uint32_t GetLocaleID() const { return localeID_; }
  void SetClientName(const std::string& name) { clientName_ = name; }

  // IOPCServerPublicGroups
  HRESULT GetPublicGroupByName(const std::string& name, std::shared_ptr<TOPCGroup>& group) const;
  HRESULT RemovePublicGroup(OPCHANDLE hServerGroup);

  // IOPCBrowseServerAddressSpace
  HRESULT ChangeBrowsePosition(std::uint32_t direction, const std::optional<std::string>& name);
  HRESULT BrowseOPCItemIDs(std::uint32_t type, std::vector<std::string>& ids);
  HRESULT GetItemID(const std::string& name, std::string& itemID) const;
  const std::string& BrowsePosition() const { return browsePosition_; }

  // IOPCItemProperties
  HRESULT QueryAvailableProperties(const std::string& itemID, std::vector<std::uint32_t>& ids,
                                   std::vector<std::string>& descriptions,
                                   std::vector<std::uint16_t>& types) const;
  HRESULT GetItemProperties(const std::string& itemID, const std::vector<std::uint32_t>& ids,
                            std::vector<Variant>& values, std::vector<HRESULT>& errors) const;
  HRESULT LookupItemIDs(const std::string& itemID, const std::vector<std::uint32_t>& ids,
                        std::vector<std::string>& newIDs, std::vector<HRESULT>& errors) const;

  // IOPCBrowse
  HRESULT GetProperties(const std::vector<std::string>& itemIDs, bool returnValues,
                        const std::vector<std::uint32_t>& ids,
                        std::vector<OPCITEMPROPERTIES>& out) const;
  HRESULT Browse(const std::string& itemID, std::uint32_t maxElements, bool returnAll,
                 bool returnValues, const std::vector<std::uint32_t>& ids,
                 const std::string& continuationPoint, bool& moreElements,
                 std::vector<OPCBROWSEELEMENT>& elements) const;

  // IOPCItemIO
  HRESULT Read(const std::vector<std::string>& itemIDs, std::vector<Variant>& values,
               std::vector<std::uint16_t>& qualities, std::vector<FILETIME>& timeStamps,
               std::vector<HRESULT>& errors) const;
  HRESULT WriteVQT(const std::vector<std::string>& itemIDs, const std::vector<OPCITEMVQT>& vqts,
                   std::vector<HRESULT>& errors) const;

  // The IOPCShutdown connection point (one sink, never called).
  HRESULT AdviseShutdown(std::uint64_t client, std::uint32_t& cookie);
  HRESULT UnadviseShutdown(std::uint32_t cookie);
  void ClientGone(std::uint64_t client);

  // The server pulse: last update time, then every private and every
  // public group.
  void Pulse(double now);

  std::vector<std::shared_ptr<TOPCGroup>> PrivateGroups;
  std::vector<std::shared_ptr<TOPCGroup>> PublicGroups;

 private:
  friend class TOPCGroup;
  bool NameUsed(const std::string& name, bool publicToo) const;
  // An empty name made from the tick count; false after 10 attempts.
  bool UniqueTickName(std::string& name) const;
  std::int32_t Bias() const;
  void Property(std::uint32_t id, const std::string& itemID, int handle, bool withValue,
                HRESULT valueError, OPCITEMPROPERTY& out) const;

  TOpcHost& host_;
  std::string browsePosition_;
  double startTime_;
  double lastUpdateTime_;
  std::uint32_t localeID_ = opc::LOCALE_SYSTEM_DEFAULT;
  std::string clientName_;
  std::optional<std::pair<std::uint32_t, std::uint64_t>> shutdownSink_;  // cookie, client
  std::uint32_t nextCookie_ = 1;
};

// ---- The process-wide part ------------------------------------------------

class TOpcHost {
 public:
  explicit TOpcHost(TOpcSeams seams);
  ~TOpcHost();
  TOpcHost(const TOpcHost&) = delete;
  TOpcHost& operator=(const TOpcHost&) = delete;

  // A new server object with one reference for `client`.
  std::shared_ptr<TDA3> CreateServer(std::uint64_t client);
  // Adds a reference of `client` to the object; its object id.
  std::uint64_t Hold(std::uint64_t client, const std::shared_ptr<TOpcObject>& object);
  // Gives back one reference; the references left in total (-1: the client
  // held none).
  int Release(std::uint64_t client, std::uint64_t objectId);
  // The object with this id when `client` holds a reference to it.
  std::shared_ptr<TOpcObject> Find(std::uint64_t client, std::uint64_t objectId) const;
  // A connection has gone: its callback connections end, its groups'
  // queued transactions go without callbacks, its references are given
  // back (the last made first).  During a pulse this waits for the pulse
  // to end.
  void ClientGone(std::uint64_t client);
  // Every server object in ServerList order, with the local time now.
  void Pulse(double now);
  // Program end: every object is disconnected from its clients, the last
  // made first.
  void Shutdown();

  // The lock that ServerList and every object are used under.
  std::recursive_mutex& Lock() { return lock_; }
  std::size_t ServerCount() const { return serverList_.size(); }
  std::size_t HeldCount() const { return held_.size(); }
  const TOpcSeams& Seams() const { return seams_; }
  std::int32_t ZoneBias() const { return seams_.ZoneBias ? seams_.ZoneBias() : 0; }

  // The shared counters; each first hands out 2.
  std::uint32_t NextGroupHandle() { return ++nextGroupHandle_; }
  std::uint32_t NextItemHandle() { return ++nextItemHandle_; }
  std::uint32_t NextCancelID() { return ++nextCancelID_; }

  // The callback, unless the client is gone (a callback is never queued).
  void Deliver(std::uint64_t client, const TOpcCallback& callback);
  std::uint64_t DeliveredCount() const { return delivered_; }
  std::uint64_t DroppedCount() const { return dropped_; }

 private:
  friend class TDA3;
  void Forget(std::uint64_t client);

  TOpcSeams seams_;
  mutable std::recursive_mutex lock_;
  std::vector<TDA3*> serverList_;
  std::map<std::uint64_t, std::shared_ptr<TOpcObject>> held_;
  std::uint64_t nextObject_ = 1;
  std::uint32_t nextGroupHandle_ = 1;
  std::uint32_t nextItemHandle_ = 1;
  std::uint32_t nextCancelID_ = 1;
  bool inPulse_ = false;
  std::vector<std::uint64_t> goneDuringPulse_;
  std::uint64_t delivered_ = 0;
  std::uint64_t dropped_ = 0;
};

// Interfaces an object answers to (by name or by the published IID in
// braces); false for anything else.
bool GroupHasInterface(const std::string& riid);
bool ServerHasInterface(const std::string& riid);
// The interface name of an IID in braces, or the text itself.
std::string InterfaceName(const std::string& riid);

}  // namespace qv
