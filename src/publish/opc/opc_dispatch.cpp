/*
 * Serves OPC Data Access calls that arrive as a method name ("Interface.Method") with JSON
 * parameters. Each is answered with a JSON object holding "hr" and the method's out-parameters
 * under their interface names. TOpcDispatcher::Call finds the handler in a table built once by
 * Table, takes the host's lock and wraps the parameters in TArgs. For methods aimed at an object,
 * it resolves the "object" id to a server, group or enumerator of the needed kind before running
 * the handler. Most handlers read every argument first, answer Bad on the first argument error,
 * and only then call the object. Objects given back to the client, such as groups and enumerators,
 * get ids through HandOut. Thrown exceptions become E_OUTOFMEMORY or E_FAIL answers.
 */
#include "publish/opc/opc_dispatch.h"

#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace qv {

using namespace opc;

namespace {

// The named arguments of one call.  A missing or ill-typed argument sets
// the error (the first one counts) and answers a default.
class TArgs {
 public:
  // Keeps a reference to params, so a TArgs must not outlive the JSON it reads. Null stands for a
  // call with no parameters: every Get then finds nothing, and only required names fail.
  explicit TArgs(const TJsonValue& params) : p_(params) {
    if (!p_.IsObject() && !p_.IsNull()) Fail("the parameters are one object");
  }
  bool Ok() const { return error_.empty(); }
  const std::string& Error() const { return error_; }
  // Only the first failure is kept, so a Bad answer's detail names the earliest problem. Readers
  // go on after a failure and return defaults, so callers check Ok once, after reading everything.
  void Fail(const std::string& why) {
    if (error_.empty()) error_ = why;
  }

  // Returns null both for a missing name and when params is null. A required name then records the
  // error "szName" is missing, quoted the same way.
  const TJsonValue* Get(const char* name, bool required) {
    const TJsonValue* v = p_.IsObject() ? p_.Find(name) : nullptr;
    if (v == nullptr && required) Fail(std::string("\"") + name + "\" is missing");
    return v;
  }
  // Takes a Boolean as 0 or 1, and an integer from INT32_MIN to UINT32_MAX. Negative values wrap,
  // so -60 becomes 0xFFFFFFC4, which the int32 casts of pTimeBias turn back into -60. Anything
  // GetInt64 does not read as an integer is refused.
  static bool ToU32(const TJsonValue& v, std::uint32_t& out) {
    std::int64_t n = 0;
    if (v.IsBool()) {
      out = v.AsBool() ? 1 : 0;
      return true;
    }
    if (!v.GetInt64(n) || n < INT32_MIN || n > static_cast<std::int64_t>(UINT32_MAX)) return false;
    out = static_cast<std::uint32_t>(n);
    return true;
  }
  // Without a default the name is required; with one, a missing name yields the default. A refused
  // value records an error and yields 0, because ToU32 sets out only on success.
  std::uint32_t U32(const char* name, std::optional<std::uint32_t> def = std::nullopt) {
    const TJsonValue* v = Get(name, !def);
    if (v == nullptr) return def.value_or(0);
    std::uint32_t out = 0;
    if (!ToU32(*v, out)) Fail(std::string("\"") + name + "\" is a 32-bit number");
    return out;
  }
  // Missing and null both give nullopt, so callers can leave a setting as it is. Any other value
  // is then read by U32 with no default; it cannot be reported missing, since it is present.
  std::optional<std::uint32_t> OptU32(const char* name) {
    const TJsonValue* v = Get(name, false);
    if (v == nullptr || v->IsNull()) return std::nullopt;
    return U32(name);
  }
  // "object" must be a positive integer; 0, negatives and non-integers record an error. The
  // returned id means something only when Ok holds.
  std::uint64_t Object() {
    const TJsonValue* v = Get("object", true);
    std::int64_t n = 0;
    if (v != nullptr && (!v->GetInt64(n) || n <= 0)) Fail("\"object\" is an object id");
    return static_cast<std::uint64_t>(n);
  }
  // There is no range check: a negative count goes on to the enumerator as it stands.
  std::int64_t I64(const char* name, std::int64_t def) {
    const TJsonValue* v = Get(name, false);
    std::int64_t n = def;
    if (v != nullptr && !v->GetInt64(n)) Fail(std::string("\"") + name + "\" is a number");
    return n;
  }
  // Integers count as Booleans too, nonzero meaning true, so 2 gives true and 0 gives false;
  // anything else records an error.
  bool Bool(const char* name, std::optional<bool> def = std::nullopt) {
    const TJsonValue* v = Get(name, !def);
    if (v == nullptr) return def.value_or(false);
    if (v->IsBool()) return v->AsBool();
    std::int64_t n = 0;
    if (v->GetInt64(n)) return n != 0;
    Fail(std::string("\"") + name + "\" is a Boolean");
    return false;
  }
  // With a default, null also yields the default; without one, null or any non-string records an
  // error.
  std::string Str(const char* name, std::optional<std::string> def = std::nullopt) {
    const TJsonValue* v = Get(name, !def);
    if (v == nullptr || (def && v->IsNull())) return def.value_or("");
    if (!v->IsString()) Fail(std::string("\"") + name + "\" is a string");
    return v->AsString();
  }
  // Lets a handler tell an absent name (nullopt) from an empty string, as ChangeBrowsePosition
  // needs.
  std::optional<std::string> OptStr(const char* name) {
    const TJsonValue* v = Get(name, false);
    if (v == nullptr || v->IsNull()) return std::nullopt;
    return Str(name);
  }
  // An array argument of at most kOpcMaxArray elements.
  const TJsonArray* Array(const char* name, bool required = true) {
    // One shared empty array is returned on every failure, so callers can loop over the result
    // without checking. Being static, the pointer stays valid.
    static const TJsonArray kNone;
    const TJsonValue* v = Get(name, required);
    if (v == nullptr || (!required && v->IsNull())) return &kNone;
    if (!v->IsArray()) {
      Fail(std::string("\"") + name + "\" is an array");
      return &kNone;
    }
    // An array that is too long is refused whole, not cut down to kOpcMaxArray elements.
    if (v->Items().size() > kOpcMaxArray) {
      Fail(std::string("\"") + name + "\" has more than " + std::to_string(kOpcMaxArray) +
           " elements");
      return &kNone;
    }
    return &v->Items();
  }
  // A bad element still pushes 0 so positions stay aligned; the recorded failure makes the handler
  // answer Bad before the vector is used. When required is false, a missing or null array gives an
  // empty vector.
  std::vector<std::uint32_t> U32s(const char* name, bool required = true) {
    std::vector<std::uint32_t> out;
    for (const TJsonValue& e : *Array(name, required)) {
      std::uint32_t n = 0;
      if (!ToU32(e, n)) Fail(std::string("\"") + name + "\" holds 32-bit numbers");
      out.push_back(n);
    }
    return out;
  }
  std::vector<std::string> Strs(const char* name) {
    std::vector<std::string> out;
    for (const TJsonValue& e : *Array(name)) {
      if (!e.IsString()) Fail(std::string("\"") + name + "\" holds strings");
      out.push_back(e.AsString());
    }
    return out;
  }
  // Each element goes through VariantFromWire, and its reason is prefixed with the argument name,
  // as in "pItemValues": followed by the reason.
  std::vector<Variant> Variants(const char* name) {
    std::vector<Variant> out;
    for (const TJsonValue& e : *Array(name)) {
      Variant v;
      std::string why;
      if (!opc::VariantFromWire(e, v, why)) Fail(std::string("\"") + name + "\": " + why);
      out.push_back(std::move(v));
    }
    return out;
  }
  // An element may be a bare item ID string, taking every other field's default. It may also be an
  // object read by a nested TArgs, whose first error is copied here behind the array name.
  // Anything else fails.
  std::vector<OPCITEMDEF> ItemDefs(const char* name) {
    std::vector<OPCITEMDEF> out;
    for (const TJsonValue& e : *Array(name)) {
      OPCITEMDEF def;
      if (e.IsString()) {
        def.szItemID = e.AsString();
      } else if (e.IsObject()) {
        TArgs a(e);
        // Defaults are an empty access path, active, client handle 0, blob size 0 and VT_EMPTY; in
        // object form only szItemID is required.
        def.szAccessPath = a.Str("szAccessPath", "");
        def.szItemID = a.Str("szItemID");
        def.bActive = a.Bool("bActive", true);
        def.hClient = a.U32("hClient", 0);
        def.dwBlobSize = a.U32("dwBlobSize", 0);
        const std::uint32_t vt = a.U32("vtRequestedDataType", VT_EMPTY);
        // Clamps instead of truncating: 0x10014 becomes 0xFFFF, not the 0x0014 a plain cast would
        // give, so an out-of-range type cannot pass as a smaller valid one.
        def.vtRequestedDataType = static_cast<std::uint16_t>(vt > 0xFFFF ? 0xFFFF : vt);
        if (!a.Ok()) Fail(std::string("\"") + name + "\": " + a.Error());
      } else {
        Fail(std::string("\"") + name + "\" holds OPCITEMDEF objects");
      }
      out.push_back(std::move(def));
    }
    return out;
  }

