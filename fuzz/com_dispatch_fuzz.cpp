// The automation object's dispatcher: every line of the input is one call
// "CLIENT METHOD PARAMS-JSON" from one of a few clients ("Put" stores an
// item, "Tick" moves the clock, "Gone" ends a client, "Flush" writes out
// the batches as a turn of the event loop does); objects, sinks,
// broadcasts, item listings and times must stay consistent and no call may
// crash or throw.  Every event line must read back as a notification, the
// compact batches as changes whose items are known, and each client's
// event numbers must rise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/json.h"
#include "fakes/compact_changes.h"
#include "fakes/recording_status_sink.h"
#include "publish/com/com_server.h"
#include "script_lines.h"

namespace {

// Takes events from clients with an even id, refuses the others; joins
// batch elements as the transport does.
class THalfChannel : public qv::fakes::TJoiningChannel {
 public:
  bool SendEvent(std::uint64_t client, std::string_view line) override {
    return client % 2 == 0 && TJoiningChannel::SendEvent(client, line);
  }
  bool SendBatched(std::uint64_t client, std::string_view head, std::string_view element,
                   std::string_view tail) override {
    return client % 2 == 0 && TJoiningChannel::SendBatched(client, head, element, tail);
  }
};

// Every line must be one notification; a compact batch must read back with
// its sink's earlier batches; the numbers of a client's events rise (a
// client that has gone starts afresh: the script may use its id again).
class TLineChecker {
 public:
  void Check(std::map<std::uint64_t, std::vector<std::string>>& lines) {
    for (const auto& [client, list] : lines) {
      for (const std::string& line : list) CheckLine(client, line);
    }
    lines.clear();
  }
  void Forget(std::uint64_t client) {
    last_.erase(client);
    std::erase_if(readers_, [&](const auto& r) { return std::get<0>(r.first) == client; });
  }

 private:
  void CheckLine(std::uint64_t client, const std::string& line) {
    qv::TJsonValue v;
    qv::TJsonError e;
    if (line.empty() || line.back() != '\n' || !qv::ParseJson(line, v, e)) std::abort();
    const qv::TJsonValue* method = v.Find("method");
    const qv::TJsonValue* params = v.Find("params");
    if (method == nullptr || !method->IsString() || params == nullptr) std::abort();
    const qv::TJsonValue* changes = params->Find("Changes");
    if (method->AsString() == qv::kCompactChangesEvent) {
      std::int64_t object = 0;
      std::int64_t cookie = 0;
      if (changes == nullptr || !params->Find("object")->GetInt64(object) ||
          !params->Find("cookie")->GetInt64(cookie)) {
        std::abort();
      }
      std::vector<qv::TJsonValue> read;
      std::string error;
      if (!readers_[{client, object, cookie}].Read(*changes, read, error)) std::abort();
      for (const auto& change : read) Rises(client, change.Find("Seq"));
    } else if (method->AsString() == qv::kItemChangesEvent) {
      if (changes == nullptr || !changes->IsArray()) std::abort();
      for (const auto& change : changes->Items()) Rises(client, change.Find("Seq"));
    } else {
      Rises(client, params->Find("Seq"));
    }
  }
  void Rises(std::uint64_t client, const qv::TJsonValue* seq) {
    std::int64_t n = 0;
    std::int64_t& last = last_[client];
    if (seq == nullptr || !seq->GetInt64(n) || n <= last) std::abort();
    last = n;
  }
  // Per sink: client, object and cookie.
  std::map<std::tuple<std::uint64_t, std::int64_t, std::int64_t>, qv::fakes::TCompactReader>
      readers_;
  std::map<std::uint64_t, std::int64_t> last_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qv::FakeClock clock;
  qv::TRecordingStatusSink status;
  qv::TNullComDecoder decoder;
  THalfChannel channel;
  TLineChecker checker;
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
    if (method == "Flush") {
      channel.Flush();
      continue;
    }
    if (method == "Gone") {
      server.ClientGone(client);
      channel.Flush();
      checker.Check(channel.Lines);
      checker.Forget(client);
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
  channel.Flush();
  checker.Check(channel.Lines);
  return 0;
}
