#include "publish/com/com_server.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "items/database_impl.h"

namespace qv {

namespace {

struct THResultInfo {
  THResult Code;
  const char* Name;
  const char* Text;
};

constexpr THResultInfo kHResults[] = {
    {THResult::S_OK_, "S_OK", "The operation completed successfully."},
    {THResult::E_INVALIDARG_, "E_INVALIDARG", "The parameter is incorrect."},
    {THResult::E_OUTOFMEMORY_, "E_OUTOFMEMORY", "Not enough memory resources are available."},
    {THResult::E_FAIL_, "E_FAIL", "Unspecified error"},
    {THResult::E_ACCESSDENIED_, "E_ACCESSDENIED", "Access is denied."},
    {THResult::DISP_E_EXCEPTION_, "DISP_E_EXCEPTION", "Exception occurred."},
    {THResult::DISP_E_TYPEMISMATCH_, "DISP_E_TYPEMISMATCH", "Type mismatch."},
    {THResult::DISP_E_BADPARAMCOUNT_, "DISP_E_BADPARAMCOUNT", "Invalid number of parameters."},
    {THResult::DISP_E_MEMBERNOTFOUND_, "DISP_E_MEMBERNOTFOUND", "Member not found."},
    {THResult::REGDB_E_CLASSNOTREG_, "REGDB_E_CLASSNOTREG", "Class not registered."},
    {THResult::RPC_E_DISCONNECTED_, "RPC_E_DISCONNECTED",
     "The object invoked has disconnected from its clients."},
    {THResult::CONNECT_E_NOCONNECTION_, "CONNECT_E_NOCONNECTION",
     "The cookie does not name a connection of this connection point."},
    {THResult::MK_E_UNAVAILABLE_, "MK_E_UNAVAILABLE", "Operation unavailable."},
};

const THResultInfo& InfoOf(THResult hr) {
  for (const auto& info : kHResults) {
    if (info.Code == hr) return info;
  }
  return kHResults[3];  // E_FAIL
}

TComOutcome Fail(THResult hr, std::string detail = {}) {
  TComOutcome out;
  out.HResult = hr;
  out.Detail = std::move(detail);
  return out;
}

TComOutcome Ok(TJsonValue result = nullptr) {
  TComOutcome out;
  out.Result = std::move(result);
  return out;
}

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// The call's arguments, checked against a signature: one letter per
// argument, 'o' an object id, 's' a string, 'f' a VARIANT_BOOL flag, 'c' a
// cookie, 'n' a count (a positive integer).  The parsed values are in
// Object, Strings, Flag, Cookie and Count.
struct TArgs {
  std::uint64_t Object = 0;
  std::vector<const std::string*> Strings;
  bool Flag = false;
  std::uint32_t Cookie = 0;
  std::int64_t Count = 0;
};

bool ParseArgs(const TJsonValue& params, std::string_view signature, TArgs& args,
               TComOutcome& error) {
  static const TJsonArray kNone;
  if (!params.IsNull() && !params.IsArray()) {
    error = Fail(THResult::DISP_E_TYPEMISMATCH_, "the parameters must be an array");
    return false;
  }
  const TJsonArray& items = params.IsArray() ? params.Items() : kNone;
  if (items.size() != signature.size()) {
    error = Fail(THResult::DISP_E_BADPARAMCOUNT_, std::to_string(signature.size()) + " expected, " +
                                                      std::to_string(items.size()) + " given");
    return false;
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    const TJsonValue& v = items[i];
    const std::string where = "argument " + std::to_string(i + 1);
    std::int64_t n = 0;
    switch (signature[i]) {
      case 'o':
      case 'c':
        if (!v.GetInt64(n) || n <= 0 || (signature[i] == 'c' && n > 0xFFFFFFFF)) {
          error = Fail(THResult::DISP_E_TYPEMISMATCH_,
                       where + (signature[i] == 'o' ? ": an object id" : ": a cookie") +
                           " is a positive integer");
          return false;
        }
        if (signature[i] == 'o') {
          args.Object = static_cast<std::uint64_t>(n);
        } else {
          args.Cookie = static_cast<std::uint32_t>(n);
        }
        break;
      case 's':
        if (!v.IsString()) {
          error = Fail(THResult::DISP_E_TYPEMISMATCH_, where + " is a string");
          return false;
        }
        args.Strings.push_back(&v.AsString());
        break;
      case 'n':
        if (!v.GetInt64(n) || n <= 0) {
          error = Fail(THResult::DISP_E_TYPEMISMATCH_, where + ": a count is a positive integer");
          return false;
        }
        args.Count = n;
        break;
      case 'f':
        // A VARIANT_BOOL: only the low 16 bits count (-1 and 1 are both on).
        if (v.IsBool()) {
          args.Flag = v.AsBool();
        } else if (v.GetInt64(n)) {
          args.Flag = (static_cast<std::uint64_t>(n) & 0xFFFFu) != 0;
        } else {
          error = Fail(THResult::DISP_E_TYPEMISMATCH_, where + " is a Boolean or an integer");
          return false;
        }
        break;
      default:
        break;
    }
  }
  return true;
}

struct TMethodInfo {
  const char* Name;
  const char* Signature;
};

// Every call served, with its arguments.
constexpr TMethodInfo kMethods[] = {
    {"CreateObject", "s"},
    {"GetActiveObject", "s"},
    {"ReleaseObject", "o"},
    {"Advise", "o"},
    // Advise for a sink that takes its item changes in batches, and in
    // compact batches.
    {"AdviseBatch", "o"},
    {"AdviseCompact", "o"},
    {"Unadvise", "oc"},
    {"Describe", ""},
    {"DecodeFile", "os"},
    {"SetItemLink", "oss"},
    {"ResetParams", "o"},
    {"StartDecode", "o"},
    {"SetIgnorePos", "of"},
    {"SetDecodeAll", "of"},
    {"SingleItem", "os"},
    {"PutSingleItem", "oss"},
    {"SetItemChange", "osss"},
    {"IsAlive", "o"},
    {"AppShutdown", "os"},
    // Beside the interface's members: an item's value with its time, and
    // the items page by page.
    {"SingleItemWithTime", "os"},
    {"ListItems", "ossn"},
    {"EventSeq", "o"},
};

const TMethodInfo* FindMethod(const std::string& name) {
  for (const auto& m : kMethods) {
    if (name == m.Name) return &m;
  }
  return nullptr;
}

bool IsOurClass(const std::string& name) {
  return SameText(name, kComProgID) || SameText(name, kComClassID);
}

// Writes the start of an event notification to `out`: up to and with the
// cookie, and the opening of the "Changes" array for a batch.
void AssignEventHead(std::string& out, std::string_view method, std::uint64_t object,
                     std::uint32_t cookie, bool batch) {
  out.assign(R"({"jsonrpc":"2.0","method":")");
  out += method;
  out += R"(","params":{"object":)";
  AppendJsonInteger(out, static_cast<std::int64_t>(object));
  out += R"(,"cookie":)";
  AppendJsonInteger(out, cookie);
  if (batch) out += R"(,"Changes":[)";
}

// Whether `key` begins with `prefix`, ASCII letters in either case.
bool HasPrefix(std::string_view key, std::string_view prefix) {
  return key.size() >= prefix.size() && SameText(key.substr(0, prefix.size()), prefix);
}

}  // namespace

int HResultCode(THResult hr) {
  return static_cast<int>(static_cast<std::uint32_t>(hr));
}

std::string HResultText(THResult hr) {
  const THResultInfo& info = InfoOf(hr);
  return std::string(info.Name) + ": " + info.Text;
}

std::string TComOutcome::ErrorMessage() const {
  std::string text = HResultText(HResult);
  if (!Detail.empty()) text += " (" + Detail + ")";
  return text;
}

bool TROREdivizCom::SetItemChange(const std::string& appId, const std::string& item,
                                  const std::string& data) {
  return server_.BroadcastItemChange(appId, item, data);
}

bool TROREdivizCom::SetItemChangeAt(const std::string& appId, const std::string& item,
                                    const std::string& data, double timeStamp) {
  return server_.BroadcastItemChange(appId, item, data, &timeStamp);
}

TComServer::TComServer(const TComSeams& seams) : seams_(seams), utc_(seams.LocalToUtc) {}

const std::vector<std::string>& TComServer::Methods() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& m : kMethods) out.emplace_back(m.Name);
    return out;
  }();
  return names;
}

