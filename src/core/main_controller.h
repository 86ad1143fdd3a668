#pragma once
// The decoder program's controller: what the main window does from its
// creation to its close, without the window.  It owns the status sink, the
// decode session (parameters, item database, decoder, file loop), the
// decode driver, the user object, the setup-server connection and the
// heartbeat and pulse timers, and runs the creation sequence, the idle
// handler, the close request and the close.  The desktop window and the
// headless service are views over it; the tests drive it on fakes.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/client_programs.h"
#include "base/clock.h"
#include "base/dialogs.h"
#include "base/directory_lister.h"
#include "base/event_pump.h"
#include "base/main_thread.h"
#include "base/registry.h"
#include "base/timer.h"
#include "core/action_privileges.h"
#include "core/decode_driver.h"
#include "core/decode_session.h"
#include "core/main_view.h"
#include "core/setup_connection.h"
#include "core/status_sink.h"
#include "users/user_session.h"

namespace qv {

class IProgressWindow;

inline constexpr char kApplicationCaption[] = "QV EUMETSAT Decode";
inline constexpr char kShuttingDownCaption[] = "*** Shutting Down QV Decode ... Please Wait ***";
inline constexpr char kUnableToRunText[] = "Error 3: Unable to run ";
inline constexpr int kHeartBeatIntervalMs = 60000;
inline constexpr int kPulseIntervalMs = 200;
// The wait after the automation clients were told of the shutdown.
inline constexpr int kShutdownAnnounceWaitMs = 500;
// The help file's name in the home directory.
inline constexpr char kHelpFileName[] = "VIDidada.chm";

// Starting the run list's programs.
class IProcesses {
 public:
  virtual ~IProcesses() = default;
  // Starts `commandLine` detached, without waiting; false when it cannot
  // be started.
  virtual bool StartDetached(const std::string& commandLine) = 0;
};

// What the main window shows and does beyond the decode driver's view and
// the log-in state.
class IApplicationView : public IMainView, public IUserView {
 public:
  // The hidden Debug menu and its Tracing item.
  virtual void SetDebugMenuVisible(bool visible) = 0;
  // The window starts minimised; the error paths restore it to normal.
  virtual void ShowMinimized() = 0;
  virtual void RestoreNormal() = 0;
  // Restores a hidden or minimised window and brings it to the front (a
  // second start of the program).
  virtual void Activate() = 0;
  // Asks the window to close: the window runs CloseQuery and, when it
  // allows the close, ends the program (which then runs Close).
  virtual void CloseWindow() = 0;
};

// What the later publication endpoints plug in (each may stay empty).
struct TMainHooks {
  // Registers the DDE topics at creation.
  std::function<void()> RegisterDdeTopics;
  // Tells the automation clients that the program shuts down (errors are
  // the hook's own).
  std::function<void(const std::string& appId)> AnnounceShutdown;
  // Stops the DDE manager at close.
  std::function<void()> StopDde;
  // The heartbeat to the automation clients, every 60 s.
  std::function<void(const std::string& appId)> HeartBeat;
  // The OPC server objects' pulse, every 200 ms, with the local date-time
  // value.
  std::function<void(double now)> Pulse;
  // Closes the tool windows that are open.
  std::function<void()> CloseToolWindows;
};

struct TMainControllerSeams {
  const IClock& Clock;
  ITimerFactory& Timers;
  IEventPump& Pump;
  IDialogs& Dialogs;
  IApplicationView& View;
  IRegistry& Registry;
  ILoginDialog& LoginDialog;
  IExitConfirmDialog& ExitDialog;
  ISetupServerHost& Host;
  IProcesses& Processes;
  IDirectoryLister& Directories;
  IClientPrograms& Clients;
  // The home directory (ending in "/").
  std::string Home;
  // The headless service: the schedule's runs have the service's rights.
  bool Headless = false;
};

// Asks the window to close, as the user would (the exit is confirmed first).
class TWindowCloseRequester : public ICloseRequester {
 public:
  explicit TWindowCloseRequester(IApplicationView& view) : view_(view) {}
  void RequestClose() override { view_.CloseWindow(); }

 private:
  IApplicationView& view_;
};

class TMainController : private ISetupCommandsView, private ISetupRefreshTarget {
 public:
  explicit TMainController(const TMainControllerSeams& seams, TMainHooks hooks = {});
  ~TMainController() override;
  TMainController(const TMainController&) = delete;
  TMainController& operator=(const TMainController&) = delete;

  // The creation sequence; `arguments` are the program's arguments without
  // its name (the first one "DEBUG", in any letter case, shows the Debug
  // menu).
  void Create(const std::vector<std::string>& arguments);

  // The idle handler: the platform calls it when the main loop has nothing
  // to do (never from inside a long loop's event processing).
  void OnIdle();

