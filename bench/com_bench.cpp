// The automation object's broadcast: a linked item's change through the
// database to N event sinks, each notification line rendered as the wire
// sends it.  The socket writes are not part of it.
#include <benchmark/benchmark.h>

#include <string>

#include "base/json_rpc.h"
#include "fakes/recording_status_sink.h"
#include "publish/com/com_server.h"

namespace {

class TRenderingChannel : public qv::IComEventChannel {
 public:
  std::size_t Bytes = 0;
  bool SendEvent(std::uint64_t, const std::string& method, const qv::TJsonValue& params) override {
    Bytes += qv::RpcNotificationLine(method, params).size();
    return true;
  }
};

void BM_LinkedChangeToSinks(benchmark::State& state) {
  qv::FakeClock clock;
  qv::TRecordingStatusSink status;
  qv::TNullComDecoder decoder;
  TRenderingChannel channel;
  qv::TComObjectTable table;
  qv::TVIDidadaDatabase db(1024, nullptr, 1024, clock, &table, qv::kComAppID);
  db.SetAutoCreate(true, "");
  qv::TComServer server({db, decoder, status, clock, channel});
  table.Attach(&server);
  for (std::int64_t i = 1; i <= state.range(0); ++i) {
    server.Call(i, "CreateObject", qv::TJsonArray{qv::kComProgID});
    server.Call(i, "Advise", qv::TJsonArray{i});
  }
  server.Call(1, "SetItemLink", qv::TJsonArray{1, "{B}", "ST01.WATERLEVEL"});
  int n = 0;
  for (auto _ : state) db.PutValue("ST01.WATERLEVEL", std::to_string(++n % 1000) + ".25");
  state.SetItemsProcessed(state.iterations());
  state.counters["bytes/change"] =
      static_cast<double>(channel.Bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LinkedChangeToSinks)->Arg(1)->Arg(50);

}  // namespace

BENCHMARK_MAIN();