TROREdivizCom* TComServer::Find(std::uint64_t id) {
  for (const auto& object : objects_) {
    if (object->Id() == id) return object.get();
  }
  return nullptr;
}

std::size_t TComServer::ObjectCount() const {
  std::lock_guard guard(listLock_);
  return objects_.size();
}

IAutomationObject* TComServer::ActiveAutomationObject() {
  std::lock_guard guard(listLock_);
  return objects_.empty() ? nullptr : objects_.front().get();
}

std::string TComServer::NowText() const {
  const TLocalDateTime t = seams_.Clock.LocalNow();
  char text[64];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", t.Year, t.Month, t.Day, t.Hour,
                t.Minute, t.Second);
  return text;
}

TComOutcome TComServer::Call(std::uint64_t client, const std::string& method,
                             const TJsonValue& params) {
  try {
    return Invoke(client, method, params);
  } catch (const std::bad_alloc&) {
    return Fail(THResult::E_OUTOFMEMORY_);
  } catch (const std::exception& e) {
    return Fail(THResult::DISP_E_EXCEPTION_, e.what());
  } catch (...) {
    return Fail(THResult::DISP_E_EXCEPTION_);
  }
}

TComOutcome TComServer::Invoke(std::uint64_t client, const std::string& method,
                               const TJsonValue& params) {
  const TMethodInfo* info = FindMethod(method);
  if (info == nullptr) return Fail(THResult::DISP_E_MEMBERNOTFOUND_, method);
  TArgs args;
  TComOutcome error;
  if (!ParseArgs(params, info->Signature, args, error)) return error;
  const auto str = [&](std::size_t i) -> const std::string& { return *args.Strings[i]; };

  // The calls on the class and its objects.
  if (method == "Describe") {
    TJsonValue library;
    TJsonError parseError;
    if (!ParseJson(ComTypeLibraryJson(), library, parseError)) {
      return Fail(THResult::E_FAIL_, "type library: " + parseError.Text());
    }
    return Ok(std::move(library));
  }
  if (method == "CreateObject" || method == "GetActiveObject") {
    if (!IsOurClass(str(0))) return Fail(THResult::REGDB_E_CLASSNOTREG_, str(0));
    std::lock_guard guard(listLock_);
    std::uint64_t id = 0;
    if (method == "GetActiveObject") {
      if (objects_.empty()) return Fail(THResult::MK_E_UNAVAILABLE_, "no object is running");
      id = objects_.front()->Id();
    } else {
      id = nextObject_++;
      objects_.push_back(std::make_unique<TROREdivizCom>(*this, id, client));
      ++sinksVersion_;
    }
    TJsonValue result = TJsonValue::Object();
    result.Set("object", static_cast<std::int64_t>(id));
    return Ok(std::move(result));
  }

  std::unique_lock guard(listLock_);
  TROREdivizCom* object = Find(args.Object);
  if (object == nullptr) {
    return Fail(THResult::RPC_E_DISCONNECTED_, "no object " + std::to_string(args.Object));
  }
  if (method == "ReleaseObject") {
    if (object->Owner() != client) {
      return Fail(THResult::E_ACCESSDENIED_, "the object belongs to another connection");
    }
    std::erase_if(objects_, [&](const auto& o) { return o.get() == object; });
    ++sinksVersion_;
    ForgetNumbersWhenUnused();
    return Ok();
  }
  if (method == "EventSeq") {
    // The number of the last event meant for this connection: one that
    // read every event up to this answer and saw a lower number missed some.
    const auto it = sequence_.find(client);
    return Ok(TJsonValue(static_cast<std::int64_t>(it != sequence_.end() ? it->second : 0)));
  }
  if (method == "Advise" || method == "AdviseBatch" || method == "AdviseCompact") {
    const std::uint32_t cookie = object->nextCookie_++;
    using TForm = TROREdivizCom::TForm;
    const TForm form = method == "Advise"        ? TForm::Single
                       : method == "AdviseBatch" ? TForm::Batch
                                                 : TForm::Compact;
    ++sinksVersion_;
    object->sinks_.push_back(
        {cookie, client, form,
         form == TForm::Compact ? std::make_shared<TROREdivizCom::TCompactState>() : nullptr});
    TJsonValue result = TJsonValue::Object();
    result.Set("cookie", static_cast<std::int64_t>(cookie));
    return Ok(std::move(result));
  }
  if (method == "Unadvise") {
    auto& sinks = object->sinks_;
    const auto it = std::find_if(sinks.begin(), sinks.end(), [&](const auto& s) {
      return s.Cookie == args.Cookie && s.Client == client;
    });
    if (it == sinks.end()) return Fail(THResult::CONNECT_E_NOCONNECTION_);
    sinks.erase(it);
    ++sinksVersion_;
    ForgetNumbersWhenUnused();
    return Ok();
  }
  // The members run without the list's lock: they may decode for long,
  // and their broadcasts take it again.
  guard.unlock();

  if (method == "DecodeFile") {
    seams_.Decoder.DecodeFile(str(0));
    return Ok();
  }
  if (method == "SetItemLink") {
    const std::string& appId = str(0);
    const std::string& item = str(1);
    TVIDidadaDatabase& db = seams_.Database;
    const bool linked = (db.ItemExists(item) || db.AddItem(item)) && db.AddItemLink(item, appId);
    if (linked) {
      seams_.Status.AddStatusMessage(kItemLinkText + item);
      return Ok();
    }
    seams_.Status.AddStatusMessage(kItemLinkFailedText + item);
    return Fail(THResult::E_FAIL_, "the item link could not be made");
  }
  if (method == "ResetParams") {
    seams_.Decoder.ResetParams();
    return Ok();
  }
  if (method == "StartDecode") {
    seams_.Decoder.StartDecode();
    return Ok();
  }
  if (method == "SetIgnorePos") {
    seams_.Decoder.SetIgnorePos(args.Flag);
    return Ok();
  }
  if (method == "SetDecodeAll") {
    seams_.Decoder.SetDecodeAll(args.Flag);
    return Ok();
  }
  if (method == "SingleItem") {
    std::string value;
    if (!seams_.Database.GetValue(str(0), value)) value = "ERROR";
    return Ok(TJsonValue(std::move(value)));
  }
  if (method == "PutSingleItem") {
    // Auto-create is on for this write only; the switch stays as it was,
    // so later requests and links for new items keep working.
    if (!seams_.Database.SetValueCreating(str(0), str(1))) {
      return Fail(THResult::E_FAIL_, "the value could not be stored");
    }
    return Ok();
  }
  if (method == "SetItemChange") {
    BroadcastItemChange(str(0), str(1), str(2));
    return Ok();
  }
  if (method == "SingleItemWithTime") {
    // As SingleItem: a missing item is made when auto-create is on, else
    // the answer is "ERROR" without a time.
    std::string value;
    double timeStamp = 0;
    if (!seams_.Database.GetValueAndTime(str(0), value, timeStamp)) {
      TJsonValue entry = TJsonValue::Object();
      entry.Set("Item", str(0));
      entry.Set("Data", "ERROR");
      entry.Set("Time", nullptr);
      entry.Set("UTC", nullptr);
      return Ok(std::move(entry));
    }
    return Ok(ItemEntry(str(0), value, timeStamp));
  }
  if (method == "ListItems") return ListItems(str(0), str(1), args.Count);
  if (method == "IsAlive") return Ok(TJsonValue(NowText()));
  if (method == "AppShutdown") {
    BroadcastAppShutdown(str(0));
    return Ok();
  }
  return Fail(THResult::DISP_E_MEMBERNOTFOUND_, method);
}

