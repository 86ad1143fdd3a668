#pragma once
// The decoder's side of the setup server: starting and connecting it, the
// event sink and its reactions, Refresh Params and Reset COM.  Everything
// outside is reached through the seams below, so every step runs on fakes.
#include <cstdint>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/event_pump.h"
#include "base/status_sink.h"
#include "setup/setup_load.h"
#include "setup/setup_server.h"

namespace qv {

// Operator messages of the connection.
inline constexpr const char* kNoSetupServerMessage =
    "Error 4: An instance of the \"ROVaved.Applications\" OLE Automation class could not be "
    "created.  Is QV Setup running?";
inline constexpr const char* kRefreshFailedMessage =
    "Error 6: An error occurred while retrieving parameters from ROVaved";
inline constexpr const char* kResetComFailedMessage =
    "ERROR! Unable to restore COM links with QV Setup Server";
inline constexpr const char* kRefreshReceivedMessage = "Refresh command received";
inline constexpr const char* kShutdownReceivedMessage = "Shutdown command received";
inline constexpr const char* kWaitingForFileMessage = "Waiting to finish processing current file..";
inline constexpr const char* kRetrievingMessage = "Retrieving setup parameters from QV Setup..";

// How often and how long a started server is looked for.
inline constexpr int kServerCheckIntervalMs = 1000;
inline constexpr int kServerChecks = 11;

// Where the setup server runs and how it is reached (the platform's
// processes and sockets).
class ISetupServerHost {
 public:
  virtual ~ISetupServerHost() = default;
  // True when the server accepts connections.
  virtual bool ServerRunning() = 0;
  // Starts the server program detached; false when it cannot be started
  // (no program, the start failed).
  virtual bool StartServer() = 0;
  // Drops the connection and makes a new one; false when none can be made.
  virtual bool ConnectServer() = 0;
  virtual void DisconnectServer() = 0;
  // The server's calls; they fail while not connected.
  virtual ISetupServer& Server() = 0;
};

// The commands that need the setup server, enabled and disabled together.
class ISetupCommandsView {
 public:
  virtual ~ISetupCommandsView() = default;
  virtual void SetSetupCommandsEnabled(bool enabled) = 0;
};

// What Refresh Params and the events ask of the decode driver and the
// main window.
class ISetupRefreshTarget {
 public:
  virtual ~ISetupRefreshTarget() = default;
  // True while a raw file is being read.
  virtual bool FileBeingRead() const = 0;
  virtual void SetAutoIntervalEnabled(bool enabled) = 0;
  // The decode interval timer's interval, from the loaded decoder record.
  virtual void SetDecodeInterval(std::int64_t intervalMs) = 0;
  virtual void ClearRatingTables() = 0;
  // The process-wide records that a refresh loads.
  virtual TProcessSetup& ProcessSetup() = 0;
  // The Decode All switch shows the loaded value.
  virtual void ShowDecodeAll(bool on) = 0;
  // Arms the decode grid.
  virtual void StartSchedule() = 0;
  virtual void SetIdleHandlerInstalled(bool installed) = 0;
  // Puts the window back to its normal state (from a busy look).
  virtual void RestoreNormalWindow() = 0;
  // Shutdown (event 3): the exit needs no confirmation, then the window is
  // asked to close.
  virtual void MarkExitConfirmed() = 0;
  virtual void RequestClose() = 0;
  // User change (event 11).
  virtual void UserChanged(const std::string& senderAppId, const std::string& user,
                           const std::string& access) = 0;
  // The last step of a refresh that loaded the parameters: what reads its
  // own settings from the server (the broker publisher) reads them again.
  // A refresh that failed leaves those settings as they were.
  virtual void ParamsRefreshed() {}
};

class TSetupConnection;

// The sink of the server's events: hands each one to its connection.
class TEventSink : public ISetupEventSink {
 public:
  explicit TEventSink(TSetupConnection& owner) : owner_(owner) {}
  void SetupEvent(const TSetupEvent& event) override;

 private:
  TSetupConnection& owner_;
};

class TSetupConnection {
 public:
  // `appId` is this program's identity.  None of the references is owned.
  TSetupConnection(std::string appId, ISetupServerHost& host, ISetupCommandsView& view,
                   ISetupRefreshTarget& target, IStatusSink& status, const IClock& clock,
                   IEventPump& pump, std::string home);
  ~TSetupConnection();
  TSetupConnection(const TSetupConnection&) = delete;
  TSetupConnection& operator=(const TSetupConnection&) = delete;

  // True when the server runs; otherwise, when `startWhenMissing`, starts
  // it and looks for it once a second, at most 11 times.
  bool EnsureSetupServer(bool startWhenMissing);
  bool ConnectSetupServer();
  // Disconnects the event sink (errors ignored) and the server.
  void Disconnect();
  // Makes the event sink and advises it; false when the server refused.
  bool ConnectEventSink();
  bool SinkConnected() const { return sink_ != nullptr; }

  // Refresh Params; true when the parameters were loaded.
  bool RefreshParams();
  // Reset COM; true when the links were restored.
  bool ResetCom();
  // After the parameter dialog closed with OK: refresh, then tell the other
  // programs (this program ignores the event that names it).
  bool SetupEdited();

  // Reactions to the server's events (the sink calls this).
  void HandleEvent(const TSetupEvent& event);
  // The sender of the last event of kinds 1, 2, 4 and 11.
  const std::string& LastSender() const { return lastSender_; }
  const std::string& AppID() const { return appId_; }
  ISetupServer& Server() { return host_.Server(); }

 private:
  std::string appId_;
  ISetupServerHost& host_;
  ISetupCommandsView& view_;
  ISetupRefreshTarget& target_;
  IStatusSink& status_;
  const IClock& clock_;
  IEventPump& pump_;
  std::string home_;
  std::unique_ptr<TEventSink> sink_;
  // The sink disconnected last: kept until the next disconnection, as it
  // may be delivering the event that made us disconnect.
  std::unique_ptr<TEventSink> retired_;
  std::uint32_t cookie_ = 0;
  std::string lastSender_;
};

}  // namespace qv
