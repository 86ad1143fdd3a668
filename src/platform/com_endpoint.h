#pragma once
// The automation object on the decoder's endpoint: registers the object
// calls and members of TComServer on the JSON-RPC server, sends the events
// as notifications, drops the objects and sinks of a connection that goes,
// runs the heartbeat timer and offers the class only in the first running
// instance (a lock file in the runtime directory).
//
// The endpoint is also the database's running-object table.  The database
// may raise an item change on another thread than the endpoint's: the
// broadcast is then posted to the endpoint's thread, in order.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/status_sink.h"
#include "items/database.h"
#include "items/object_table.h"
#include "platform/local_zone.h"
#include "platform/rpc_server.h"
#include "platform/runtime_dir.h"
#include "publish/com/com_server.h"

class QObject;
class QTimer;

namespace qv {

// What the object server works on.
struct TComParts {
  TVIDidadaDatabase& Database;
  IComDecoder& Decoder;
  IStatusSink& Status;
  const IClock& Clock;
  // Local time to UTC for the item times (LocalToUtcSeconds: this
  // machine's zone rules).
  TLocalToUtc LocalToUtc = LocalToUtcSeconds;
};

class TComEndpoint : public IObjectTable, public IComEventChannel {
 public:
  // A client with more than this unsent is skipped by the events (it is
  // dropped only at the server's own, larger bound).
  static constexpr std::size_t kDefaultEventBound = std::size_t{1} << 20;
  // The same for the changes to a sink that asked for batches: such a
  // client (the OPC UA gateway) reads on a thread of its own and wants
  // every change of a burst, which may pass 1 MiB while it waits for a
  // processor.
  static constexpr std::size_t kDefaultBatchEventBound = std::size_t{16} << 20;
  // How long the events of a connection with a compact sink (AdviseCompact)
  // may wait before they are written: a burst of changes then leaves in a
  // few large writes, not one per turn of the event loop, which would cost
  // the decoder a system call and a wake-up of the reader each.
  static constexpr int kCompactPostDelayMs = 10;

  explicit TComEndpoint(TRpcServer& server);
  ~TComEndpoint() override;
  TComEndpoint(const TComEndpoint&) = delete;
  TComEndpoint& operator=(const TComEndpoint&) = delete;

  // Offers the class: takes the class lock in `runtimeDir`, makes the object
  // server and registers its calls.  False when another instance offers it
  // (or the lock file cannot be opened: `error` says so); then nothing is
  // registered and ActiveAutomationObject stays nullptr.
  bool Offer(const TComParts& parts, const std::string& runtimeDir, std::string& error);
  bool Offered() const { return com_ != nullptr; }
  TComServer* Server() { return com_.get(); }

  // Starts the heartbeat timer (OnHeartBeat every `ms`).
  void StartHeartBeat(int ms = kHeartBeatMs);
  void StopHeartBeat();
  // The close: OnAppShutdown with the program's AppID on the active object.
  void AppShutdown();
  void SetEventBound(std::size_t bytes) { eventBound_ = bytes; }
  void SetBatchEventBound(std::size_t bytes) { batchEventBound_ = bytes; }

  IAutomationObject* ActiveAutomationObject() override;
  bool SendEvent(std::uint64_t client, std::string_view line) override;
  bool SendBatched(std::uint64_t client, std::string_view head, std::string_view element,
                   std::string_view tail) override;
  bool JoinsBatch(std::uint64_t client, std::string_view head) override;

 private:
  class TPosted;
  // The connection that takes an event now, or nullptr (gone, closing, or
  // more than the event bound unsent).
  TRpcConnection* Taker(std::uint64_t client, std::size_t bound);
  TRpcServer& server_;
  std::unique_ptr<QObject> context_;
  QTimer* heartBeat_ = nullptr;  // owned through context_
  TInstanceLock classLock_;
  std::unique_ptr<TComServer> com_;
  std::unique_ptr<TPosted> posted_;
  std::size_t eventBound_ = kDefaultEventBound;
  std::size_t batchEventBound_ = kDefaultBatchEventBound;
};

// Registers the automation object on `server` through `endpoint` (see
// TComEndpoint::Offer).
bool RegisterComEndpoint(TRpcServer& server, TComEndpoint& endpoint, const TComParts& parts,
                         const std::string& runtimeDir, std::string& error);

}  // namespace qv