void TComServer::AddTime(TJsonValue& object, double timeStamp) {
  std::int64_t utcMs = 0;
  {
    std::lock_guard guard(utcLock_);
    utcMs = utc_.UtcMs(timeStamp);
  }
  object.Set("Time", timeStamp);
  std::string utc;
  AppendIsoUtc(utc, utcMs);
  object.Set("UTC", std::move(utc));
}

TJsonValue TComServer::ItemEntry(const std::string& key, const std::string& value,
                                 double timeStamp) {
  TJsonValue entry = TJsonValue::Object();
  entry.Set("Item", key);
  entry.Set("Data", value);
  AddTime(entry, timeStamp);
  return entry;
}

// The items in key order (letters in either case compare equal), those
// whose name begins with `prefix`, from the first after `after` (empty:
// from the start), at most `count` of them, each with "Linked" (whether
// some client linked it: its changes are events).  {"Items": [...], "More":
// whether further items follow, "Next": the name to pass as `after` for
// them (null when none follow)}.  Paging by name keeps a listing whole
// while items are added: an item made meanwhile appears once or not at all,
// and no other item is skipped or repeated.
TComOutcome TComServer::ListItems(const std::string& prefix, const std::string& after,
                                  std::int64_t count) {
  count = std::min(count, kListItemsMax);
  const std::vector<std::string> keys = seams_.Database.Keys();
  const auto below = [](const std::string& key, std::string_view bound) {
    return CompareItemKeys(key, bound) < 0;
  };
  auto it = std::lower_bound(keys.begin(), keys.end(), std::string_view(prefix), below);
  if (!after.empty()) {
    const auto past = std::partition_point(keys.begin(), keys.end(), [&](const std::string& key) {
      return CompareItemKeys(key, after) <= 0;
    });
    it = std::max(it, past);
  }
  TJsonValue items = TJsonValue::Array();
  std::string last;
  for (; it != keys.end() && HasPrefix(*it, prefix); ++it) {
    if (static_cast<std::int64_t>(items.Items().size()) == count) break;
    const std::optional<TItemState> state = seams_.Database.ItemState(*it);
    if (!state) continue;  // gone meanwhile
    TJsonValue entry = ItemEntry(state->Key, state->Value, state->TimeStamp);
    entry.Set("Linked", !state->Links.empty());
    items.Items().push_back(std::move(entry));
    last = *it;
  }
  const bool more = it != keys.end() && HasPrefix(*it, prefix);
  TJsonValue result = TJsonValue::Object();
  result.Set("Items", std::move(items));
  result.Set("More", more);
  result.Set("Next", more ? TJsonValue(last) : TJsonValue(nullptr));
  return Ok(std::move(result));
}

