#pragma once
// A host on the item database with a fake clock and a recording callback
// sink: what every OPC test starts from.
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "items/database.h"
#include "publish/opc/opc_dispatch.h"
#include "publish/opc/opc_server.h"

namespace qv::testing {

class TRecordingSink : public ICallbackSink {
 public:
  struct TEntry {
    std::uint64_t Client;
    TOpcCallback Callback;
  };
  bool Deliver(std::uint64_t client, const TOpcCallback& callback) override {
    if (refuse) return false;
    entries.push_back({client, callback});
    return true;
  }
  std::vector<TEntry> entries;
  bool refuse = false;
};

// Local time 2024-03-03 14:05, UTC one hour behind it (bias -3600 s).
class OpcFixture {
 public:
  OpcFixture() {
    db.SetTopic("DATA");
    db.SetAutoCreate(true, "");
    db.SetValue("ST01.TEMP", "12.5");
    db.SetValue("ST01.LEVEL", "n/a");
    db.SetValue("$STATUS", "OK");
  }
  // A server object held by client 1.
  std::shared_ptr<TDA3> Server(std::uint64_t client = 1) { return host.CreateServer(client); }
  std::shared_ptr<TOPCGroup> Group(TDA3& server, std::uint32_t rate = 1000,
                                   const std::string& name = "G", std::uint64_t client = 1) {
    TDA3::TAddGroup request;
    request.Name = name;
    request.RequestedUpdateRate = rate;
    request.hClientGroup = 77;
    std::shared_ptr<TOPCGroup> group;
    std::uint32_t revised = 0;
    server.AddGroup(request, group, revised);
    if (group) host.Hold(client, group);
    return group;
  }
  // Adds items by ID (client handles 100, 101, ...); their server handles.
  std::vector<OPCHANDLE> Add(TOPCGroup& group, const std::vector<std::string>& ids,
                             std::uint16_t type = VT_EMPTY, bool active = true) {
    std::vector<OPCITEMDEF> defs;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      OPCITEMDEF d;
      d.szItemID = ids[i];
      d.hClient = static_cast<OPCHANDLE>(100 + i);
      d.vtRequestedDataType = type;
      d.bActive = active;
      defs.push_back(d);
    }
    std::vector<OPCITEMRESULT> results;
    std::vector<HRESULT> errors;
    group.AddItems(defs, results, errors);
    std::vector<OPCHANDLE> handles;
    for (const auto& r : results) handles.push_back(r.hServer);
    return handles;
  }
  // Moves the clock on and pulses, `steps` times 200 ms.
  void Pulse(int steps = 1) {
    for (int i = 0; i < steps; ++i) {
      clock.Advance(kOpcPulseMs);
      host.Pulse(clock.LocalNowValue());
    }
  }
  std::vector<TOpcCallback> Callbacks(TOpcCallback::TKind kind) const {
    std::vector<TOpcCallback> out;
    for (const auto& e : sink.entries) {
      if (e.Callback.Kind == kind) out.push_back(e.Callback);
    }
    return out;
  }

  FakeClock clock{{2024, 3, 3, 14, 5, 0, 0}};
  TQVDataBase db{1024, nullptr, 1024, clock};
  TRecordingSink sink;
  TOpcHost host{TOpcSeams{clock, [] { return -3600; }, &sink}};
};

}  // namespace qv::testing