 private:
  const TJsonValue& p_;
  std::string error_;
};

// Every answer carries "hr". Codes are sent as non-negative integers, so E_FAIL (0x80004005)
// appears as 2147500037.
TJsonValue Answer(HRESULT hr) {
  TJsonValue r = TJsonValue::Object();
  r.Set("hr", static_cast<std::int64_t>(hr));
  return r;
}

// Used for argument errors: E_INVALIDARG unless another code is given, with the reason as
// "detail".
TJsonValue Bad(const std::string& detail, HRESULT hr = E_INVALIDARG) {
  TJsonValue r = Answer(hr);
  r.Set("detail", detail);
  return r;
}

// Maps each element through each into a JSON array of the same size and order; the reserve avoids
// regrowth for long lists.
template <typename T, typename F>
TJsonValue ListOf(const std::vector<T>& items, F each) {
  TJsonValue out = TJsonValue::Array();
  out.Items().reserve(items.size());
  for (const T& item : items) out.Items().push_back(each(item));
  return out;
}

TJsonValue Numbers(const std::vector<std::uint32_t>& v) {
  return ListOf(v, [](std::uint32_t n) { return TJsonValue(static_cast<std::int64_t>(n)); });
}
// 16-bit values such as qualities and VARTYPEs go out as plain ints.
TJsonValue Numbers16(const std::vector<std::uint16_t>& v) {
  return ListOf(v, [](std::uint16_t n) { return TJsonValue(static_cast<int>(n)); });
}
TJsonValue Texts(const std::vector<std::string>& v) {
  return ListOf(v, [](const std::string& s) { return TJsonValue(s); });
}
TJsonValue Values(const std::vector<Variant>& v) {
  return ListOf(v, [](const Variant& x) { return opc::VariantToWire(x); });
}
// Each time stamp is converted by FileTimeToWire, in the same order as the values and qualities
// beside it.
TJsonValue Times(const std::vector<FILETIME>& v) {
  return ListOf(v, [](FILETIME t) { return opc::FileTimeToWire(t); });
}

// One property in wire form. Its per-property hrErrorID is sent like "hr", as a non-negative
// integer.
TJsonValue PropertyToWire(const OPCITEMPROPERTY& p) {
  TJsonValue o = TJsonValue::Object();
  o.Set("vtDataType", static_cast<int>(p.vtDataType));
  o.Set("dwPropertyID", static_cast<std::int64_t>(p.dwPropertyID));
  o.Set("szItemID", p.szItemID);
  o.Set("szDescription", p.szDescription);
  o.Set("vValue", opc::VariantToWire(p.vValue));
  o.Set("hrErrorID", static_cast<std::int64_t>(p.hrErrorID));
  return o;
}

// dwNumProperties is taken from the vector itself, so the count and the array cannot disagree.
TJsonValue PropertiesToWire(const OPCITEMPROPERTIES& p) {
  TJsonValue o = TJsonValue::Object();
  o.Set("hrErrorID", static_cast<std::int64_t>(p.hrErrorID));
  o.Set("dwNumProperties", static_cast<std::int64_t>(p.pItemProperties.size()));
  o.Set("pItemProperties", ListOf(p.pItemProperties, PropertyToWire));
  return o;
}

// One item's attributes under their field names, as IEnumOPCItemAttributes.Next returns them.
TJsonValue AttributesToWire(const TOPCItemAttributes& a) {
  TJsonValue o = TJsonValue::Object();
  o.Set("szAccessPath", a.szAccessPath);
  o.Set("szItemID", a.szItemID);
  o.Set("bActive", a.bActive);
  o.Set("hClient", static_cast<std::int64_t>(a.hClient));
  o.Set("hServer", static_cast<std::int64_t>(a.hServer));
  o.Set("dwAccessRights", static_cast<std::int64_t>(a.dwAccessRights));
  o.Set("dwBlobSize", static_cast<std::int64_t>(a.dwBlobSize));
  o.Set("vtRequestedDataType", static_cast<int>(a.vtRequestedDataType));
  o.Set("vtCanonicalDataType", static_cast<int>(a.vtCanonicalDataType));
  o.Set("dwEUType", static_cast<std::int64_t>(a.dwEUType));
  o.Set("vEUInfo", opc::VariantToWire(a.vEUInfo));
  return o;
}

// The per-item result of AddItems and ValidateItems. hServer is the handle later item calls pass
// in phServer.
TJsonValue ItemResultToWire(const OPCITEMRESULT& r) {
  TJsonValue o = TJsonValue::Object();
  o.Set("hServer", static_cast<std::int64_t>(r.hServer));
  o.Set("vtCanonicalDataType", static_cast<int>(r.vtCanonicalDataType));
  o.Set("dwAccessRights", static_cast<std::int64_t>(r.dwAccessRights));
  o.Set("dwBlobSize", static_cast<std::int64_t>(r.dwBlobSize));
  return o;
}

// One item's state from a synchronous group Read, matched to the request by hClient.
TJsonValue ItemStateToWire(const OPCITEMSTATE& s) {
  TJsonValue o = TJsonValue::Object();
  o.Set("hClient", static_cast<std::int64_t>(s.hClient));
  o.Set("ftTimeStamp", opc::FileTimeToWire(s.ftTimeStamp));
  o.Set("wQuality", static_cast<int>(s.wQuality));
  o.Set("vDataValue", opc::VariantToWire(s.vDataValue));
  return o;
}

// Per-item results in the order the object returned them, sent like "hr" as non-negative integers.
TJsonValue Errors(const std::vector<HRESULT>& errors) {
  return ListOf(errors, [](HRESULT hr) { return TJsonValue(static_cast<std::int64_t>(hr)); });
}

// What one call works on.
struct TCall {
  TOpcHost& Host;
  // The calling client. Object ids are always resolved together with it, through Host.Find and
  // Host.Hold.
  std::uint64_t Client;
  TArgs& Args;
  // Call fills only the pointer that matches the method's TTarget; the other two stay null.
  // Handlers of TTarget::None must look objects up themselves.
  std::shared_ptr<TDA3> Server;
  std::shared_ptr<TOPCGroup> Group;
  std::shared_ptr<TOpcEnumerator> Enum;
};

// Which object a method runs on. None methods take no object or resolve "object" themselves
// (Release, Advise, Unadvise); for the others, Call checks and casts the object.
enum class TTarget { None, Server, Group, Enum };

// A table entry: the target kind that Call checks, and the handler that builds the answer.
struct TMethod {
  TTarget Target;
  std::function<TJsonValue(TCall&)> Run;
};

// Id 0 stands for "no object", which HandOut gives for a null pointer, and is sent as JSON null; a
// failed AddGroup therefore answers "ppUnk": null.
TJsonValue WithObject(TJsonValue r, const char* name, std::uint64_t id) {
  if (id == 0) {
    r.Set(name, nullptr);
  } else {
    r.Set(name, static_cast<std::int64_t>(id));
  }
  return r;
}

// Hands a group to the client (one more reference) and answers its id.
std::uint64_t HandOut(TCall& c, const std::shared_ptr<TOpcObject>& object) {
  // A null object takes no reference and yields 0.
  return object ? c.Host.Hold(c.Client, object) : 0;
}

// Reads celt (default 1) and whether the client wants the fetched count (default true). It then
// lets the enumerator pick the elements and converts the range it reports according to the
// enumerator's kind.
TJsonValue EnumNext(TCall& c) {
  TOpcEnumerator& e = *c.Enum;
  const std::int64_t count = c.Args.I64("celt", 1);
  const bool hasFetched = c.Args.Bool("pceltFetched", true);
  if (!c.Args.Ok()) return Bad(c.Args.Error());
  std::size_t first = 0, fetched = 0;
  // Next reports its choice as a range of its own lists: first 2 and fetched 3 mean elements 2, 3
  // and 4.
  const HRESULT hr = e.Next(count, hasFetched, first, fetched);
  TJsonValue r = Answer(hr);
  TJsonValue items = TJsonValue::Array();
  for (std::size_t i = first; i < first + fetched; ++i) {
    switch (e.Kind) {
      case TOpcObject::TKind::EnumString:
        items.Items().push_back(e.Strings[i]);
        break;
      case TOpcObject::TKind::EnumUnknown:
        // Each group from an IEnumUnknown is handed out under an id, with one more reference, so
        // fetching the same group twice takes two references.
        items.Items().push_back(static_cast<std::int64_t>(HandOut(c, e.Groups[i])));
        break;
      default:
        // Any other kind reaching here is an item attribute enumerator, since EnumKindFits let
        // only the three enumerator kinds through.
        items.Items().push_back(AttributesToWire(e.Attributes[i]));
    }
  }
  r.Set("rgelt", std::move(items));
  // pceltFetched is always sent, even when the client passed false.
  r.Set("pceltFetched", static_cast<std::int64_t>(fetched));
  return r;
}

const std::map<std::string, TMethod>& Table() {
  // Built once, on first use; a function-local static is initialised thread-safely, and afterwards
  // the map is only read. Keys are "Interface.Method", the names clients send.
  static const std::map<std::string, TMethod> table = [] {
    std::map<std::string, TMethod> t;
    // ---- The host: discovery, activation, references
    t["OPC.ListServers"] = {TTarget::None, [](TCall&) {
                              TJsonValue s = TJsonValue::Object();
                              s.Set("ProgID", kOpcProgID);
                              s.Set("CLSID", kOpcClassID);
                              s.Set("Description", kOpcDescription);
                              s.Set("Vendor", kOpcVendor);
                              s.Set("CATID", kCatidOpcDaServer20);
                              TJsonValue r = Answer(S_OK);
                              r.Set("servers", TJsonArray{std::move(s)});
                              return r;
                            }};
    t["OPC.CreateServer"] = {
        TTarget::None, [](TCall& c) {
          // clsid may be missing or null, and the server is then created. Otherwise it must be the
          // ProgID, the CLSID or the third accepted name, else REGDB_E_CLASSNOTREG.
          const auto cls = c.Args.OptStr("clsid");
          if (!c.Args.Ok()) return Bad(c.Args.Error());
          if (cls && *cls != kOpcProgID && *cls != kOpcClassID && *cls != "ROREdiviz.DA3") {
            return Answer(REGDB_E_CLASSNOTREG);
          }
          auto server = c.Host.CreateServer(c.Client);
          // The new server's Id is what later IOPCServer and IOPCCommon calls pass as "object".
          return WithObject(Answer(S_OK), "object", server->Id);
        }};
    t["OPC.Release"] = {TTarget::None, [](TCall& c) {
                          const std::uint64_t id = c.Args.Object();
                          if (!c.Args.Ok()) return Bad(c.Args.Error());
                          // A negative count from Release is answered RPC_E_DISCONNECTED;
                          // otherwise refs is the count Release returns.
                          const int left = c.Host.Release(c.Client, id);
                          if (left < 0) return Answer(RPC_E_DISCONNECTED);
                          TJsonValue r = Answer(S_OK);
                          r.Set("refs", left);
                          return r;
                        }};

    // ---- IOPCServer
    t["IOPCServer.AddGroup"] = {TTarget::Server, [](TCall& c) {
                                  TDA3::TAddGroup g;
                                  // Every AddGroup argument has a default, so only ill-typed
                                  // values fail.
                                  g.Name = c.Args.Str("szName", "");
                                  g.Active = c.Args.Bool("bActive", true);
                                  g.RequestedUpdateRate = c.Args.U32("dwRequestedUpdateRate", 0);
                                  g.hClientGroup = c.Args.U32("hClientGroup", 0);
                                  // An absent or null bias keeps TAddGroup's own value; a present
                                  // one is cast back to signed.
                                  if (auto bias = c.Args.OptU32("pTimeBias")) {
                                    g.TimeBias = static_cast<std::int32_t>(*bias);
                                  }
                                  // Any JSON number is accepted. A non-number records a failure,
                                  // which the Ok check below turns into a Bad answer before g is
                                  // used.
                                  if (const TJsonValue* d = c.Args.Get("pPercentDeadband", false);
                                      d != nullptr && !d->IsNull()) {
                                    if (!d->IsNumber())
                                      c.Args.Fail("\"pPercentDeadband\" is a number");
                                    g.PercentDeadband = static_cast<float>(d->AsReal());
                                  }
                                  // Without dwLCID the group gets LOCALE_SYSTEM_DEFAULT (2048).
                                  g.LCID = c.Args.U32("dwLCID", LOCALE_SYSTEM_DEFAULT);
                                  // riid is read only so that an ill-typed value is refused; its
                                  // text is not passed on.
                                  c.Args.Str("riid", "");
                                  if (!c.Args.Ok()) return Bad(c.Args.Error());
                                  std::shared_ptr<TOPCGroup> group;
                                  std::uint32_t revised = 0;
                                  // The answer carries AddGroup's hr and the revised rate whatever
                                  // the outcome, with phServerGroup 0 when no group came back.
                                  const HRESULT hr = c.Server->AddGroup(g, group, revised);
                                  TJsonValue r = Answer(hr);
                                  // phServerGroup is the handle RemoveGroup takes, while ppUnk is
                                  // the object id other calls pass as "object"; they are separate
                                  // values.
                                  r.Set("phServerGroup",
                                        static_cast<std::int64_t>(group ? group->hServer : 0));
                                  r.Set("pRevisedUpdateRate", static_cast<std::int64_t>(revised));
                                  return WithObject(std::move(r), "ppUnk", HandOut(c, group));
                                }};
    // Shared by IOPCServer and IOPCCommon. dwLocale must be a number if given, but it does not
    // reach GetErrorString.
    auto errorString = [](TCall& c) {
      const std::uint32_t code = c.Args.U32("dwError");
      c.Args.U32("dwLocale", 0);
      if (!c.Args.Ok()) return Bad(c.Args.Error());
      std::string text;
      const HRESULT hr = c.Server->GetErrorString(code, text);
      TJsonValue r = Answer(hr);
      // ppString is present only on S_OK.
      if (hr == S_OK) r.Set("ppString", text);
      return r;
    };
    t["IOPCServer.GetErrorString"] = {TTarget::Server, errorString};
    t["IOPCCommon.GetErrorString"] = {TTarget::Server, errorString};
    t["IOPCServer.GetGroupByName"] = {TTarget::Server, [](TCall& c) {
                                        const std::string name = c.Args.Str("szName");
                                        // riid defaults to "IUnknown" and, unlike most riids here,
                                        // is passed to the server.
                                        const std::string riid = c.Args.Str("riid", "IUnknown");
                                        if (!c.Args.Ok()) return Bad(c.Args.Error());
                                        std::shared_ptr<TOPCGroup> group;
                                        const HRESULT hr =
                                            c.Server->GetGroupByName(name, riid, group);
                                        return WithObject(Answer(hr), "ppUnk", HandOut(c, group));
                                      }};
    t["IOPCServer.GetStatus"] = {
        TTarget::Server, [](TCall& c) {
          // Always S_OK: the status is copied field by field, with the times in wire form.
          const OPCSERVERSTATUS s = c.Server->GetStatus();
          TJsonValue o = TJsonValue::Object();
          o.Set("ftStartTime", opc::FileTimeToWire(s.ftStartTime));
          o.Set("ftCurrentTime", opc::FileTimeToWire(s.ftCurrentTime));
          o.Set("ftLastUpdateTime", opc::FileTimeToWire(s.ftLastUpdateTime));
          o.Set("dwServerState", static_cast<std::int64_t>(s.dwServerState));
          o.Set("dwGroupCount", static_cast<std::int64_t>(s.dwGroupCount));
          o.Set("dwBandWidth", static_cast<std::int64_t>(s.dwBandWidth));
          o.Set("wMajorVersion", static_cast<int>(s.wMajorVersion));
          o.Set("wMinorVersion", static_cast<int>(s.wMinorVersion));
          o.Set("wBuildNumber", static_cast<int>(s.wBuildNumber));
          o.Set("szVendorInfo", s.szVendorInfo);
          TJsonValue r = Answer(S_OK);
          r.Set("ppServerStatus", std::move(o));
          return r;
        }};
    t["IOPCServer.RemoveGroup"] = {TTarget::Server, [](TCall& c) {
                                     const std::uint32_t h = c.Args.U32("hServerGroup");
                                     // bForce defaults to false and is passed to RemoveGroup.
                                     const bool force = c.Args.Bool("bForce", false);
                                     if (!c.Args.Ok()) return Bad(c.Args.Error());
                                     return Answer(c.Server->RemoveGroup(h, force));
                                   }};
    t["IOPCServer.CreateGroupEnumerator"] = {
        TTarget::Server, [](TCall& c) {
          // Scope and riid are both required; the enumerator, if any, is handed out as ppUnk.
          const std::uint32_t scope = c.Args.U32("dwScope");
          const std::string riid = c.Args.Str("riid");
          if (!c.Args.Ok()) return Bad(c.Args.Error());
          std::shared_ptr<TOpcEnumerator> e;
          const HRESULT hr = c.Server->CreateGroupEnumerator(scope, riid, e);
          return WithObject(Answer(hr), "ppUnk", HandOut(c, e));
        }};

    // ---- IOPCCommon
    t["IOPCCommon.SetLocaleID"] = {TTarget::Server, [](TCall& c) {
                                     const std::uint32_t lcid = c.Args.U32("dwLcid");
                                     if (!c.Args.Ok()) return Bad(c.Args.Error());
                                     return Answer(c.Server->SetLocaleID(lcid));
                                   }};
    t["IOPCCommon.GetLocaleID"] = {TTarget::Server, [](TCall& c) {
                                     TJsonValue r = Answer(S_OK);
                                     r.Set("pdwLcid",
                                           static_cast<std::int64_t>(c.Server->GetLocaleID()));
                                     return r;
                                   }};
    t["IOPCCommon.QueryAvailableLocaleIDs"] = {
        TTarget::Server, [](TCall&) {
          TJsonValue r = Answer(S_OK);
          // A fixed answer: the two locales the server accepts, with pdwCount matching the list.
          r.Set("pdwCount", 2);
          r.Set("pdwLcid", Numbers({LOCALE_SYSTEM_DEFAULT, LOCALE_USER_DEFAULT}));
          return r;
        }};
    t["IOPCCommon.SetClientName"] = {TTarget::Server, [](TCall& c) {
                                       const std::string name = c.Args.Str("szName");
                                       if (!c.Args.Ok()) return Bad(c.Args.Error());
                                       // Always S_OK, whatever SetClientName does.
                                       c.Server->SetClientName(name);
                                       return Answer(S_OK);
                                     }};

    // ---- IOPCServerPublicGroups
    t["IOPCServerPublicGroups.GetPublicGroupByName"] = {
        TTarget::Server, [](TCall& c) {
          const std::string name = c.Args.Str("szName");
          // riid is checked for type but not used.
          c.Args.Str("riid", "");
          if (!c.Args.Ok()) return Bad(c.Args.Error());
          std::shared_ptr<TOPCGroup> group;
          const HRESULT hr = c.Server->GetPublicGroupByName(name, group);
          return WithObject(Answer(hr), "ppUnk", HandOut(c, group));
        }};
    t["IOPCServerPublicGroups.RemovePublicGroup"] = {
        TTarget::Server, [](TCall& c) {
          const std::uint32_t h = c.Args.U32("hServerGroup");
          // bForce is checked for type only; RemovePublicGroup takes just the handle.
          c.Args.Bool("bForce", false);
          if (!c.Args.Ok()) return Bad(c.Args.Error());
          return Answer(c.Server->RemovePublicGroup(h));
        }};

    // ---- IOPCBrowseServerAddressSpace
    t["IOPCBrowseServerAddressSpace.QueryOrganization"] = {
        TTarget::Server, [](TCall&) {
          TJsonValue r = Answer(S_OK);
          // Always OPC_NS_HIERARCHIAL, whatever the arguments.
          r.Set("pNameSpaceType", static_cast<std::int64_t>(OPC_NS_HIERARCHIAL));
          return r;
        }};
    t["IOPCBrowseServerAddressSpace.ChangeBrowsePosition"] = {
        TTarget::Server, [](TCall& c) {
          const std::uint32_t dir = c.Args.U32("dwBrowseDirection");
          // szString is optional: missing or null reaches the server as nullopt, which differs
          // from an empty string.
          const auto name = c.Args.OptStr("szString");
          if (!c.Args.Ok()) return Bad(c.Args.Error());
          return Answer(c.Server->ChangeBrowsePosition(dir, name));
        }};
    t["IOPCBrowseServerAddressSpace.BrowseOPCItemIDs"] = {
        TTarget::Server, [](TCall& c) {
          const std::uint32_t type = c.Args.U32("dwBrowseFilterType");
          // The filter criteria, data type filter and access rights filter are checked for type
          // only; only the browse type reaches BrowseOPCItemIDs.
          c.Args.Str("szFilterCriteria", "");
          c.Args.U32("vtDataTypeFilter", 0);
          c.Args.U32("dwAccessRightsFilter", 0);
          if (!c.Args.Ok()) return Bad(c.Args.Error());
          std::vector<std::string> ids;
          const HRESULT hr = c.Server->BrowseOPCItemIDs(type, ids);
          std::shared_ptr<TOpcEnumerator> e;
          // The ids are wrapped in a new string enumerator only on S_OK; otherwise ppIEnumString
          // is null.
          if (hr == S_OK) {
            e = std::make_shared<TOpcEnumerator>(TOpcObject::TKind::EnumString);
            e->Strings = std::move(ids);
          }
          return WithObject(Answer(hr), "ppIEnumString", HandOut(c, e));
        }};
    t["IOPCBrowseServerAddressSpace.GetItemID"] = {
        TTarget::Server, [](TCall& c) {
          const std::string name = c.Args.Str("szItemDataID");
          if (!c.Args.Ok()) return Bad(c.Args.Error());
          std::string id;
          const HRESULT hr = c.Server->GetItemID(name, id);
          TJsonValue r = Answer(hr);
          // szItemID is present only on S_OK.
          if (hr == S_OK) r.Set("szItemID", id);
          return r;
        }};
    t["IOPCBrowseServerAddressSpace.BrowseAccessPaths"] = {
        TTarget::Server, [](TCall&) { return Answer(E_NOTIMPL); }};

    // ---- IOPCItemProperties
    t["IOPCItemProperties.QueryAvailableProperties"] = {
        TTarget::Server, [](TCall& c) {
          const std::string id = c.Args.Str("szItemID");
          if (!c.Args.Ok()) return Bad(c.Args.Error());
          std::vector<std::uint32_t> ids;
          std::vector<std::string> descriptions;
          std::vector<std::uint16_t> types;
          const HRESULT hr = c.Server->QueryAvailableProperties(id, ids, descriptions, types);
          TJsonValue r = Answer(hr);
          // pdwCount is the number of property ids; the three lists are sent as the server filled
          // them.
          r.Set("pdwCount", static_cast<std::int64_t>(ids.size()));
          r.Set("ppPropertyIDs", Numbers(ids));
          r.Set("ppDescriptions", Texts(descriptions));
          r.Set("ppvtDataTypes", Numbers16(types));
          return r;
        }};
    t["IOPCItemProperties.GetItemProperties"] = {TTarget::Server, [](TCall& c) {
                                                   const std::string id = c.Args.Str("szItemID");
                                                   // pdwPropertyIDs is required and capped like every
                                                   // array argument.
                                                   const auto ids = c.Args.U32s("pdwPropertyIDs");
                                                   if (!c.Args.Ok()) return Bad(c.Args.Error());
                                                   std::vector<Variant> values;
                                                   std::vector<HRESULT> errors;
                                                   const HRESULT hr = c.Server->GetItemProperties(
                                                       id, ids, values, errors);
                                                   TJsonValue r = Answer(hr);
                                                   // Values and errors are sent as GetItemProperties
                                                   // filled them, so the two arrays follow its order.
                                                   r.Set("ppvData", Values(values));
                                                   r.Set("ppErrors", Errors(errors));
                                                   return r;
                                                 }};
    t["IOPCItemProperties.LookupItemIDs"] = {TTarget::Server, [](TCall& c) {
                                               const std::string id = c.Args.Str("szItemID");
                                               const auto ids = c.Args.U32s("pdwPropertyIDs");
                                               if (!c.Args.Ok()) return Bad(c.Args.Error());
                                               std::vector<std::string> newIDs;
                                               std::vector<HRESULT> errors;
                                               const HRESULT hr =
                                                   c.Server->LookupItemIDs(id, ids, newIDs, errors);
                                               TJsonValue r = Answer(hr);
                                               // New item ids and errors are sent as LookupItemIDs
                                               // filled them.
                                               r.Set("ppszNewItemIDs", Texts(newIDs));
                                               r.Set("ppErrors", Errors(errors));
                                               return r;
                                             }};

    // ---- IOPCBrowse
    t["IOPCBrowse.GetProperties"] = {
        TTarget::Server, [](TCall& c) {
          const auto ids = c.Args.Strs("pszItemIDs");
          const bool values = c.Args.Bool("bReturnPropertyValues", false);
          // pdwPropertyIDs is optional: missing or null gives an empty list.
          const auto props = c.Args.U32s("pdwPropertyIDs", false);
          if (!c.Args.Ok()) return Bad(c.Args.Error());
          std::vector<OPCITEMPROPERTIES> out;
          const HRESULT hr = c.Server->GetProperties(ids, values, props, out);
          TJsonValue r = Answer(hr);
          r.Set("ppItemProperties", ListOf(out, PropertiesToWire));
          return r;
        }};
    t["IOPCBrowse.Browse"] = {
        TTarget::Server, [](TCall& c) {
          // szItemID defaults to the empty string, which is passed to Browse as it is.
          const std::string id = c.Args.Str("szItemID", "");
          const std::string point = c.Args.Str("pszContinuationPoint", "");
          const std::uint32_t max = c.Args.U32("dwMaxElementsReturned", 0);
          // The browse filter and the two name filters are checked for type only and are not
          // passed to Browse.
          c.Args.U32("dwBrowseFilter", 0);
          c.Args.Str("szElementNameFilter", "");
          c.Args.Str("szVendorFilter", "");
          const bool all = c.Args.Bool("bReturnAllProperties", false);
          const bool values = c.Args.Bool("bReturnPropertyValues", false);
          const auto props = c.Args.U32s("pdwPropertyIDs", false);
          if (!c.Args.Ok()) return Bad(c.Args.Error());
          bool more = false;
          std::vector<OPCBROWSEELEMENT> elements;
          const HRESULT hr = c.Server->Browse(id, max, all, values, props, point, more, elements);
          TJsonValue r = Answer(hr);
          // The answer's continuation point is always null; pbMoreElements carries whether Browse
          // found more elements.
          r.Set("pszContinuationPoint", nullptr);
          r.Set("pbMoreElements", more);
          r.Set("pdwCount", static_cast<std::int64_t>(elements.size()));
          r.Set("ppBrowseElements", ListOf(elements, [](const OPCBROWSEELEMENT& e) {
                  TJsonValue o = TJsonValue::Object();
                  o.Set("szName", e.szName);
                  o.Set("szItemID", e.szItemID);
                  o.Set("dwFlagValue", static_cast<std::int64_t>(e.dwFlagValue));
                  o.Set("ItemProperties", PropertiesToWire(e.ItemProperties));
                  return o;
                }));
          return r;
        }};

    // ---- IOPCItemIO
    t["IOPCItemIO.Read"] = {TTarget::Server, [](TCall& c) {
                              const auto ids = c.Args.Strs("pszItemIDs");
                              // pdwMaxAge is optional and checked for type only; Read takes just
                              // the ids.
                              c.Args.U32s("pdwMaxAge", false);
                              if (!c.Args.Ok()) return Bad(c.Args.Error());
                              std::vector<Variant> values;
                              std::vector<std::uint16_t> qualities;
                              std::vector<FILETIME> stamps;
                              std::vector<HRESULT> errors;
                              const HRESULT hr =
                                  c.Server->Read(ids, values, qualities, stamps, errors);
                              TJsonValue r = Answer(hr);
                              // The four result arrays are sent as Read filled them, one entry per
                              // requested id in Read's order.
                              r.Set("ppvValues", Values(values));
                              r.Set("ppwQualities", Numbers16(qualities));
                              r.Set("ppftTimeStamps", Times(stamps));
                              r.Set("ppErrors", Errors(errors));
                              return r;
                            }};
    t["IOPCItemIO.WriteVQT"] = {
        TTarget::Server, [](TCall& c) {
          const auto ids = c.Args.Strs("pszItemIDs");
          std::vector<OPCITEMVQT> vqts;
          // Only each element's vDataValue is read. An element that is not an object, or that has
          // no vDataValue, keeps a default OPCITEMVQT; a bad value records VariantFromWire's
          // reason.
          for (const TJsonValue& e : *c.Args.Array("pItemVQT")) {
            OPCITEMVQT vqt;
            const TJsonValue* v = e.IsObject() ? e.Find("vDataValue") : nullptr;
            std::string why;
            if (v != nullptr && !opc::VariantFromWire(*v, vqt.vDataValue, why)) c.Args.Fail(why);
            vqts.push_back(std::move(vqt));
          }
          if (!c.Args.Ok()) return Bad(c.Args.Error());
          std::vector<HRESULT> errors;
          const HRESULT hr = c.Server->WriteVQT(ids, vqts, errors);
          TJsonValue r = Answer(hr);
          r.Set("ppErrors", Errors(errors));
          return r;
        }};

    // ---- IPersistFile: nothing is kept in files
    for (const char* m :
         {"IPersistFile.GetClassID", "IPersistFile.IsDirty", "IPersistFile.Load",
          "IPersistFile.Save", "IPersistFile.SaveCompleted", "IPersistFile.GetCurFile"}) {
      // Every IPersistFile method answers S_FALSE without reading arguments.
      t[m] = {TTarget::Server, [](TCall&) { return Answer(S_FALSE); }};
    }

    // ---- Connection points: IOPCShutdown on a server, IOPCDataCallback on
    // a group.
    t["IConnectionPoint.Advise"] = {
        TTarget::None, [](TCall& c) {
          // Advise has no TTarget, so the object is looked up here and may be of any kind; an id
          // Find does not resolve answers RPC_E_DISCONNECTED.
          const std::uint64_t id = c.Args.Object();
          if (!c.Args.Ok()) return Bad(c.Args.Error());
          auto object = c.Host.Find(c.Client, id);
          if (!object) return Answer(RPC_E_DISCONNECTED);
          // riid defaults by kind, IOPCShutdown for a server and IOPCDataCallback otherwise, and
          // passes through InterfaceName before the comparisons below.
          const std::string riid = InterfaceName(
              c.Args.Str("riid", object->Kind == TOpcObject::TKind::Server ? "IOPCShutdown"
                                                                           : "IOPCDataCallback"));
          // riid is read after the first check, so it needs a check of its own.
          if (!c.Args.Ok()) return Bad(c.Args.Error());
          std::uint32_t cookie = 0;
          // Any other pairing of kind and interface, such as IOPCShutdown on a group, answers
          // E_NOINTERFACE with cookie 0.
          HRESULT hr = E_NOINTERFACE;
          if (object->Kind == TOpcObject::TKind::Server && riid == "IOPCShutdown") {
            hr = static_cast<TDA3&>(*object).AdviseShutdown(c.Client, cookie);
          } else if (object->Kind == TOpcObject::TKind::Group && riid == "IOPCDataCallback") {
            // A group's Advise is answered S_OK, whatever cookie it returns.
            cookie = static_cast<TOPCGroup&>(*object).Advise(c.Client);
            hr = S_OK;
          }
          TJsonValue r = Answer(hr);
          r.Set("pdwCookie", static_cast<std::int64_t>(cookie));
          return r;
        }};
    t["IConnectionPoint.Unadvise"] = {
        TTarget::None, [](TCall& c) {
          const std::uint64_t id = c.Args.Object();
          // dwCookie is required: it is the pdwCookie an earlier Advise answered.
          const std::uint32_t cookie = c.Args.U32("dwCookie");
          if (!c.Args.Ok()) return Bad(c.Args.Error());
          auto object = c.Host.Find(c.Client, id);
          if (!object) return Answer(RPC_E_DISCONNECTED);
          // Unadvise checks no interface name; the object's kind decides which connection the
          // cookie is looked for in.
          if (object->Kind == TOpcObject::TKind::Server) {
            return Answer(static_cast<TDA3&>(*object).UnadviseShutdown(cookie));
          }
          if (object->Kind == TOpcObject::TKind::Group) {
            return Answer(static_cast<TOPCGroup&>(*object).Unadvise(cookie));
          }
          // Any other kind, such as an enumerator, answers E_NOINTERFACE.
          return Answer(E_NOINTERFACE);
        }};

    // ---- IOPCItemMgt
    t["IOPCItemMgt.AddItems"] = {TTarget::Group, [](TCall& c) {
                                   // pItemArray is required; ItemDefs accepts the two element
                                   // forms.
                                   const auto defs = c.Args.ItemDefs("pItemArray");
                                   if (!c.Args.Ok()) return Bad(c.Args.Error());
                                   std::vector<OPCITEMRESULT> results;
                                   std::vector<HRESULT> errors;
                                   const HRESULT hr = c.Group->AddItems(defs, results, errors);
                                   TJsonValue r = Answer(hr);
                                   r.Set("ppAddResults", ListOf(results, ItemResultToWire));
                                   r.Set("ppErrors", Errors(errors));
                                   return r;
                                 }};
    t["IOPCItemMgt.ValidateItems"] = {
        TTarget::Group, [](TCall& c) {
          const auto defs = c.Args.ItemDefs("pItemArray");
          // bBlobUpdate is checked for type only.
          c.Args.Bool("bBlobUpdate", false);
          if (!c.Args.Ok()) return Bad(c.Args.Error());
          std::vector<OPCITEMRESULT> results;
          std::vector<HRESULT> errors;
          const HRESULT hr = c.Group->ValidateItems(defs, results, errors);
          TJsonValue r = Answer(hr);
          r.Set("ppValidationResults", ListOf(results, ItemResultToWire));
          r.Set("ppErrors", Errors(errors));
          return r;
        }};
    t["IOPCItemMgt.RemoveItems"] = {TTarget::Group, [](TCall& c) {
                                      const auto h = c.Args.U32s("phServer");
                                      if (!c.Args.Ok()) return Bad(c.Args.Error());
                                      std::vector<HRESULT> errors;
                                      TJsonValue r = Answer(c.Group->RemoveItems(h, errors));
                                      r.Set("ppErrors", Errors(errors));
                                      return r;
                                    }};
    t["IOPCItemMgt.SetActiveState"] = {TTarget::Group, [](TCall& c) {
                                         const auto h = c.Args.U32s("phServer");
                                         // bActive is required here, unlike in AddGroup.
                                         const bool active = c.Args.Bool("bActive");
                                         if (!c.Args.Ok()) return Bad(c.Args.Error());
                                         std::vector<HRESULT> errors;
                                         TJsonValue r =
                                             Answer(c.Group->SetActiveState(h, active, errors));
                                         r.Set("ppErrors", Errors(errors));
                                         return r;
                                       }};
    t["IOPCItemMgt.SetClientHandles"] = {
        TTarget::Group, [](TCall& c) {
          const auto h = c.Args.U32s("phServer");
          // phServer and phClient are both required; SetClientHandles pairs them up.
          const auto clients = c.Args.U32s("phClient");
          if (!c.Args.Ok()) return Bad(c.Args.Error());
          std::vector<HRESULT> errors;
          TJsonValue r = Answer(c.Group->SetClientHandles(h, clients, errors));
          r.Set("ppErrors", Errors(errors));
          return r;
        }};
    t["IOPCItemMgt.SetDatatypes"] = {
        TTarget::Group, [](TCall& c) {
          const auto h = c.Args.U32s("phServer");
          const auto types32 = c.Args.U32s("pRequestedDatatypes");
          if (!c.Args.Ok()) return Bad(c.Args.Error());
          std::vector<std::uint16_t> types;
          // Clamped the same way as vtRequestedDataType in ItemDefs.
          for (const std::uint32_t v : types32) {
            types.push_back(static_cast<std::uint16_t>(v > 0xFFFF ? 0xFFFF : v));
          }
          std::vector<HRESULT> errors;
          TJsonValue r = Answer(c.Group->SetDatatypes(h, types, errors));
          r.Set("ppErrors", Errors(errors));
          return r;
        }};
    t["IOPCItemMgt.CreateEnumerator"] = {
        TTarget::Group, [](TCall& c) {
          c.Args.Str("riid", "");
          if (!c.Args.Ok()) return Bad(c.Args.Error());
          // The enumerator holds the item attributes as ItemAttributes fills them at this call. On
          // failure it is dropped, and ppUnk is null.
          auto e = std::make_shared<TOpcEnumerator>(TOpcObject::TKind::EnumItemAttributes);
          const HRESULT hr = c.Group->ItemAttributes(e->Attributes);
          if (hr != S_OK) e.reset();
          return WithObject(Answer(hr), "ppUnk", HandOut(c, e));
        }};

    // ---- IOPCGroupStateMgt(2)
    t["IOPCGroupStateMgt.GetState"] = {
        TTarget::Group, [](TCall& c) {
          // Always S_OK; the float deadband is widened to double for JSON.
          const TOpcGroupState s = c.Group->GetState();
          TJsonValue r = Answer(S_OK);
          r.Set("pUpdateRate", static_cast<std::int64_t>(s.UpdateRate));
          r.Set("pActive", s.Active);
          r.Set("ppName", s.Name);
          r.Set("pTimeBias", s.TimeBias);
          r.Set("pPercentDeadband", static_cast<double>(s.PercentDeadband));
          r.Set("pLCID", static_cast<std::int64_t>(s.LCID));
          r.Set("phClientGroup", static_cast<std::int64_t>(s.hClientGroup));
          r.Set("phServerGroup", static_cast<std::int64_t>(s.hServerGroup));
          return r;
        }};
    t["IOPCGroupStateMgt.SetState"] = {
        TTarget::Group, [](TCall& c) {
          // Every field is optional; only those given and not null are set, so s carries only what
          // the client sent.
          TOPCGroup::TSetState s;
          s.UpdateRate = c.Args.OptU32("pRequestedUpdateRate");
          if (const TJsonValue* a = c.Args.Get("pActive", false); a != nullptr && !a->IsNull()) {
            // pActive is known to be present here, so Bool reads it with no default and refuses a
            // value that is neither Boolean nor integer.
            s.Active = c.Args.Bool("pActive");
          }
          if (auto bias = c.Args.OptU32("pTimeBias")) s.TimeBias = static_cast<std::int32_t>(*bias);
          if (const TJsonValue* d = c.Args.Get("pPercentDeadband", false);
              d != nullptr && !d->IsNull()) {
            if (!d->IsNumber()) c.Args.Fail("\"pPercentDeadband\" is a number");
            s.PercentDeadband = static_cast<float>(d->AsReal());
          }
          s.LCID = c.Args.OptU32("pLCID");
          s.hClientGroup = c.Args.OptU32("phClientGroup");
          if (!c.Args.Ok()) return Bad(c.Args.Error());
          std::uint32_t revised = 0;
          // revised is sent even when SetState fails.
          TJsonValue r = Answer(c.Group->SetState(s, revised));
          r.Set("pRevisedUpdateRate", static_cast<std::int64_t>(revised));
          return r;
        }};
    t["IOPCGroupStateMgt.SetName"] = {TTarget::Group, [](TCall& c) {
                                        const std::string name = c.Args.Str("szName");
                                        if (!c.Args.Ok()) return Bad(c.Args.Error());
                                        return Answer(c.Group->SetName(name));
                                      }};
    t["IOPCGroupStateMgt.CloneGroup"] = {
        TTarget::Group, [](TCall& c) {
          const std::string name = c.Args.Str("szName", "");
          // riid defaults to "IUnknown"; the clone, if any, is handed out under a new id.
          const std::string riid = c.Args.Str("riid", "IUnknown");
          if (!c.Args.Ok()) return Bad(c.Args.Error());
          std::shared_ptr<TOPCGroup> clone;
          const HRESULT hr = c.Group->CloneGroup(name, riid, clone);
          return WithObject(Answer(hr), "ppUnk", HandOut(c, clone));
        }};
    for (const char* m :
         {"IOPCGroupStateMgt2.SetKeepAlive", "IOPCGroupStateMgt2.GetKeepAlive",
          "IOPCSyncIO2.ReadMaxAge", "IOPCSyncIO2.WriteVQT", "IOPCAsyncIO3.ReadMaxAge",
          "IOPCAsyncIO3.WriteVQT", "IOPCAsyncIO3.RefreshMaxAge",
          "IOPCItemDeadbandMgt.SetItemDeadband", "IOPCItemDeadbandMgt.GetItemDeadband",
          "IOPCItemDeadbandMgt.ClearItemDeadband"}) {
      // These IOPCGroupStateMgt2, IOPCSyncIO2, IOPCAsyncIO3 and IOPCItemDeadbandMgt methods answer
      // E_FAIL on any group, reading no argument.
      t[m] = {TTarget::Group, [](TCall&) { return Answer(E_FAIL); }};
    }

    // ---- IOPCPublicGroupStateMgt
    t["IOPCPublicGroupStateMgt.GetState"] = {TTarget::Group, [](TCall& c) {
                                               TJsonValue r = Answer(S_OK);
                                               // Always S_OK, with the group's public flag.
                                               r.Set("pPublic", c.Group->IsPublic());
                                               return r;
                                             }};
    t["IOPCPublicGroupStateMgt.MoveToPublic"] = {
        TTarget::Group, [](TCall& c) { return Answer(c.Group->MoveToPublic()); }};

    // ---- IOPCSyncIO
    t["IOPCSyncIO.Read"] = {TTarget::Group, [](TCall& c) {
                              // dwSource is required; it reaches Read without a check against
                              // OPC_DS_CACHE or OPC_DS_DEVICE.
                              const std::uint32_t source = c.Args.U32("dwSource");
                              const auto h = c.Args.U32s("phServer");
                              if (!c.Args.Ok()) return Bad(c.Args.Error());
                              std::vector<OPCITEMSTATE> states;
                              std::vector<HRESULT> errors;
                              TJsonValue r = Answer(c.Group->Read(source, h, states, errors));
                              r.Set("ppItemValues", ListOf(states, ItemStateToWire));
                              r.Set("ppErrors", Errors(errors));
                              return r;
                            }};
    t["IOPCSyncIO.Write"] = {TTarget::Group, [](TCall& c) {
                               const auto h = c.Args.U32s("phServer");
                               // phServer and pItemValues are two separate arrays, each capped at
                               // kOpcMaxArray.
                               const auto values = c.Args.Variants("pItemValues");
                               if (!c.Args.Ok()) return Bad(c.Args.Error());
                               std::vector<HRESULT> errors;
                               TJsonValue r = Answer(c.Group->Write(h, values, errors));
                               r.Set("ppErrors", Errors(errors));
                               return r;
                             }};

    // ---- IOPCAsyncIO2
    t["IOPCAsyncIO2.Read"] = {TTarget::Group, [](TCall& c) {
                                const auto h = c.Args.U32s("phServer");
                                // dwTransactionID defaults to 0. pdwCancelID is the id the group
                                // assigns, which Cancel2 takes.
                                const std::uint32_t transid = c.Args.U32("dwTransactionID", 0);
                                if (!c.Args.Ok()) return Bad(c.Args.Error());
                                std::uint32_t cancel = 0;
                                std::vector<HRESULT> errors;
                                TJsonValue r =
                                    Answer(c.Group->AsyncRead(h, transid, cancel, errors));
                                r.Set("pdwCancelID", static_cast<std::int64_t>(cancel));
                                r.Set("ppErrors", Errors(errors));
                                return r;
                              }};
    t["IOPCAsyncIO2.Write"] = {
        TTarget::Group, [](TCall& c) {
          const auto h = c.Args.U32s("phServer");
          const auto values = c.Args.Variants("pItemValues");
          const std::uint32_t transid = c.Args.U32("dwTransactionID", 0);
          if (!c.Args.Ok()) return Bad(c.Args.Error());
          std::uint32_t cancel = 0;
          std::vector<HRESULT> errors;
          TJsonValue r = Answer(c.Group->AsyncWrite(h, values, transid, cancel, errors));
          r.Set("pdwCancelID", static_cast<std::int64_t>(cancel));
          r.Set("ppErrors", Errors(errors));
          return r;
        }};
    t["IOPCAsyncIO2.Refresh2"] = {TTarget::Group, [](TCall& c) {
                                    // Refresh2 takes no item list, only the source and the
                                    // transaction id.
                                    const std::uint32_t source = c.Args.U32("dwSource");
                                    const std::uint32_t transid = c.Args.U32("dwTransactionID", 0);
                                    if (!c.Args.Ok()) return Bad(c.Args.Error());
                                    std::uint32_t cancel = 0;
                                    TJsonValue r =
                                        Answer(c.Group->Refresh2(source, transid, cancel));
                                    r.Set("pdwCancelID", static_cast<std::int64_t>(cancel));
                                    return r;
                                  }};
    t["IOPCAsyncIO2.Cancel2"] = {TTarget::Group, [](TCall& c) {
                                   const std::uint32_t cancel = c.Args.U32("dwCancelID");
                                   if (!c.Args.Ok()) return Bad(c.Args.Error());
                                   // Answers Cancel2's result for the cancel id of an earlier
                                   // asynchronous call.
                                   return Answer(c.Group->Cancel2(cancel));
                                 }};
    t["IOPCAsyncIO2.SetEnable"] = {TTarget::Group, [](TCall& c) {
                                     const bool enable = c.Args.Bool("bEnable");
                                     if (!c.Args.Ok()) return Bad(c.Args.Error());
                                     // Always S_OK, whatever the flag.
                                     c.Group->SetEnable(enable);
                                     return Answer(S_OK);
                                   }};
    t["IOPCAsyncIO2.GetEnable"] = {TTarget::Group, [](TCall& c) {
                                     TJsonValue r = Answer(S_OK);
                                     r.Set("pbEnable", c.Group->GetEnable());
                                     return r;
                                   }};

    // ---- Enumerators (IEnumString, IEnumUnknown, IEnumOPCItemAttributes)
    for (const std::string prefix : {"IEnumString", "IEnumUnknown", "IEnumOPCItemAttributes"}) {
      // The three enumerator interfaces share these handlers. Call's EnumKindFits makes sure the
      // prefix matches the enumerator's kind, so IEnumString.Next on an attribute enumerator
      // answers E_NOINTERFACE.
      t[prefix + ".Next"] = {TTarget::Enum, EnumNext};
      t[prefix + ".Skip"] = {TTarget::Enum, [](TCall& c) {
                               // celt defaults to 1 and goes to Skip unchecked.
                               const std::int64_t count = c.Args.I64("celt", 1);
                               if (!c.Args.Ok()) return Bad(c.Args.Error());
                               return Answer(c.Enum->Skip(count));
                             }};
      t[prefix + ".Reset"] = {TTarget::Enum, [](TCall& c) {
                                // Always S_OK after Reset.
                                c.Enum->Reset();
                                return Answer(S_OK);
                              }};
      t[prefix + ".Clone"] = {
          TTarget::Enum,
          [](TCall& c) { return WithObject(Answer(S_OK), "ppEnum", HandOut(c, c.Enum->Clone())); }};
    }
    return t;
  }();
  return table;
}

bool EnumKindFits(const std::string& method, TOpcObject::TKind kind) {
  // The interface is the part before the first ".": "IEnumString.Next" gives "IEnumString", which
  // fits only a string enumerator. Servers and groups never fit.
  const std::string prefix = method.substr(0, method.find('.'));
  switch (kind) {
    case TOpcObject::TKind::EnumString:
      return prefix == "IEnumString";
    case TOpcObject::TKind::EnumUnknown:
      return prefix == "IEnumUnknown";
    case TOpcObject::TKind::EnumItemAttributes:
      return prefix == "IEnumOPCItemAttributes";
    default:
      return false;
  }
}

}  // namespace

