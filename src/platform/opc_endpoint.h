#pragma once
// The OPC Data Access server on the decoder's socket: registers every OPC
// method (publish/opc/opc_dispatch.h) on the JSON-RPC server, sends the
// groups' callbacks as notifications ("IOPCDataCallback.OnDataChange",
// ...) to the connection that connected the group's callback, and lets a
// closed connection give back everything it held.
//
// A callback never waits: a connection that is gone, or has more than the
// callback bound unsent, loses it (counted, not queued), so one slow client
// never holds up the pulse or the other clients.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/clock.h"
#include "platform/rpc_server.h"
#include "publish/opc/opc_dispatch.h"
#include "publish/opc/opc_server.h"

namespace qv {

class TOpcEndpoint : public ICallbackSink {
 public:
  static constexpr std::size_t kDefaultCallbackBound = std::size_t{4} << 20;

  // Registers the methods on `server`; the endpoint must outlive it or be
  // destroyed after the server stopped serving.
  TOpcEndpoint(TRpcServer& server, const IClock& clock);
  ~TOpcEndpoint() override;
  TOpcEndpoint(const TOpcEndpoint&) = delete;
  TOpcEndpoint& operator=(const TOpcEndpoint&) = delete;

  // The pulse of every server object (the main window's 200 ms timer).
  void Pulse(double now);
  // Program end: every object is disconnected from its clients.
  void Shutdown();
  void SetCallbackBound(std::size_t bytes) { bound_ = bytes; }

  TOpcHost& Host() { return *host_; }
  bool Deliver(std::uint64_t client, const TOpcCallback& callback) override;

 private:
  TRpcServer& server_;
  std::size_t bound_ = kDefaultCallbackBound;
  std::unique_ptr<TOpcHost> host_;
  std::unique_ptr<TOpcDispatcher> dispatcher_;
};

}  // namespace qv