void TComServer::ClientGone(std::uint64_t client) {
  std::lock_guard guard(listLock_);
  sequence_.erase(client);
  std::erase_if(objects_, [&](const auto& o) { return o->Owner() == client; });
  ++sinksVersion_;
  for (const auto& object : objects_) {
    std::erase_if(object->sinks_, [&](const auto& s) { return s.Client == client; });
  }
  ForgetNumbersWhenUnused();
}

void TComServer::ForgetNumbersWhenUnused() {
  for (const auto& object : objects_) {
    for (const auto& sink : object->sinks_) {
      if (sink.Form == TROREdivizCom::TForm::Compact) return;
    }
  }
  itemNumbers_.clear();
}

std::uint32_t TComServer::ItemNumber(const std::string& item) {
  const auto it = itemNumbers_.find(item);
  if (it != itemNumbers_.end()) return it->second;
  if (itemNumbers_.size() >= kCompactItemNumbersMax) return kNoNumber;
  const auto number = static_cast<std::uint32_t>(itemNumbers_.size());
  itemNumbers_.emplace(item, number);
  return number;
}

void TComServer::WriteCompact(std::string& out, const TCompactChange& change,
                              const TROREdivizCom::TCompactState& state, std::uint64_t seq,
                              bool joins) {
  out.clear();
  // What the change does not share with the one before it in the batch
  // (all of it for the first): an object of its own before the change.
  if (!joins || state.LastSeq + 1 != seq) {
    out += R"(,"Seq":)";
    AppendJsonInteger(out, static_cast<std::int64_t>(seq));
  }
  if (!joins || state.AppId != change.AppId) {
    out += ',';
    out += change.AppIdJson;
  }
  if (!joins || state.Time != change.Time) {
    if (change.Time != 0) {
      out += change.TimeJson;
    } else {
      out += R"(,"Time":null,"UTC":null)";
    }
  }
  if (!out.empty()) {
    out.front() = '{';
    out += "},";
  }
  out += '[';
  if (change.Number == kNoNumber) {
    AppendJsonString(out, change.Item);
    out += ',';
    out += change.Data;
  } else {
    AppendJsonInteger(out, change.Number);
    out += ',';
    out += change.Data;
    if (change.Number >= state.Named.size() || !state.Named[change.Number]) {
      out += ',';
      AppendJsonString(out, change.Item);
    }
  }
  out += ']';
}

