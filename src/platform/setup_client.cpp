/*
 * Carries the setup server's calls over a TRpcClient and keeps record answers by the server's
 * setup version. Calls on the owner thread go through Invoke on one connection and may be answered
 * from kept_. kept_ is emptied when Notified learns a different version, on Connect and
 * Disconnect, and when it reaches 65536 entries. Connect must succeed first: it learns the version
 * and re-advises when sinks exist. Calls from other threads each open a connection of their own.
 */
#include "platform/setup_client.h"

#include "base/variant_json.h"

namespace qv {

namespace {

// A memo key: the method and its parameters as sent.
std::string KeyOf(const char* method, const TJsonValue& params) {
  // The 0x1F byte separates the method name from the parameters' JSON text, so equal parameters
  // under the same method give the same key.
  std::string key = method;
  key += '\x1f';
  key += WriteJson(params);
  return key;
}

}  // namespace

TSetupClient::TSetupClient(std::string socketPath, int timeoutMs)
    : path_(std::move(socketPath)),
      timeoutMs_(timeoutMs),
      owner_(std::this_thread::get_id()),
      rpc_(std::make_unique<TRpcClient>()) {
  // Each handler checks the method name itself and ignores any other, so which callback delivers a
  // message only decides which filter it meets.
  rpc_->OnNotificationRead = [this](const std::string& m, const TJsonValue& p) { Notified(m, p); };
  rpc_->OnNotification = [this](const std::string& m, const TJsonValue& p) { EventArrived(m, p); };
}

TSetupClient::~TSetupClient() = default;

bool TSetupClient::Connect(std::string& error) {
  // The connection count rises even when the connection then fails, and what was learned from the
  // previous server is dropped first, so no kept answer or version outlives the old connection.
  ++epoch_;
  kept_.clear();
  version_ = 0;
  advised_ = false;
  if (!rpc_->Connect(path_, timeoutMs_, error)) {
    lastError_ = error;
    return false;
  }
  const TRpcOutcome v = rpc_->Call("SetupVersion", TJsonArray{}, timeoutMs_);
  std::int64_t version = 0;
  // A negative or missing number counts as failure and the connection is dropped, so Connected()
  // is false after any failed Connect; a version of 0 leaves keeping off until a notification
  // brings another number.
  if (v.Failed() || !v.Result.GetInt64(version) || version < 0) {
    error = v.Failed() ? v.ErrorMessage : "the server gave no setup version";
    lastError_ = error;
    rpc_->Disconnect();
    return false;
  }
  // A version told meanwhile is newer than the answer.
  if (version_ == 0) version_ = static_cast<std::uint64_t>(version);
  // Advice is held per connection on the server, so sinks advised earlier are advised again here;
  // with no sinks no Advise is sent.
  if (sinks_.Count() > 0) {
    const TRpcOutcome a = rpc_->Call("Advise", TJsonArray{}, timeoutMs_);
    if (a.Failed()) {
      error = a.ErrorMessage;
      lastError_ = error;
      rpc_->Disconnect();
      return false;
    }
    advised_ = true;
  }
  lastError_.clear();
  return true;
}

void TSetupClient::Disconnect() {
  rpc_->Disconnect();
  kept_.clear();
  version_ = 0;
  advised_ = false;
}

bool TSetupClient::Connected() const {
  return rpc_->Connected();
}

void TSetupClient::Notified(const std::string& method, const TJsonValue& params) {
  if (method != "SetupVersion") return;
  std::int64_t v = 0;
  // Only a single integer parameter is taken. A different number, higher or lower, drops every
  // kept answer; the same number again keeps them.
  if (params.Items().size() != 1 || !params.Items()[0].GetInt64(v)) return;
  if (static_cast<std::uint64_t>(v) != version_) {
    version_ = static_cast<std::uint64_t>(v);
    kept_.clear();
  }
}

void TSetupClient::EventArrived(const std::string& method, const TJsonValue& params) {
  if (method != "SetupEvent") return;
  const TJsonValue* id = params.Find("DispatchId");
  const TJsonValue* args = params.Find("Args");
  std::int64_t dispatchId = 0;
  // An event without an integer DispatchId and an Args array, with an id outside int range, or
  // with any argument that does not convert, is dropped whole rather than delivered in part.
  if (id == nullptr || !id->GetInt64(dispatchId) || args == nullptr || !args->IsArray()) return;
  if (dispatchId < INT32_MIN || dispatchId > INT32_MAX) return;
  TSetupEvent event;
  event.DispatchId = static_cast<int>(dispatchId);
  for (const TJsonValue& a : args->Items()) {
    Variant v;
    std::string error;
    if (!VariantFromJson(a, v, error)) return;
    event.Args.push_back(std::move(v));
  }
  sinks_.Fire(event);
}

std::optional<TJsonValue> TSetupClient::Invoke(const char* method, TJsonValue params, bool keep) {
  // kept_, version_ and lastError_ are left alone here, since they belong to the owner thread.
  if (!OnOwnerThread()) {
    // Another thread: a connection of its own for this call, nothing kept.
    TRpcClient own;
    std::string error;
    if (!own.Connect(path_, timeoutMs_, error)) return std::nullopt;
    TRpcOutcome outcome = own.Call(method, params, timeoutMs_);
    if (outcome.Failed()) return std::nullopt;
    return std::move(outcome.Result);
  }
  // An empty key means the answer will not be kept; it is filled only when keeping is asked for
  // and on, the version known and the connection up.
  std::string key;
  if (keep && keep_) {
    // Pending notifications are read first, so a version change told before this call empties
    // kept_ before the lookup.
    rpc_->Poll();
    if (version_ != 0 && rpc_->Connected()) {
      key = KeyOf(method, params);
      if (const auto it = kept_.find(key); it != kept_.end()) return it->second;
    }
  }
  // Notified may run during the call below; comparing with this value afterwards shows whether the
  // version moved meanwhile.
  const std::uint64_t asked = version_;
  TRpcOutcome outcome = rpc_->Call(method, params, timeoutMs_);
  if (outcome.Failed()) {
    lastError_ = std::string(method) + ": " + outcome.ErrorMessage;
    return std::nullopt;
  }
  // Kept only when no change was told while the call was under way.
  if (!key.empty() && version_ == asked) {
    // At 65536 entries the whole map is emptied rather than one entry evicted, so it never holds
    // more than 65536.
    if (kept_.size() >= 65536) kept_.clear();
    kept_.emplace(std::move(key), outcome.Result);
  }
  lastError_.clear();
  return std::move(outcome.Result);
}

std::optional<Variant> TSetupClient::RecordCall(const char* method, TJsonValue params) {
  const auto answer = Invoke(method, std::move(params), true);
  if (!answer) return std::nullopt;
  Variant record;
  std::string error;
  if (!VariantFromJson(*answer, record, error)) {
    lastError_ = std::string(method) + ": " + error;
    return std::nullopt;
  }
  return record;
}

bool TSetupClient::SetCall(const char* method, TJsonValue params) {
  return Invoke(method, std::move(params), false).has_value();
}

std::optional<Variant> TSetupClient::GetGeneralSetup() {
  return RecordCall("GetGeneralSetup", TJsonArray{});
}
bool TSetupClient::SetGeneralSetup(const Variant& record) {
  return SetCall("SetGeneralSetup", TJsonArray{VariantToJson(record)});
}
std::optional<Variant> TSetupClient::GetStationSetup(const std::string& station) {
  return RecordCall("GetStationSetup", TJsonArray{station});
}
std::optional<Variant> TSetupClient::GetSensorSetup(const std::string& station,
                                                    const std::string& sensor) {
  return RecordCall("GetSensorSetup", TJsonArray{station, sensor});
}
std::optional<Variant> TSetupClient::GetDecoderSetup() {
  return RecordCall("GetDecoderSetup", TJsonArray{});
}
bool TSetupClient::SetDecoderSetup(const Variant& record) {
  return SetCall("SetDecoderSetup", TJsonArray{VariantToJson(record)});
}
std::optional<Variant> TSetupClient::GetMuxSetup(int receiver) {
  return RecordCall("GetMuxSetup", TJsonArray{receiver});
}
std::optional<Variant> TSetupClient::GetSensorDecodeSetup(const std::string& topic,
                                                          const std::string& station,
                                                          const std::string& sensor) {
  return RecordCall("GetSensorDecodeSetup", TJsonArray{topic, station, sensor});
}
bool TSetupClient::SetSensorDecodeSetup(const std::string& topic, const std::string& station,
                                        const std::string& sensor, const Variant& record) {
  return SetCall("SetSensorDecodeSetup", TJsonArray{topic, station, sensor, VariantToJson(record)});
}
std::optional<Variant> TSetupClient::GetDataServerSetup() {
  return RecordCall("GetDataServerSetup", TJsonArray{});
}
bool TSetupClient::RemoveEntry(const std::string& section, const std::string& name) {
  return SetCall("RemoveEntry", TJsonArray{section, name});
}
std::optional<std::string> TSetupClient::GetParameter(const std::string& key) {
  const auto answer = Invoke("GetParameter", TJsonArray{key}, true);
  if (!answer) return std::nullopt;
  // GetParameter answers are kept too, so a repeated read under the same version comes from kept_.
  if (!answer->IsString()) {
    lastError_ = "GetParameter: the answer is not a text";
    return std::nullopt;
  }
  return answer->AsString();
}
bool TSetupClient::SetParameter(const std::string& key, const std::string& value) {
  return SetCall("SetParameter", TJsonArray{key, value});
}
bool TSetupClient::AnnounceSetupChange(const std::string& appId) {
  return SetCall("AnnounceSetupChange", TJsonArray{appId});
}
bool TSetupClient::AnnounceUser(const std::string& appId, const std::string& user,
                                const std::string& access) {
  return SetCall("AnnounceUser", TJsonArray{appId, user, access});
}
std::optional<TSetupUser> TSetupClient::GetCurrentUser() {
  // Never kept: the user is asked of the server each time, and the answer must be exactly two
  // texts, name then access.
  const auto answer = Invoke("GetCurrentUser", TJsonArray{}, false);
  if (!answer) return std::nullopt;
  const TJsonArray& items = answer->Items();
  if (items.size() != 2 || !items[0].IsString() || !items[1].IsString()) {
    lastError_ = "GetCurrentUser: the answer is not [user, access]";
    return std::nullopt;
  }
  return TSetupUser{items[0].AsString(), items[1].AsString()};
}

std::uint32_t TSetupClient::Advise(ISetupEventSink* sink) {
  // 0 is the failure cookie: a null sink, a call off the owner thread, or a refused Advise. Only
  // the first sink sends Advise; later ones just join sinks_.
  if (sink == nullptr || !OnOwnerThread()) return 0;
  if (!advised_) {
    const TRpcOutcome a = rpc_->Call("Advise", TJsonArray{}, timeoutMs_);
    if (a.Failed()) {
      lastError_ = "Advise: " + a.ErrorMessage;
      return 0;
    }
    advised_ = true;
  }
  return sinks_.Advise(sink);
}

bool TSetupClient::Unadvise(std::uint32_t cookie) {
  if (!sinks_.Unadvise(cookie)) return false;
  // Advice ends on the server when the last sink goes; the call's outcome does not change the true
  // returned.
  if (sinks_.Count() == 0 && advised_) {
    advised_ = false;
    rpc_->Call("Unadvise", TJsonArray{}, timeoutMs_);
  }
  return true;
}

std::uint64_t TSetupClient::SetupVersion() const {
  // 0 means unknown: off the owner thread, with keeping off, when disconnected, or before a
  // version is known. Example: the second connection (epoch_ 2) at server version 5 gives 2·2^40 +
  // 5 = 2199023255557.
  if (!OnOwnerThread() || !keep_) return 0;
  rpc_->Poll();
  // A server started afresh counts its versions from 1 again: the
  // connection's number tells its versions apart from the last server's.
  return rpc_->Connected() && version_ != 0 ? (epoch_ << 40) + version_ : 0;
}

}  // namespace qv
