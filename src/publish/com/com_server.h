#pragma once
// The automation object over the decoder's socket.  Clients create
// ROREdivizCom objects (several per connection if they like), call the
// members of IROREdivizCom on them and attach their connection as an event
// sink of an object ("advise").  The events (OnItemChange, OnAppShutdown,
// OnHeartBeat) go to every sink of every live object, in the order the
// objects were made.  A client that does not take an event (gone, or with
// too much unsent) is skipped with a status line; it is not disconnected.
//
// Connections are plain ids here; the transport hands calls in through
// Call() and takes events out through IComEventChannel, so everything is
// testable without sockets.  Calls and broadcasts run on one thread (the
// event loop's); ComObjectList has its own lock all the same, held for a
// whole broadcast and while objects come and go.
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "base/status_sink.h"
#include "base/utc_time.h"
#include "items/database.h"
#include "items/object_table.h"

namespace qv {

// The program's AppID: the text of the IROREdivizCom interface id.
inline constexpr char kComAppID[] = "{5CADF17C-25A5-49F9-A72B-1BE35D6D85BD}";
inline constexpr char kComProgID[] = "ROREdiviz.ROREdivizCom";
inline constexpr char kComClassID[] = "{BFBCE8CA-8028-4563-A7B1-6D604BF7C0EF}";
// The lock file that offers the class to the first running instance only.
inline constexpr char kComClassLockName[] = "DOZOvuduroDarirUDE";
inline constexpr int kHeartBeatMs = 60000;
// ListItems answers at most this many items per call.
inline constexpr std::int64_t kListItemsMax = 1000;

inline constexpr char kItemLinkText[] = "COM Data request for Item link for ";
inline constexpr char kItemLinkFailedText[] = "Error 303: COM Data request for Item link failed - ";
inline constexpr char kItemChangeFailedText[] =
    "Error 312: COM Client not responding to item change event for ";
inline constexpr char kShutdownFailedText[] =
    "Error 306: COM Client not responding QV Setup Shutdown..";

// Failing results of the members, as automation reports them.
enum class THResult : std::uint32_t {
  S_OK_ = 0,
  E_INVALIDARG_ = 0x80070057,
  E_OUTOFMEMORY_ = 0x8007000E,
  E_FAIL_ = 0x80004005,
  E_ACCESSDENIED_ = 0x80070005,
  DISP_E_EXCEPTION_ = 0x80020009,
  DISP_E_TYPEMISMATCH_ = 0x80020005,
  DISP_E_BADPARAMCOUNT_ = 0x8002000E,
  DISP_E_MEMBERNOTFOUND_ = 0x80020003,
  REGDB_E_CLASSNOTREG_ = 0x80040154,
  RPC_E_DISCONNECTED_ = 0x80010108,
  CONNECT_E_NOCONNECTION_ = 0x80040200,
  MK_E_UNAVAILABLE_ = 0x800401E3,
};

// The number a JSON-RPC error carries for an HRESULT (its signed value) and
// its name and text ("E_INVALIDARG: The parameter is incorrect.").
int HResultCode(THResult hr);
std::string HResultText(THResult hr);

// The outcome of one call: a result or a failing HRESULT with a detail.
struct TComOutcome {
  TJsonValue Result;
  THResult HResult = THResult::S_OK_;
  std::string Detail;
  bool Failed() const { return HResult != THResult::S_OK_; }
  int ErrorCode() const { return HResultCode(HResult); }
  // The JSON-RPC error text: the HRESULT's text, then the detail.
  std::string ErrorMessage() const;
};

// What the members drive in the decoder (an adapter over the decode driver
// and the main window's Refresh Params action).
class IComDecoder {
 public:
  virtual ~IComDecoder() = default;
  // Schedules the file and works the decode list off; returns when done.
  virtual void DecodeFile(const std::string& name) = 0;
  // A decode run with its privilege test; a refusal is shown as a dialog
  // and this returns once it is answered.
  virtual void StartDecode() = 0;
  virtual void SetIgnorePos(bool on) = 0;
  virtual void SetDecodeAll(bool on) = 0;
  virtual void ResetParams() = 0;
};

// The notification that carries a batch of item changes to a sink that
// asked for them so (AdviseBatch).
inline constexpr char kItemChangesEvent[] = "OnItemChanges";
// The same in the compact form (AdviseCompact): what the changes of a
// batch share is written once, each change is [number, data] (the item's
// name comes with its number the first time the sink meets it).
inline constexpr char kCompactChangesEvent[] = "OnCompactChanges";
// Item numbers given out for the compact form; the names of further items
// travel in every change ([name, data]), so that clients that raise
// changes of ever new names cannot make the table grow without end.
inline constexpr std::size_t kCompactItemNumbersMax = std::size_t{1} << 20;

// Where events go: notification lines, already written, to one client
// connection.  False when the client does not take it (gone, or too much
// unsent).
class IComEventChannel {
 public:
  virtual ~IComEventChannel() = default;
  // One whole notification line, ending in a line feed.
  virtual bool SendEvent(std::uint64_t client, std::string_view line) = 0;
  // One element of a batch notification: `head` opens it (up to the
  // array's "["), `tail` closes it.  Elements with the same head sent to a
  // client one after the other may travel in one notification, separated
  // by commas; any other line to that client closes the batch first.
  virtual bool SendBatched(std::uint64_t client, std::string_view head, std::string_view element,
                           std::string_view tail) = 0;
  // Whether an element with `head` sent to the client now would join the
  // batch notification open for it (false: it would open a new one).  A
  // channel that cannot tell answers false; the compact form then writes
  // every element as the first of its notification.
  virtual bool JoinsBatch(std::uint64_t /*client*/, std::string_view /*head*/) { return false; }
};

class TComServer;

// One automation object.  It is the active object (the running-object
// table's entry) when it is the first live one.
class TROREdivizCom : public IAutomationObject {
 public:
  TROREdivizCom(TComServer& server, std::uint64_t id, std::uint64_t owner)
      : server_(server), id_(id), owner_(owner) {}
  std::uint64_t Id() const { return id_; }
  std::uint64_t Owner() const { return owner_; }
  // Raises OnItemChange on every sink of every live object.
  bool SetItemChange(const std::string& appId, const std::string& item,
                     const std::string& data) override;
  // The same for a stored change: the event also carries the item's time.
  bool SetItemChangeAt(const std::string& appId, const std::string& item, const std::string& data,
                       double timeStamp) override;