void TComServer::AppendTime(std::string& out, double timeStamp) {
  std::int64_t utcMs = 0;
  {
    std::lock_guard guard(utcLock_);
    utcMs = utc_.UtcMs(timeStamp);
  }
  out += R"(,"Time":)";
  AppendJsonReal(out, timeStamp);
  out += R"(,"UTC":")";
  AppendIsoUtc(out, utcMs);
  out += '"';
}

bool TComServer::Broadcast(std::string_view method, std::string_view body, bool change,
                           const TCompactChange* compact, std::string_view failPrefix,
                           std::string_view failItem) {
  std::lock_guard guard(listLock_);
  ++broadcasts_;
  // A broadcast from inside another one (a client that goes during a send
  // runs the disconnect handlers) writes into its own scratch.
  std::optional<TScratch> nested;
  TScratch& scratch = broadcasting_ == 0 ? scratch_ : nested.emplace();
  ++broadcasting_;
  struct TDepth {
    int& Depth;
    ~TDepth() { --Depth; }
  } depth{broadcasting_};
  // The sinks as they stand (kept while the list does not change): a
  // client that goes meanwhile is taken off the list from inside a send,
  // and is then only skipped here.
  if (&scratch != &scratch_ || scratch.TargetsVersion != sinksVersion_) {
    scratch.Targets.clear();
    for (const auto& object : objects_) {
      for (const auto& sink : object->sinks_) scratch.Targets.push_back({object->Id(), sink});
    }
    scratch.TargetsVersion = sinksVersion_;
  }
  bool all = true;
  std::string& line = scratch.Line;
  std::string& head = scratch.Head;
  using TForm = TROREdivizCom::TForm;
  for (const TTarget& target : scratch.Targets) {
    try {
      // The number counts whether or not the event is taken, so that the
      // client sees the gap of a skipped one.
      const auto seq = ++sequence_[target.Sink.Client];
      const bool compactForm = change && compact != nullptr && target.Sink.Form == TForm::Compact;
      const bool batched = change && target.Sink.Form != TForm::Single;
      bool taken = false;
      if (compactForm) {
        TROREdivizCom::TCompactState& state = *target.Sink.Compact;
        if (state.Head.empty()) {
          AssignEventHead(state.Head, kCompactChangesEvent, target.Object, target.Sink.Cookie,
                          true);
        }
        const bool joins = seams_.Events.JoinsBatch(target.Sink.Client, state.Head);
        WriteCompact(line, *compact, state, seq, joins);
        const std::uint64_t broadcasts = broadcasts_;
        taken = seams_.Events.SendBatched(target.Sink.Client, state.Head, line, "]}}\n");
        if (taken) {
          if (broadcasts == broadcasts_) {
            state.LastSeq = seq;
            state.AppId = compact->AppId;
            state.Time = compact->Time;
          } else {
            // Events raised from inside the send may have followed it:
            // the next change says all it shares.
            state.LastSeq = 0;
            state.AppId = state.Time = TROREdivizCom::TCompactState::kNone;
          }
          if (compact->Number != kNoNumber) {
            if (compact->Number >= state.Named.size()) state.Named.resize(compact->Number + 1);
            state.Named[compact->Number] = true;
          }
        }
      } else {
        AssignEventHead(head, batched ? std::string_view(kItemChangesEvent) : method, target.Object,
                        target.Sink.Cookie, batched);
        line.assign(batched ? "{" : "");
        line += body;
        line += R"(,"Seq":)";
        AppendJsonInteger(line, static_cast<std::int64_t>(seq));
        if (batched) {
          line += '}';
          taken = seams_.Events.SendBatched(target.Sink.Client, head, line, "]}}\n");
        } else {
          line += "}}\n";
          head += ',';
          head += line;
          taken = seams_.Events.SendEvent(target.Sink.Client, head);
        }
      }
      if (taken) continue;
      all = false;
      if (!failPrefix.empty()) {
        std::string text(failPrefix);
        text += failItem;
        seams_.Status.AddStatusMessage(text);
      }
    } catch (const std::exception&) {
      // Any other failure ends this sink's turn only.
      all = false;
    }
  }
  return all;
}

