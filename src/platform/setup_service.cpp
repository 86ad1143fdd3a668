/*
 * Answers the setup calls of a JSON-RPC server from a TSetupStore. RegisterMethods wraps each
 * handler: its parameters are checked against a type string first, and PublishVersion runs after
 * it, before the answer is returned. The service also sinks the store's events and broadcasts them
 * only to connections marked advised. published_ holds the last version broadcast, so each change
 * is sent once. Reload and SendEvent let the server itself refresh the store or send events.
 */
#include "platform/setup_service.h"

#include "base/variant_json.h"

namespace qv {

namespace {

TRpcOutcome Failed(const ISetupServer& store, const char* what) {
  std::string why = store.LastError();
  // The store's own reason is preferred; with none, the message is for example "GetStationSetup
  // failed".
  if (why.empty()) why = std::string(what) + " failed";
  return TRpcOutcome::Error(kRpcCallFailed, why);
}

TRpcOutcome RecordAnswer(const ISetupServer& store, const std::optional<Variant>& answer,
                         const char* what) {
  if (!answer) return Failed(store, what);
  return TRpcOutcome::Ok(VariantToJson(*answer));
}

const std::string& Text(const TJsonValue& params, std::size_t i) {
  // Relies on CheckParams having already proved that the item at `i` is a text.
  return params.Items()[i].AsString();
}

// The record parameter of a Set call: an array of variants.
bool Record(const TJsonValue& json, Variant& out, TRpcOutcome& error) {
  std::string why;
  // The array test comes first, so a wrong type gets its own message before conversion is tried.
  if (!json.IsArray()) {
    error = TRpcOutcome::Error(kRpcInvalidParams, "invalid params: the record must be an array");
    return false;
  }
  if (!VariantFromJson(json, out, why)) {
    error = TRpcOutcome::Error(kRpcInvalidParams, "invalid params: the record: " + why);
    return false;
  }
  return true;
}

bool Advised(const TRpcConnection& c) {
  // Filter for Broadcast: true only for connections that called Advise and have not called
  // Unadvise since.
  return c.State.count(kSetupEventsState) != 0;
}

}  // namespace

TSetupService::TSetupService(TRpcServer& server, TSetupStore& store, const IClock& clock, TLog log)
    : server_(server), store_(store), clock_(clock), log_(std::move(log)) {
  // The sink is advised before the version is read, and published_ starts at the current version,
  // so no SetupVersion is broadcast until it changes.
  cookie_ = store_.Advise(this);
  published_ = store_.SetupVersion();
  RegisterMethods();
}

TSetupService::~TSetupService() {
  store_.Unadvise(cookie_);
}

void TSetupService::PublishVersion() {
  const std::uint64_t version = store_.SetupVersion();
  // The broadcast goes to every connection, advised or not, since any client keeping answers needs
  // the version.
  if (version == published_) return;
  published_ = version;
  server_.Broadcast("SetupVersion", TJsonArray{static_cast<std::int64_t>(version)});
}

void TSetupService::SetupEvent(const TSetupEvent& event) {
  TJsonArray args;
  for (const Variant& a : event.Args) args.push_back(VariantToJson(a));
  TJsonValue params = TJsonValue::Object();
  params.Set("DispatchId", event.DispatchId);
  params.Set("Args", std::move(args));
  // A change that comes with the event is known before the event.
  PublishVersion();
  server_.Broadcast("SetupEvent", params, Advised);
}

bool TSetupService::Reload(std::string& error) {
  // On failure nothing is published and no change is announced.
  if (!store_.Reload(clock_, error)) return false;
  PublishVersion();
  store_.AnnounceSetupChange(kSetupServerAppID);
  return true;
}

bool TSetupService::SendEvent(int dispatchId, const std::string& user, const std::string& access,
                              std::string& error) {
  switch (dispatchId) {
    case seRefresh:
    case seRefresh2:
    case seResetLinks:
      // These events carry the server's app id as their one argument; shutdown carries none.
      SetupEvent({dispatchId, {Variant(kSetupServerAppID)}});
      return true;
    case seShutdown:
      SetupEvent({seShutdown, {}});
      return true;
    case seUserChange:
      // A user change is not broadcast here: it goes through the store's AnnounceUser, and only
      // the version is published afterwards.
      if (!store_.AnnounceUser(kSetupServerAppID, user, access)) {
        error = store_.LastError();
        return false;
      }
      PublishVersion();
      return true;
    default:
      error = "no event " + std::to_string(dispatchId) + " (1, 2, 3, 4 or 11)";
      return false;
  }
}

void TSetupService::RegisterMethods() {
  TSetupStore& s = store_;
  auto reg = [this](const char* name, const char* types, const char* signature,
                    std::function<TRpcOutcome(TRpcConnection&, const TJsonValue&)> body) {
    // types and signature are captured as pointers, so they must stay valid while the server holds
    // the handler; the string literals passed below do.
    server_.Register(name, [this, types, signature, body = std::move(body)](TRpcConnection& c,
                                                                            const TJsonValue& p) {
      TRpcOutcome error;
      if (!CheckParams(p, types, signature, error)) return error;
      TRpcOutcome outcome = body(c, p);
      // Runs even when the body failed, and before the outcome goes back, so every client hears of
      // a change ahead of the answer to the call that made it.
      PublishVersion();
      return outcome;
    });
  };
  // true on success; otherwise the store's reason through Failed.
  auto setResult = [&s](bool ok, const char* what) {
    return ok ? TRpcOutcome::Ok(true) : Failed(s, what);
  };

  reg("GetGeneralSetup", "", "[]", [&s](TRpcConnection&, const TJsonValue&) {
    return RecordAnswer(s, s.GetGeneralSetup(), "GetGeneralSetup");
  });
  reg("SetGeneralSetup", "a", "[record]", [&s, setResult](TRpcConnection&, const TJsonValue& p) {
    Variant record;
    TRpcOutcome error;
    // Index 0 exists because the check against "a" passed.
    if (!Record(p.Items()[0], record, error)) return error;
    return setResult(s.SetGeneralSetup(record), "SetGeneralSetup");
  });
  reg("GetStationSetup", "s", "[station]", [&s](TRpcConnection&, const TJsonValue& p) {
    return RecordAnswer(s, s.GetStationSetup(Text(p, 0)), "GetStationSetup");
  });
  reg("GetSensorSetup", "ss", "[station, sensor]", [&s](TRpcConnection&, const TJsonValue& p) {
    return RecordAnswer(s, s.GetSensorSetup(Text(p, 0), Text(p, 1)), "GetSensorSetup");
  });
  reg("GetDecoderSetup", "", "[]", [&s](TRpcConnection&, const TJsonValue&) {
    return RecordAnswer(s, s.GetDecoderSetup(), "GetDecoderSetup");
  });
  reg("SetDecoderSetup", "a", "[record]", [&s, setResult](TRpcConnection&, const TJsonValue& p) {
    Variant record;
    TRpcOutcome error;
    if (!Record(p.Items()[0], record, error)) return error;
    return setResult(s.SetDecoderSetup(record), "SetDecoderSetup");
  });
  reg("GetMuxSetup", "i", "[receiver]", [&s](TRpcConnection&, const TJsonValue& p) {
    std::int64_t receiver = 0;
    // The type "i" was already checked, so the value is read directly; the range check keeps the
    // cast to int exact.
    p.Items()[0].GetInt64(receiver);
    if (receiver < INT32_MIN || receiver > INT32_MAX) {
      return TRpcOutcome::Error(kRpcInvalidParams, "invalid params: receiver out of range");
    }
    return RecordAnswer(s, s.GetMuxSetup(static_cast<int>(receiver)), "GetMuxSetup");
  });
  reg("GetSensorDecodeSetup", "sss", "[topic, station, sensor]",
      [&s](TRpcConnection&, const TJsonValue& p) {
        return RecordAnswer(s, s.GetSensorDecodeSetup(Text(p, 0), Text(p, 1), Text(p, 2)),
                            "GetSensorDecodeSetup");
      });
  reg("SetSensorDecodeSetup", "sssa", "[topic, station, sensor, record]",
      [&s, setResult](TRpcConnection&, const TJsonValue& p) {
        Variant record;
        TRpcOutcome error;
        if (!Record(p.Items()[3], record, error)) return error;
        return setResult(s.SetSensorDecodeSetup(Text(p, 0), Text(p, 1), Text(p, 2), record),
                         "SetSensorDecodeSetup");
      });
  reg("RemoveEntry", "ss", "[section, name]",
      [&s, setResult](TRpcConnection&, const TJsonValue& p) {
        return setResult(s.RemoveEntry(Text(p, 0), Text(p, 1)), "RemoveEntry");
      });
  reg("GetParameter", "s", "[key]", [&s](TRpcConnection&, const TJsonValue& p) {
    const auto answer = s.GetParameter(Text(p, 0));
    return answer ? TRpcOutcome::Ok(*answer) : Failed(s, "GetParameter");
  });
  reg("SetParameter", "ss", "[key, value]", [&s, setResult](TRpcConnection&, const TJsonValue& p) {
    return setResult(s.SetParameter(Text(p, 0), Text(p, 1)), "SetParameter");
  });
  reg("GetDataServerSetup", "", "[]", [&s](TRpcConnection&, const TJsonValue&) {
    return RecordAnswer(s, s.GetDataServerSetup(), "GetDataServerSetup");
  });
  reg("AnnounceSetupChange", "s", "[appId]", [&s, setResult](TRpcConnection&, const TJsonValue& p) {
    return setResult(s.AnnounceSetupChange(Text(p, 0)), "AnnounceSetupChange");
  });
  reg("AnnounceUser", "sss", "[appId, user, access]",
      [&s, setResult](TRpcConnection&, const TJsonValue& p) {
        return setResult(s.AnnounceUser(Text(p, 0), Text(p, 1), Text(p, 2)), "AnnounceUser");
      });
  reg("GetCurrentUser", "", "[]", [&s](TRpcConnection&, const TJsonValue&) {
    const auto user = s.GetCurrentUser();
    if (!user) return Failed(s, "GetCurrentUser");
    return TRpcOutcome::Ok(TJsonArray{user->Name, user->Access});
  });
  reg("Advise", "", "[]", [](TRpcConnection& c, const TJsonValue&) {
    // Marks this connection only; events then reach it through the Advised filter.
    c.State[kSetupEventsState] = true;
    return TRpcOutcome::Ok(true);
  });
  reg("Unadvise", "", "[]", [](TRpcConnection& c, const TJsonValue&) {
    // true only when the connection had been advised.
    return TRpcOutcome::Ok(c.State.erase(kSetupEventsState) != 0);
  });
  reg("SetupVersion", "", "[]", [&s](TRpcConnection&, const TJsonValue&) {
    return TRpcOutcome::Ok(static_cast<std::int64_t>(s.SetupVersion()));
  });
  reg("SendEvent", "iss", "[dispatchId, user, access] (user and access \"\" but for 11)",
      [this](TRpcConnection&, const TJsonValue& p) {
        std::int64_t id = 0;
        p.Items()[0].GetInt64(id);
        std::string error;
        // The range 0..1000 is checked before the cast to int; an id inside it that is unknown
        // fails in SendEvent with its own message.
        if (id < 0 || id > 1000 ||
            !SendEvent(static_cast<int>(id), Text(p, 1), Text(p, 2), error)) {
          // "no such event" covers ids outside 0..1000, for which SendEvent never ran.
          return TRpcOutcome::Error(kRpcCallFailed, error.empty() ? "no such event" : error);
        }
        // Logged only after success, and only when a log function was given.
        if (log_) log_("event " + std::to_string(id) + " sent to the clients");
        return TRpcOutcome::Ok(true);
      });
}

}  // namespace qv