 private:
  friend class TComServer;
  // How a sink takes its item changes: one notification each (Advise),
  // in OnItemChanges batches (AdviseBatch) or in OnCompactChanges batches
  // (AdviseCompact).
  enum class TForm : std::uint8_t { Single, Batch, Compact };
  // What a compact sink was last told, so that a change repeats only what
  // differs: the number of its last change, the AppID and time it had (as
  // the server's generations of them) and the item numbers it was given
  // the names of.
  struct TCompactState {
    static constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t LastSeq = 0;
    std::uint64_t AppId = kNone;
    std::uint64_t Time = kNone;
    std::vector<bool> Named;
    std::string Head;  // its notifications' opening, made at the first change
  };
  struct TSink {
    std::uint32_t Cookie;
    std::uint64_t Client;
    TForm Form;
    // Compact sinks only; shared with the broadcast's copy of the list.
    std::shared_ptr<TCompactState> Compact;
  };
  TComServer& server_;
  std::uint64_t id_;
  std::uint64_t owner_;
  std::vector<TSink> sinks_;  // the connection point's sink list
  std::uint32_t nextCookie_ = 1;
};

struct TComSeams {
  TVIDidadaDatabase& Database;
  IComDecoder& Decoder;
  IStatusSink& Status;
  const IClock& Clock;
  IComEventChannel& Events;
  // Local time to UTC for the item times that calls and events carry
  // (empty: local time taken as UTC).
  TLocalToUtc LocalToUtc = {};
};

class TComServer : public IObjectTable {
 public:
  explicit TComServer(const TComSeams& seams);
  TComServer(const TComServer&) = delete;
  TComServer& operator=(const TComServer&) = delete;

  // Serves one call of `client`: the object calls (CreateObject,
  // GetActiveObject, ReleaseObject, Advise, AdviseBatch, AdviseCompact,
  // Unadvise, Describe), the
  // members of IROREdivizCom and the calls beside them (SingleItemWithTime,
  // ListItems, EventSeq), each taking the object id first.
  // Never throws: every failure is a failing HRESULT.
  TComOutcome Call(std::uint64_t client, const std::string& method, const TJsonValue& params);
  // The names Call serves.
  static const std::vector<std::string>& Methods();

  // A connection has gone: its objects are released and its sinks removed.
  void ClientGone(std::uint64_t client);

  // The broadcasts; false when some sink did not take the event.  Every
  // event carries "Seq", the number of the events meant for its connection
  // so far (1, 2, ...): a connection that sees a number skipped knows that
  // it missed an event.  An item change with a time stamp (the item's
  // local time) also carries "Time" and "UTC".  A sink made with
  // AdviseBatch gets its item changes as elements of OnItemChanges
  // notifications (the same members, without "object" and "cookie"); one
  // made with AdviseCompact gets them in OnCompactChanges notifications.
  // Either kind's other events come one a notification, in order with the
  // changes.
  bool BroadcastItemChange(const std::string& appId, const std::string& item,
                           const std::string& data, const double* timeStamp = nullptr);
  bool BroadcastAppShutdown(const std::string& appId);
  bool HeartBeat();
  // What the main window's close does: OnAppShutdown with the program's
  // AppID through the active object (nothing when there is none).
  void AppShutdown();

  // The running-object table: the first live object.
  IAutomationObject* ActiveAutomationObject() override;
  std::size_t ObjectCount() const;

  // "yyyy/mm/dd hh:nn:ss" of the clock's local time now.
  std::string NowText() const;

