// The automation object's dispatcher: every line of the input is one call
// "CLIENT METHOD PARAMS-JSON" from one of a few clients ("Put" stores an
// item, "Tick" moves the clock, "Gone" ends a client); objects, sinks,
// broadcasts, item listings and times must stay consistent and no call may
// crash or throw.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.h"
#include "fakes/recording_status_sink.h"
#include "publish/com/com_server.h"
#include "script_lines.h"

namespace {

// Every event line written must read back as one JSON-RPC notification.
void CheckLine(std::string_view line) {
  qv::TJsonValue v;
  qv::TJsonError e;
  if (line.empty() || line.back() != '\n' || !qv::ParseJson(line, v, e) ||
      v.Find("method") == nullptr || v.Find("params") == nullptr) {
    std::abort();
  }
}

// Takes events from clients with an even id, refuses the others.
class THalfChannel : public qv::IComEventChannel {
 public:
  bool SendEvent(std::uint64_t client, std::string_view line) override {
    CheckLine(line);
    return client % 2 == 0;
  }
  bool SendBatched(std::uint64_t client, std::string_view head, std::string_view element,
                   std::string_view tail) override {
    std::string line(head);
    line += element;
    line += tail;
    CheckLine(line);
    return client % 2 == 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qv::FakeClock clock;
  qv::TRecordingStatusSink status;
  qv::TNullComDecoder decoder;
  THalfChannel channel;
  qv::TComObjectTable table;
  qv::TVIDidadaDatabase db(64, nullptr, 64, clock, &table, qv::kComAppID);
  db.SetAutoCreate(true, "");
  // A zone whose offset changes every few hours, so that the item times'
  // conversion meets every kind of hour.
  qv::TComServer server({db, decoder, status, clock, channel, [](std::int64_t local) {
                           return local - (local / 10800 % 2 == 0 ? 3600 : -5400);
                         }});
  table.Attach(&server);

  std::string_view input(reinterpret_cast<const char*>(data), size);
  qv::fuzz::TScriptLine line;
  while (qv::fuzz::NextScriptLine(input, line)) {
    const std::uint64_t client = line.Client;
    const std::string& method = line.Method;
    qv::TJsonValue params;
    qv::TJsonError error;
    if (!line.Rest.empty()) qv::ParseJson(line.Rest, params, error);
    if (method == "Gone") {
      server.ClientGone(client);
      continue;
    }
    if (method == "Put") {
      db.PutValue(params.AsString(), "1");
      continue;
    }
    if (method == "Tick") {
      const double ms = params.IsNumber() ? params.AsReal() : 1;
      clock.Advance(ms >= 0 && ms < 86400000.0 ? static_cast<std::int64_t>(ms) : 1);
      continue;
    }
    const qv::TComOutcome out = server.Call(client, method, params);
    if (out.Failed() && out.ErrorMessage().empty()) __builtin_trap();
  }
  server.HeartBeat();
  server.AppShutdown();
  return 0;
}
