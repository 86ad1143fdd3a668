// The OPC server's pulse under load: 50 server objects (one per client),
// each with a group of 100 items at 200 ms; between two pulses the decoder
// writes 200 items (1,000 changes a second).  Every data change is
// rendered as its notification line.  Also one pulse with nothing changed,
// the cost of the polls alone.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/json_rpc.h"
#include "items/database.h"
#include "publish/opc/opc_dispatch.h"

namespace {

class TRenderingSink : public qv::ICallbackSink {
 public:
  std::size_t Bytes = 0;
  std::size_t Items = 0;
  bool Deliver(std::uint64_t, const qv::TOpcCallback& cb) override {
    Bytes += qv::RpcNotificationLine(qv::CallbackMethod(cb), qv::CallbackToWire(cb)).size();
    Items += cb.phClientItems.size();
    return true;
  }
};

struct TLoad {
  static constexpr int kGroups = 50;
  static constexpr int kItems = 100;
  TLoad() {
    db.SetTopic("DATA");
    db.SetAutoCreate(true, "");
    for (int i = 0; i < kGroups * kItems; ++i) {
      keys.push_back("ST" + std::to_string(i / 10) + ".S" + std::to_string(i % 10));
      db.SetValue(keys.back(), "0");
    }
    for (int g = 0; g < kGroups; ++g) {
      auto server = host.CreateServer(static_cast<std::uint64_t>(g + 1));
      qv::TDA3::TAddGroup request;
      request.Name = "G";
      request.RequestedUpdateRate = 200;
      std::shared_ptr<qv::TOPCGroup> group;
      std::uint32_t revised = 0;
      server->AddGroup(request, group, revised);
      host.Hold(static_cast<std::uint64_t>(g + 1), group);
      std::vector<qv::OPCITEMDEF> defs;
      for (int i = 0; i < kItems; ++i) {
        qv::OPCITEMDEF d;
        d.szItemID = "DATA." + keys[static_cast<std::size_t>(g * kItems + i)];
        d.hClient = static_cast<qv::OPCHANDLE>(i);
        defs.push_back(d);
      }
      std::vector<qv::OPCITEMRESULT> results;
      std::vector<qv::HRESULT> errors;
      group->AddItems(defs, results, errors);
      group->Advise(static_cast<std::uint64_t>(g + 1));
    }
    Pulse();  // the first poll reports everything
  }
  void Pulse() {
    clock.Advance(qv::kOpcPulseMs);
    host.Pulse(clock.LocalNowValue());
  }
  qv::FakeClock clock;
  qv::TQVDataBase db{8192, nullptr, 1024, clock};
  TRenderingSink sink;
  qv::TOpcHost host{qv::TOpcSeams{clock, [] { return 0; }, &sink}};
  std::vector<std::string> keys;
};

void BM_PulseWith200Changes(benchmark::State& state) {
  TLoad load;
  std::size_t next = 0;
  int value = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 200; ++i) {
      load.db.PutValue(load.keys[next], std::to_string(++value));
      next = (next + 37) % load.keys.size();
    }
    state.ResumeTiming();
    load.Pulse();
  }
  state.counters["items_per_pulse"] =
      benchmark::Counter(static_cast<double>(load.sink.Items), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PulseWith200Changes)->Unit(benchmark::kMicrosecond);

void BM_PulseNothingChanged(benchmark::State& state) {
  TLoad load;
  for (auto _ : state) load.Pulse();
}
BENCHMARK(BM_PulseNothingChanged)->Unit(benchmark::kMicrosecond);

}  // namespace