bool TComServer::BroadcastItemChange(const std::string& appId, const std::string& item,
                                     const std::string& data, const double* timeStamp) {
  std::lock_guard guard(listLock_);
  // Which forms the sinks take; nobody listens (links outlive their
  // clients): nothing to build.
  bool anyCompact = false;
  bool anyOther = false;
  for (const auto& object : objects_) {
    for (const auto& sink : object->sinks_) {
      (sink.Form == TROREdivizCom::TForm::Compact ? anyCompact : anyOther) = true;
    }
  }
  if (!anyCompact && !anyOther) return true;
  // The members shared by every sink, escaped once.
  std::optional<TScratch> nested;
  TScratch& scratch = broadcasting_ == 0 ? scratch_ : nested.emplace();
  // The AppID and time members, kept from the change before when they are
  // the same; a broadcast nested in another one writes its own, so that
  // the outer one's stay as they are.
  std::string_view appIdJson;
  std::string_view timeJson;
  std::uint64_t appIdGeneration = 0;
  std::uint64_t timeGeneration = 0;
  if (broadcasting_ == 0) {
    if (keptStale_) {
      lastAppIdJson_.clear();
      lastTimeJson_.clear();
      keptStale_ = false;
    }
    if (lastAppIdJson_.empty() || appId != lastAppId_) {
      lastAppId_ = appId;
      lastAppIdJson_.assign(R"("AppID":)");
      AppendJsonString(lastAppIdJson_, appId);
      ++appIdGeneration_;
    }
    if (timeStamp != nullptr && (lastTimeJson_.empty() || *timeStamp != lastTime_)) {
      lastTime_ = *timeStamp;
      lastTimeJson_.clear();
      AppendTime(lastTimeJson_, *timeStamp);
      ++timeGeneration_;
    }
    appIdJson = lastAppIdJson_;
    appIdGeneration = appIdGeneration_;
    if (timeStamp != nullptr) {
      timeJson = lastTimeJson_;
      timeGeneration = timeGeneration_;
    }
  } else {
    scratch.AppId.assign(R"("AppID":)");
    AppendJsonString(scratch.AppId, appId);
    appIdJson = scratch.AppId;
    appIdGeneration = ++appIdGeneration_;
    if (timeStamp != nullptr) {
      AppendTime(scratch.Time, *timeStamp);
      timeJson = scratch.Time;
      timeGeneration = ++timeGeneration_;
    }
    // The kept members no longer match their generations; they are made
    // anew once the outer broadcast, which still writes them, is done.
    keptStale_ = true;
  }
  std::string& body = scratch.Body;
  body.clear();
  if (anyOther) {
    body.assign(appIdJson);
    body += R"(,"Item":)";
    AppendJsonString(body, item);
    body += R"(,"Data":)";
    AppendJsonString(body, data);
    body += timeJson;
  }
  TCompactChange compact{};
  if (anyCompact) {
    scratch.Data.clear();
    AppendJsonString(scratch.Data, data);
    compact = {scratch.Data,    item,     ItemNumber(item), appIdJson,
               appIdGeneration, timeJson, timeGeneration};
  }
  return Broadcast("OnItemChange", body, true, anyCompact ? &compact : nullptr,
                   kItemChangeFailedText, item);
}

bool TComServer::BroadcastAppShutdown(const std::string& appId) {
  std::string body(R"("AppID":)");
  AppendJsonString(body, appId);
  return Broadcast("OnAppShutdown", body, false, nullptr, kShutdownFailedText, {});
}

bool TComServer::HeartBeat() {
  std::string body(R"("AppID":)");
  AppendJsonString(body, kComAppID);
  body += R"(,"TimeStamp":)";
  AppendJsonString(body, NowText());
  return Broadcast("OnHeartBeat", body, false, nullptr, {}, {});
}

void TComServer::AppShutdown() {
  std::lock_guard guard(listLock_);
  if (objects_.empty()) return;
  BroadcastAppShutdown(kComAppID);
}

}  // namespace qv
