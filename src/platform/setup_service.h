#pragma once
// The setup server's methods on a JSON-RPC server: every call of the
// setup server seam, answered from a setup store, and its events sent as
// notifications to the connections that advised.
//
// Before a call that changed the setup is answered, every connection is
// told the new setup version ("SetupVersion"), so a client that keeps
// earlier answers by version never answers from an outdated one.
#include <cstdint>
#include <functional>
#include <string>

#include "base/clock.h"
#include "platform/rpc_server.h"
#include "setup/setup_store.h"

namespace qv {

// The setup server's own identity: the sender of the events it sends by
// itself (reload, operator commands).
inline constexpr const char* kSetupServerAppID = "{D2D4F389-2B66-4B0C-91BC-4B759D5CEBFD}";

class TSetupService : private ISetupEventSink {
 public:
  using TLog = std::function<void(const std::string&)>;

  // Registers the methods on `server`.  Neither is owned; both must
  // outlive the service.
  TSetupService(TRpcServer& server, TSetupStore& store, const IClock& clock, TLog log = {});
  ~TSetupService() override;
  TSetupService(const TSetupService&) = delete;
  TSetupService& operator=(const TSetupService&) = delete;

  // Reads the store file again.  On success every client hears the new
  // version and event 1 from the server; on failure the setup in use is
  // kept and `error` says why.
  bool Reload(std::string& error);
  // Sends an event as the server: 1 refresh, 3 shutdown, 4 reset of the
  // links, 11 user change (the user is recorded in the store first).
  // False with `error` for another id or a user change that cannot be kept.
  bool SendEvent(int dispatchId, const std::string& user, const std::string& access,
                 std::string& error);

 private:
  void SetupEvent(const TSetupEvent& event) override;
  void RegisterMethods();
  // Tells every client the version when it changed since the last time.
  void PublishVersion();

  TRpcServer& server_;
  TSetupStore& store_;
  const IClock& clock_;
  TLog log_;
  std::uint32_t cookie_ = 0;
  std::uint64_t published_ = 0;
};

// The name of the per-connection state that marks an advised connection.
inline constexpr const char* kSetupEventsState = "setup.events";

}  // namespace qv