// known tells the caller whether the name exists, so an unknown method can be told from a known
// one that answers E_NOTIMPL, such as BrowseAccessPaths.
TJsonValue TOpcDispatcher::Call(std::uint64_t client, const std::string& method,
                                const TJsonValue& params, bool& known) {
  const auto& table = Table();
  const auto it = table.find(method);
  known = it != table.end();
  // Unknown names are answered without taking the lock or reading parameters.
  if (!known) return Bad("no such method", E_NOTIMPL);
  try {
    // The host lock is held for the whole call, handler included, so lookups, handlers and HandOut
    // of different calls through this dispatcher never overlap.
    std::lock_guard guard(host_.Lock());
    TArgs args(params);
    // All three object pointers start null; the switch below sets at most one.
    TCall call{host_, client, args, nullptr, nullptr, nullptr};
    if (it->second.Target != TTarget::None) {
      // Every targeted method needs "object"; it is checked before the handler reads anything
      // else.
      const std::uint64_t id = args.Object();
      if (!args.Ok()) return Bad(args.Error());
      auto object = host_.Find(client, id);
      // An id that Find does not resolve for this client answers RPC_E_DISCONNECTED.
      if (!object) return Answer(RPC_E_DISCONNECTED);
      switch (it->second.Target) {
        case TTarget::Server:
          // A live object of the wrong kind answers E_NOINTERFACE, so the static casts below only
          // ever see the kind they expect.
          if (object->Kind != TOpcObject::TKind::Server) return Answer(E_NOINTERFACE);
          call.Server = std::static_pointer_cast<TDA3>(object);
          break;
        case TTarget::Group:
          if (object->Kind != TOpcObject::TKind::Group) return Answer(E_NOINTERFACE);
          call.Group = std::static_pointer_cast<TOPCGroup>(object);
          break;
        default:
          if (!EnumKindFits(method, object->Kind)) return Answer(E_NOINTERFACE);
          call.Enum = std::static_pointer_cast<TOpcEnumerator>(object);
      }
    }
    // The handler runs under the lock, and any exception it throws is caught below.
    return it->second.Run(call);
  } catch (const std::bad_alloc&) {
    return Answer(E_OUTOFMEMORY);
  } catch (const std::exception& e) {
    // Any other exception answers E_FAIL, with its what() text as detail.
    return Bad(e.what(), E_FAIL);
  }
}