  // The close request: true when the program may close.  Refused while the
  // exit is not confirmed and while a raw file is read (that file stops at
  // its next record).
  bool CloseQuery();
  // After an allowed close request: frees what the window owns.
  void Close();
  bool Closed() const { return closed_; }

  // A close that needs no question (a signal, the setup server's shutdown
  // command, the end of a --once run): asks the window to close now and,
  // when a raw file is being read, again as soon as the loop is idle.
  void RequestConfirmedClose();

  // The window's commands that are not the driver's own.
  void RefreshParamsExecute();
  // "Edit &Setup Parameters": after the privilege check, `show` runs the
  // parameter dialog modally and answers true when it closed with OK; the
  // parameters are then fetched again and the change is announced.
  void EditSetupParametersExecute(const std::function<bool()>& show);
  // "&Interactive Decoding": after the privilege checks, automatic decoding
  // is paused while `show` runs the tool modally, and resumed afterwards.
  void InteractiveDecodingExecute(const std::function<void()>& show);
  void ResetComExecute() { connection_->ResetCom(); }
  void LoginExecute() { user_->LoginActionExecute(); }
  void ExitExecute() { seams_.View.CloseWindow(); }
  // Runs before every action of the main window.
  void BeforeAction() { user_->BeforeAction(); }

  // Adds a listener called after every refresh that loaded the parameters
  // (the Refresh Params command, a refresh event of another program, a
  // setup change, the automation object's ResetParams, SIGHUP), in the
  // order added; a part that reads its own settings from the setup server
  // reads them again there.
  void AddRefreshListener(std::function<void()> listener);

  // One decode run as the schedule starts it.
  void ScheduledDecode() { driver_->ScheduledRun(); }

  // The parts, for the window and the endpoints.
  TStatusSink& Status() { return sink_; }
  TDecodeSession& Session() { return session_; }
  TDecodeDriver& Driver() { return *driver_; }
  TUserSession& User() { return *user_; }
  TSetupConnection& Connection() { return *connection_; }
  const std::string& Home() const { return seams_.Home; }
  // The seams, for the tool windows.
  IEventPump& Pump() { return seams_.Pump; }
  IDialogs& Dialogs() { return seams_.Dialogs; }
  const IClock& Clock() const { return seams_.Clock; }
  const std::string& HelpFile() const { return helpFile_; }
  bool IdleHandlerInstalled() const { return idleInstalled_; }
  bool SetupCommandsEnabled() const { return setupCommandsEnabled_; }
  // The items were saved at the last allowed close (true when not kept).
  bool ItemsSaved() const { return itemsSaved_; }
  const std::string& SaveError() const { return saveError_; }
  ITimer& HeartBeatTimer() { return *heartBeat_; }
  ITimer& PulseTimer() { return *pulse_; }
  void SetProgressWindow(IProgressWindow* progress) { progress_ = progress; }

 private:
  // ISetupCommandsView
  void SetSetupCommandsEnabled(bool enabled) override;
  // ISetupRefreshTarget
  bool FileBeingRead() const override;
  void SetAutoIntervalEnabled(bool enabled) override;
  void SetDecodeInterval(std::int64_t intervalMs) override;
  void ClearRatingTables() override;
  TProcessSetup& ProcessSetup() override { return session_.Setup(); }
  void ShowDecodeAll(bool on) override;
  void StartSchedule() override { driver_->StartSchedule(); }
  void SetIdleHandlerInstalled(bool installed) override { idleInstalled_ = installed; }
  void RestoreNormalWindow() override { seams_.View.RestoreNormal(); }
  void MarkExitConfirmed() override { user_->SetExitConfirmed(true); }
  void RequestClose() override { RequestConfirmedClose(); }
  void UserChanged(const std::string& senderAppId, const std::string& user,
                   const std::string& access) override;
  void ParamsRefreshed() override;

  void StartRunList();
  void HeartBeatTick();
  void PulseTick();
  void SetCaption(const std::string& caption);

  TMainControllerSeams seams_;
  TMainHooks hooks_;
  // Abort in the "Memory Problem" box asks the window to close.
  TWindowCloseRequester windowCloser_;
  TStatusSink sink_;
  TDecodeSession session_;
  std::unique_ptr<TUserSession> user_;
  std::unique_ptr<TUserPrivileges> privileges_;
  std::unique_ptr<TDecodeDriver> driver_;
  std::unique_ptr<TSetupConnection> connection_;
  std::unique_ptr<ITimer> heartBeat_;
  std::unique_ptr<ITimer> pulse_;
  std::vector<std::function<void()>> refreshListeners_;
  IProgressWindow* progress_ = nullptr;
  std::string helpFile_;
  std::string caption_;
  bool idleInstalled_ = false;
  bool setupCommandsEnabled_ = true;
  bool closeWhenIdle_ = false;
  bool closed_ = false;
  bool itemsSaved_ = true;
  std::string saveError_;
};

}  // namespace qv