 private:
  struct TTarget {
    std::uint64_t Object;
    TROREdivizCom::TSink Sink;
  };
  // What one broadcast writes into; kept between broadcasts so that an
  // event costs no allocation.
  struct TScratch {
    std::vector<TTarget> Targets;
    std::uint64_t TargetsVersion = 0;  // the sinksVersion_ Targets was made at
    std::string Body;
    std::string Line;
    std::string Head;
    // The compact form's data as a JSON string; a nested broadcast's
    // "AppID" and "Time"/"UTC" members.
    std::string Data;
    std::string AppId;
    std::string Time;
  };
  // An item change as the compact form writes it.
  struct TCompactChange {
    std::string_view Data;  // as a JSON string
    std::string_view Item;
    std::uint32_t Number;        // kNoNumber: the name goes with every change
    std::string_view AppIdJson;  // "AppID":...
    std::uint64_t AppId;         // its generation
    std::string_view TimeJson;   // ,"Time":...,"UTC":...
    std::uint64_t Time;          // its generation; 0: no time
  };
  static constexpr std::uint32_t kNoNumber = std::numeric_limits<std::uint32_t>::max();
  // Sends `method` with the members `body` (JSON text without braces) to
  // every sink; an item change (`change` true; `compact` when some sink
  // takes the compact form) goes in a batch to the sinks that asked for
  // batches; `failPrefix` + `failItem` is logged for each sink that does
  // not take it (nothing when the prefix is empty).
  bool Broadcast(std::string_view method, std::string_view body, bool change,
                 const TCompactChange* compact, std::string_view failPrefix,
                 std::string_view failItem);
  // Writes a compact sink's element for `change` numbered `seq` into `out`;
  // `joins`: it goes into the batch open for the sink.
  void WriteCompact(std::string& out, const TCompactChange& change,
                    const TROREdivizCom::TCompactState& state, std::uint64_t seq, bool joins);
  // The compact form's number of an item (kNoNumber past the table's bound).
  std::uint32_t ItemNumber(const std::string& item);
  // Forgets the item numbers once no compact sink is left.
  void ForgetNumbersWhenUnused();
  // Writes "Time" and "UTC" members (with a leading comma) to `out`.
  void AppendTime(std::string& out, double timeStamp);
  TROREdivizCom* Find(std::uint64_t id);
  TComOutcome Invoke(std::uint64_t client, const std::string& method, const TJsonValue& params);
  TComOutcome ListItems(const std::string& prefix, const std::string& after, std::int64_t count);
  // {"Item", "Data", "Time", "UTC"} of one item.
  TJsonValue ItemEntry(const std::string& key, const std::string& value, double timeStamp);
  // Adds "Time" (the local date-time value) and "UTC" (its ISO text).
  void AddTime(TJsonValue& object, double timeStamp);

  TComSeams seams_;
  // ComObjectList: re-entrant, as a client that goes during a broadcast
  // is taken off the list from inside it.
  mutable std::recursive_mutex listLock_;
  std::vector<std::unique_ptr<TROREdivizCom>> objects_;
  std::uint64_t nextObject_ = 1;
  // Per connection: the number of the last event meant for it (listLock_).
  std::unordered_map<std::uint64_t, std::uint64_t> sequence_;
  std::mutex utcLock_;
  TUtcConverter utc_;  // utcLock_
  TScratch scratch_;   // listLock_; for the outermost broadcast only
  int broadcasting_ = 0;
  // The last AppID and item time written into a change, as JSON text: a
  // decode raises its changes with the program's AppID and the same time
  // for all the values of a message (listLock_).
  std::string lastAppId_;
  std::string lastAppIdJson_;
  double lastTime_ = 0;
  std::string lastTimeJson_;  // empty: none yet
  // Generations of the two above (the compact form's sinks compare them).
  std::uint64_t appIdGeneration_ = 0;
  std::uint64_t timeGeneration_ = 0;
  bool keptStale_ = false;        // a nested broadcast took new generations
  std::uint64_t broadcasts_ = 0;  // broadcasts begun (listLock_)
  // The compact form's item numbers (listLock_).
  std::unordered_map<std::string, std::uint32_t> itemNumbers_;
  // Counts the changes of the object and sink lists (listLock_).
  std::uint64_t sinksVersion_ = 1;
};

// The running-object table of a database made before its object server:
// no active object until a server is attached.
class TComObjectTable : public IObjectTable {
 public:
  void Attach(TComServer* server) { server_ = server; }
  IAutomationObject* ActiveAutomationObject() override {
    return server_ != nullptr ? server_->ActiveAutomationObject() : nullptr;
  }

 private:
  TComServer* server_ = nullptr;
};

// A decoder that ignores every request (tools, tests, benchmarks).
class TNullComDecoder : public IComDecoder {
 public:
  void DecodeFile(const std::string&) override {}
  void StartDecode() override {}
  void SetIgnorePos(bool) override {}
  void SetDecodeAll(bool) override {}
  void ResetParams() override {}
};

// The type library (library, interfaces, class, members, DISPIDs,
// parameter kinds and help strings) as JSON text.
const std::string& ComTypeLibraryJson();

}  // namespace qv
