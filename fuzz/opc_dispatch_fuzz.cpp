// The OPC server's method dispatcher: every line of the input is one call
// "CLIENT METHOD PARAMS-JSON" from one of a few clients (the first byte
// picks the client; a METHOD of digits picks a method by number), or
// "CLIENT Pulse", "CLIENT Gone", "CLIENT Put KEY".  Objects, references,
// queued transactions and callbacks must stay consistent; every call
// answers an object with "hr" and nothing may crash or throw.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "items/database.h"
#include "publish/opc/opc_dispatch.h"
#include "script_lines.h"

namespace {

// Takes callbacks for clients with an even id, refuses the others; checks
// that every callback's arrays agree in length.
class THalfSink : public qv::ICallbackSink {
 public:
  bool Deliver(std::uint64_t client, const qv::TOpcCallback& cb) override {
    const std::size_t n = cb.phClientItems.size();
    if (cb.pErrors.size() != n) __builtin_trap();
    if (cb.Kind != qv::TOpcCallback::TKind::WriteComplete &&
        (cb.pvValues.size() != n || cb.pwQualities.size() != n || cb.pftTimeStamps.size() != n)) {
      __builtin_trap();
    }
    qv::WriteJson(qv::CallbackToWire(cb));
    return client % 2 == 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static qv::FakeClock clock;
  static qv::TQVDataBase* db = [] {
    auto* made = new qv::TQVDataBase(64, nullptr, 64, clock);
    made->SetTopic("DATA");
    made->SetAutoCreate(true, "");
    for (const char* key : {"ST01.TEMP", "ST01.LEVEL", "$STATUS"}) made->SetValue(key, "12.5");
    return made;
  }();
  THalfSink sink;
  qv::TOpcHost host(qv::TOpcSeams{clock, [] { return 3600; }, &sink});
  qv::TOpcDispatcher dispatcher(host);
  const auto& methods = qv::TOpcDispatcher::Methods();

  std::string_view input(reinterpret_cast<const char*>(data), size);
  int lines = 0;
  qv::fuzz::TScriptLine line;
  while (++lines < 200 && qv::fuzz::NextScriptLine(input, line)) {
    const std::uint64_t client = line.Client;
    std::string& method = line.Method;
    const std::string_view rest = line.Rest;
    if (method == "Pulse") {
      clock.Advance(200);
      host.Pulse(clock.LocalNowValue());
      continue;
    }
    if (method == "Gone") {
      host.ClientGone(client);
      continue;
    }
    if (method == "Put") {
      db->PutValue(rest, "1");
      continue;
    }
    if (!method.empty() && method.size() < 6 &&
        method.find_first_not_of("0123456789") == std::string::npos) {
      method = methods[static_cast<std::size_t>(std::stoul(method)) % methods.size()];
    }
    qv::TJsonValue params;
    qv::TJsonError error;
    qv::ParseJson(rest, params, error);
    bool known = false;
    const qv::TJsonValue answer = dispatcher.Call(client, method, params, known);
    const qv::TJsonValue* hr = answer.Find("hr");
    std::int64_t code = -1;
    if (hr == nullptr || !hr->GetInt64(code) || code < 0 || code > 0xFFFFFFFFll) __builtin_trap();
    qv::WriteJson(answer);
  }
  host.Shutdown();
  if (host.HeldCount() != 0 || host.ServerCount() != 0) __builtin_trap();
  return 0;
}