// Gives the names in the map's sorted order, built once from Table.
const std::vector<std::string>& TOpcDispatcher::Methods() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& [name, method] : Table()) out.push_back(name);
    return out;
  }();
  return names;
}

// The callback's method name: the interface prefix followed by the kind's own name.
std::string CallbackMethod(const TOpcCallback& callback) {
  return std::string("IOPCDataCallback.") + callback.MethodName();
}

// object, dwCookie, dwTransid and hGroup are sent for every callback; a cancel completion stops
// there.
TJsonValue CallbackToWire(const TOpcCallback& cb) {
  TJsonValue o = TJsonValue::Object();
  // object is the group's id, so the client can tell which of its groups the callback is about.
  o.Set("object", static_cast<std::int64_t>(cb.Group));
  o.Set("dwCookie", static_cast<std::int64_t>(cb.Cookie));
  o.Set("dwTransid", static_cast<std::int64_t>(cb.dwTransid));
  o.Set("hGroup", static_cast<std::int64_t>(cb.hGroup));
  if (cb.Kind == TOpcCallback::TKind::CancelComplete) return o;
  // Write completions carry no master quality.
  if (cb.Kind != TOpcCallback::TKind::WriteComplete) {
    o.Set("hrMasterquality", static_cast<std::int64_t>(cb.hrMasterquality));
  }
  o.Set("hrMastererror", static_cast<std::int64_t>(cb.hrMastererror));
  // dwCount is the size of phClientItems.
  o.Set("dwCount", static_cast<std::int64_t>(cb.phClientItems.size()));
  o.Set("phClientItems", Numbers(cb.phClientItems));
  // Only callbacks other than write completions carry values, qualities and time stamps; a write
  // completion has just the per-item errors.
  if (cb.Kind != TOpcCallback::TKind::WriteComplete) {
    o.Set("pvValues", Values(cb.pvValues));
    o.Set("pwQualities", Numbers16(cb.pwQualities));
    o.Set("pftTimeStamps", Times(cb.pftTimeStamps));
  }
  o.Set("pErrors", Errors(cb.pErrors));
  return o;
}

}  // namespace qv
