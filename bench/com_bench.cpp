// The automation object's broadcast: a linked item's change through the
// database to N event sinks, each notification line (or batch element)
// written as the wire sends it.  The socket writes are not part of it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "fakes/recording_status_sink.h"
#include "publish/com/com_server.h"

namespace {

class TRenderingChannel : public qv::IComEventChannel {
 public:
  std::size_t Bytes = 0;
  bool SendEvent(std::uint64_t, std::string_view line) override {
    Bytes += line.size();
    return true;
  }
  bool SendBatched(std::uint64_t, std::string_view, std::string_view element,
                   std::string_view) override {
    Bytes += element.size() + 1;
    return true;
  }
  // As in a burst: the change goes into the batch open for the sink.
  bool JoinsBatch(std::uint64_t, std::string_view) override { return true; }
};

// Args: the sinks (0: the item is linked but nobody listens, the store's
// own cost), and how they take their changes: 0 one notification each
// (Advise), 1 in batches (AdviseBatch), 2 in compact batches
// (AdviseCompact).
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
  const char* advise = state.range(1) == 2   ? "AdviseCompact"
                       : state.range(1) == 1 ? "AdviseBatch"
                                             : "Advise";
  for (std::int64_t i = 1; i <= std::max<std::int64_t>(state.range(0), 1); ++i) {
    server.Call(i, "CreateObject", qv::TJsonArray{qv::kComProgID});
    if (i <= state.range(0)) server.Call(i, advise, qv::TJsonArray{i});
  }
  server.Call(1, "SetItemLink", qv::TJsonArray{1, "{B}", "ST01.WATERLEVEL"});
  int n = 0;
  for (auto _ : state) db.PutValue("ST01.WATERLEVEL", std::to_string(++n % 1000) + ".25");
  state.SetItemsProcessed(state.iterations());
  state.counters["bytes/change"] =
      static_cast<double>(channel.Bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LinkedChangeToSinks)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({1, 2})
    ->Args({50, 0})
    ->Args({50, 2});

}  // namespace

BENCHMARK_MAIN();
