// vididada: the decoder.  Starts (or finds) the setup server, loads the
// parameters, decodes raw files on the decode grid and keeps the real-time
// item database; serves the decoder's endpoint on its socket.  Runs with
// its main window, or as the headless service (--headless).
#include <signal.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#ifdef QV_WITH_GUI
#include <QtWidgets/QApplication>

#include "gui/main_window.h"
#include "gui/progress_window.h"
#include "gui/qt_dialogs.h"
#endif
#include "base/program_text.h"
#include "core/console_status_view.h"
#include "core/headless_dialogs.h"
#include "core/main_controller.h"
#include "core/startup_items.h"
#include "items/database.h"
#include "items/item_files.h"
#include "platform/client_programs.h"
#include "platform/com_endpoint.h"
#include "platform/dde_endpoint.h"
#include "platform/directory_listing.h"
#include "platform/main_thread_poster.h"
#include "platform/mosquitto_client.h"
#include "platform/mqtt_endpoint.h"
#include "platform/opc_endpoint.h"
#include "platform/program_options.h"
#include "platform/qt_event_loop.h"
#include "platform/registry_file.h"
#include "platform/rpc_client.h"
#include "platform/rpc_server.h"
#include "platform/runtime_dir.h"
#include "platform/setup_host.h"
#include "platform/signal_watcher.h"
#include "platform/system_clock.h"
#include "platform/web_server.h"
#include "publish/com/com_decoder.h"
#include "publish/dde/dde_server.h"
#include "publish/mqtt/mqtt_bridge.h"
#include "publish/opc/opc_registration.h"
#include "setup/home_directory.h"

namespace {

// Starts the decoder. Two one-shot modes, printing the saved items and writing or deleting the OPC
// registry entries, end before any server or lock is involved. Otherwise the runtime directory's
// instance lock either admits this process or sends it to hand over to the running decoder. The
// program picks windowed or headless implementations of the view, dialogs and progress, builds
// TMainController from them with hooks into the DDE, COM and OPC layers, and listens on the
// decoder socket. Publishers, MQTT and the web page are attached after Create. After the event
// loop, teardown runs in a fixed order, and exit status is 1 when the items were not saved.
constexpr const char* kUsage =
    "Usage: vididada [--headless] [OPTIONS] [DEBUG]\n"
    "\n"
    "The decoder: finds or starts the setup server (rovaved), loads the\n"
    "parameters, decodes the raw files of the decoder setup's auto decode path\n"
    "list on the decode grid and keeps the real-time item database, which it\n"
    "saves at the end and loads at the next start when the decoder setup keeps\n"
    "the items.  One decoder runs per runtime directory: a second start asks the\n"
    "first one to show itself and ends.\n"
    "\n"
    "Options:\n"
    "  --headless        run without windows, as a service: status lines go to\n"
    "                    standard error; a question nobody can answer takes its\n"
    "                    safe default and is logged; the schedule decodes with\n"
    "                    the service's own rights (commands from clients keep\n"
    "                    their privilege tests)\n"
    "  --once            with --headless: start, one decode run over the auto\n"
    "                    decode path list, save the items and end\n"
    "  --home DIR        the home directory (default: the registry's \"Home\"\n"
    "                    value, else the working directory)\n"
    "  --setup FILE      the setup store rovaved is started on when it is not\n"
    "                    running (default: rovaved's own)\n"
    "  --runtime-dir DIR the runtime directory (default: $QV_RUNTIME_DIR, else\n"
    "                    $XDG_RUNTIME_DIR/quovelle, else /tmp/quovelle-<uid>)\n"
    "  --detail LEVEL    status detail: 0 low, 1 medium (default), 2 high\n"
    "  --print-items     print the items saved in HOME/DECODEDATA.DAT, one\n"
    "                    KEY<TAB>VALUE a line, and end (no server is asked)\n"
    "  --regserver       write the OPC server's entries (\"Orvane.ROREdiviz.DA\",\n"
    "                    its class and the OPC DA 2.0 category) into the\n"
    "                    registry file, and end\n"
    "  --unregserver     delete those entries again, and end\n"
    "  --help            this text\n"
    "  --version         the program's version\n"
    "  DEBUG             (any letter case) shows the Debug menu\n"
    "\n"
    "Signals: TERM and INT close the decoder (a file being read stops at its\n"
    "next record and keeps its position; the items are saved); HUP refreshes\n"
    "the parameters from the setup server.\n"
    "\n"
    "Exit status: 0 done (also for a second start), 1 the items could not be\n"
    "saved, 2 bad usage or the decoder cannot start.\n";

// The name of the single-instance lock file in the runtime directory.
constexpr const char* kInstanceLockName = "ROREdivizrMutex.lock";
// Set below as the Qt application's version string.
constexpr const char* kApplicationTitle = "QV EUMETSAT Decode";
// How often the main loop looks whether it is idle.
constexpr int kIdleCheckMs = 100;

// Arguments collects the words that are not options, which are handed to controller.Create. Detail
// starts at the medium level.
struct TOptions {
  bool Headless = false;
  bool Once = false;
  bool PrintItems = false;
  bool RegServer = false;
  bool UnregServer = false;
  std::string Home;
  std::string Setup;
  std::string Runtime;
  int Detail = qv::dlMed;
  std::vector<std::string> Arguments;  // DEBUG
};

const qv::TProgramText kProgram("vididada", kUsage);

// Flags may come in any order. Options that take a value go through TArgumentReader, and the first
// problem found is returned. The --once/--headless pairing is checked later in main, not here.
std::optional<std::string> ParseOptions(int argc, char** argv, TOptions& o, bool& help) {
  qv::TArgumentReader args(argc, argv);
  while (args.Next()) {
    const std::string& arg = args.Arg();
    std::optional<std::string> problem;
    if (arg == "--help" || arg == "-h") {
      help = true;
    } else if (arg == "--headless") {
      o.Headless = true;
    } else if (arg == "--once") {
      o.Once = true;
    } else if (arg == "--print-items") {
      o.PrintItems = true;
    } else if (arg == "--regserver") {
      o.RegServer = true;
    } else if (arg == "--unregserver") {
      o.UnregServer = true;
    } else if (args.Is("--home")) {
      problem = args.NonEmptyValue("--home", "a directory", o.Home);
    } else if (args.Is("--setup")) {
      problem = args.NonEmptyValue("--setup", "a file", o.Setup);
    } else if (args.Is("--runtime-dir")) {
      problem = args.NonEmptyValue("--runtime-dir", "a directory", o.Runtime);
    } else if (args.Is("--detail")) {
      problem = args.DetailValue(o.Detail);
    } else if (!arg.empty() && arg[0] == '-') {
      return "unknown option " + arg;
    } else {
      o.Arguments.push_back(arg);
    }
    if (problem) return problem;
  }
  return std::nullopt;
}

// The main window of the service: nothing to show; a close request runs
// from the event loop and, when allowed, ends the loop.
class THeadlessView : public qv::IApplicationView {
 public:
  // The log is used only to record Activate requests, which have no window to act on.
  explicit THeadlessView(qv::THeadlessLog log) : log_(std::move(log)) {}
  // Must be set before a close request can end the loop; with no controller, a posted close does
  // nothing.
  void SetController(qv::TMainController* controller) { controller_ = controller; }

  void SetCaption(const std::string& /*caption*/) override {}
  void SetNextDecodeLabel(const std::string& /*text*/) override {}
  void SetCurrentFile(const std::string& /*path*/) override {}
  void SetSwitch(qv::TMainSwitch /*which*/, bool /*on*/) override {}
  void SetCommandEnabled(qv::TMainCommand /*command*/, bool /*enabled*/) override {}
  void SetUserStatus(const std::string& /*text*/) override {}
  void SetLoginCaption(const std::string& /*caption*/) override {}
  void SetLoginEnabled(bool /*enabled*/) override {}
  void SetDebugMenuVisible(bool /*visible*/) override {}
  void ShowMinimized() override {}
  void RestoreNormal() override {}
  void Activate() override { log_("Activate received: the service has no window to show"); }
  // Repeated requests before the timer fires collapse into one, and the flag is cleared when it
  // runs so later requests work again. If CloseQuery refuses, the loop simply continues. Otherwise
  // the loop ends with 0 when the items were saved and 1 when not.
  void CloseWindow() override {
    if (closePosted_) return;
    closePosted_ = true;
    QTimer::singleShot(0, [this] {
      closePosted_ = false;
      // Testing Closed() keeps an already closed controller from being closed a second time.
      if (controller_ != nullptr && !controller_->Closed() && controller_->CloseQuery()) {
        QCoreApplication::exit(controller_->ItemsSaved() ? 0 : 1);
      }
    });
  }

 private:
  qv::THeadlessLog log_;
  qv::TMainController* controller_ = nullptr;
  bool closePosted_ = false;
};

// Prints the items of the saved item files; 1 when there are none.
int PrintSavedItems(const std::string& home) {
  // The saved-item file is home with kItemDatabaseFile appended. Only failing to open it returns
  // 1.
  const std::string settingsFile = home + qv::kItemDatabaseFile;
  std::ifstream settingsIn(settingsFile, std::ios::binary);
  if (!settingsIn) {
    std::cerr << "vididada: no saved items in " << settingsFile << '\n';
    return 1;
  }
  const std::string settings{std::istreambuf_iterator<char>(settingsIn),
                             std::istreambuf_iterator<char>()};
  // The companion items file is optional. When it cannot be opened, nullptr is passed and the
  // items are read from the settings alone.
  std::ifstream itemsIn(qv::ItemFileName(settingsFile), std::ios::binary);
  const std::string items{std::istreambuf_iterator<char>(itemsIn),
                          std::istreambuf_iterator<char>()};
  for (const qv::TStoredItem& item : qv::ReadStoredItems(settings, itemsIn ? &items : nullptr)) {
    // Template items are skipped; each other item prints as KEY, a tab, then VALUE.
    if (!item.IsTemplate) std::cout << item.Key << '\t' << item.Value << '\n';
  }
  return 0;
}

// ---- The decoder's endpoint --------------------------------------------
// Every publication area registers its methods on the decoder's socket
// here, in one place.
void RegisterEndpoints(qv::TRpcServer& server, qv::TMainController& /*controller*/,
                       qv::IApplicationView& view) {
  // A second start of the program: restore and raise the window.
  server.Register("Activate", [&view](qv::TRpcConnection&, const qv::TJsonValue&) {
    // The windowed view restores and raises itself, while THeadlessView only logs the request.
    view.Activate();
    return qv::TRpcOutcome::Ok(true);
  });
}

// What the publication areas work on; they are registered once the item
// database exists (after the creation sequence).
struct TPublishers {
  // The fields refer to objects owned by main. RegisterPublishers fills the unique_ptrs through
  // them, so the created servers live in main's scope after the call returns.
  qv::TDDEMLManager& Dde;
  std::unique_ptr<qv::TDecoderDdeServer>& DdeServer;
  qv::TComEndpoint& Com;
  std::unique_ptr<qv::TDriverComDecoder>& ComDecoder;
};

// The DDE server is made over the item database and attached to the manager, which is initialized
// here unless a hook already did it. If the COM endpoint cannot be registered, only a status
// message records it, and the decoder runs without the automation object.
void RegisterPublishers(qv::TRpcServer& server, qv::TMainController& controller,
                        const qv::IClock& clock, const std::string& runtime, TPublishers p) {
  qv::TVIDidadaDatabase& database = controller.Session().Database();
  p.DdeServer = std::make_unique<qv::TDecoderDdeServer>(p.Dde, database, controller.Status());
  p.DdeServer->Attach(p.Dde);
  if (!p.Dde.Initialized()) p.Dde.Initialize();
  qv::RegisterDdeEndpoint(server, p.Dde);

  p.ComDecoder = std::make_unique<qv::TDriverComDecoder>(
      controller.Driver(), [&controller] { controller.RefreshParamsExecute(); });
  std::string error;
  if (!qv::RegisterComEndpoint(server, p.Com, {database, *p.ComDecoder, controller.Status(), clock},
                               runtime, error)) {
    controller.Status().AddStatusMessage("The automation object is not offered: " + error);
  }
}

// A second start: asks the first one to show itself.
int HandOver(const std::string& runtime) {
  // Returns 0 whether or not the first decoder answers, so a second start always ends with status
  // 0.
  qv::TRpcClient client;
  std::string error;
  if (client.Connect(qv::DecoderSocket(runtime), 2000, error)) {
    client.Call("Activate", qv::TJsonValue(), 2000);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  if (const std::optional<int> done = kProgram.Start(
          argc, argv, [&](bool& help) { return ParseOptions(argc, argv, options, help); }))
    return *done;
  // --once is allowed only as a service run.
  if (options.Once && !options.Headless) return kProgram.Usage("--once needs --headless");
  const bool printOnly = options.PrintItems || options.RegServer || options.UnregServer;
#ifndef QV_WITH_GUI
  // A build without widgets runs only as a service or in one of the one-shot modes.
  if (!options.Headless && !printOnly) {
    return kProgram.Fail("this build has no window; run the decoder with --headless");
  }
#endif

  // The registry is loaded first because the OPC entries, home resolution and the controller all
  // use it.
  qv::TRegistryFile registry(qv::RegistryFilePath());
  registry.Load();  // an unreadable registry leaves the defaults
  if (options.RegServer || options.UnregServer) {
    std::string why;
    std::error_code ec;
    // The OPC entries are written with the program's absolute path; on error the path is left as
    // std::filesystem returns it.
    const std::string program = std::filesystem::absolute(argv[0], ec).string();
    const bool done = options.RegServer ? qv::RegisterOpcServer(registry, program, why)
                                        : qv::UnregisterOpcServer(registry, why);
    if (!done) return kProgram.Fail(why);
    return 0;
  }
  std::string home;
  std::string homeError;
  if (!qv::ResolveHome(options.Home, &registry, home, homeError)) return kProgram.Fail(homeError);

  // Printing needs only home: no runtime directory, lock or server is involved.
  if (printOnly) return PrintSavedItems(home);

  const std::string runtime = options.Runtime.empty() ? qv::RuntimeDirectory() : options.Runtime;
  std::string error;
  if (!qv::PrepareRuntimeDirectory(runtime, error)) return kProgram.Fail(error);
  qv::TInstanceLock lock;
  long holder = 0;
  int qtArgc = 1;
  // A positive holder means another decoder recorded its process id, so this start hands over. Any
  // other lock failure ends the program.
  if (!lock.Acquire(runtime + "/" + kInstanceLockName, holder, error)) {
    // Held by another decoder (it wrote its process id): hand over.
    if (holder <= 0) return kProgram.Fail(error);
    QCoreApplication app(qtArgc, argv);
    return HandOver(runtime);
  }
  std::unique_ptr<QCoreApplication> app;
#ifdef QV_WITH_GUI
  if (!options.Headless) {
    // Windows need a QApplication; a service run, or a build without widgets, uses
    // QCoreApplication. With qtArgc 1, Qt sees only argv[0].
    app = std::make_unique<QApplication>(qtArgc, argv);
  }
#endif
  if (!app) app = std::make_unique<QCoreApplication>(qtArgc, argv);
  QCoreApplication::setApplicationName("vididada");
  QCoreApplication::setApplicationVersion(kApplicationTitle);

  qv::TMainController* controllerPtr = nullptr;
  // Lines logged before the controller exists go to stderr. Once controllerPtr is set just after
  // construction, they become the controller's status messages.
  const qv::THeadlessLog log = [&controllerPtr](const std::string& line) {
    if (controllerPtr != nullptr) {
      controllerPtr->Status().AddStatusMessage(line);
    } else {
      std::cerr << "vididada: " << line << '\n';
    }
  };
  qv::SystemClock clock;
  qv::TQtEventPump pump;
  qv::TQtTimerFactory timers;
  qv::THeadlessDialogs headlessDialogs(log);
  qv::THeadlessLoginDialog headlessLogin(log);
  qv::THeadlessExitDialog headlessExit(log);
  THeadlessView headlessView(log);
  // The headless implementations are the default. A windowed build replaces them unless --headless
  // is given, but headlessView still receives the controller either way.
  qv::IDialogs* dialogs = &headlessDialogs;
  qv::ILoginDialog* loginDialog = &headlessLogin;
  qv::IExitConfirmDialog* exitDialog = &headlessExit;
  qv::IApplicationView* view = &headlessView;
#ifdef QV_WITH_GUI
  std::unique_ptr<qv::TMainWindow> window;
  qv::TQtDialogs windowDialogs;
  qv::TQtLoginDialog windowLogin;
  qv::TQtExitDialog windowExit;
  if (!options.Headless) {
    window = std::make_unique<qv::TMainWindow>();
    windowDialogs.SetParent(window.get());
    dialogs = &windowDialogs;
    loginDialog = &windowLogin;
    exitDialog = &windowExit;
    view = window.get();
  }
#endif
  // The DDE layer outlives the item database and the decoder's socket.
  qv::TDDEMLManager ddeManager(clock);
  qv::ConfigureDecoderDdeManager(ddeManager);
  std::unique_ptr<qv::TDecoderDdeServer> ddeServer;
  std::unique_ptr<qv::TDriverComDecoder> comDecoder;
  qv::TComEndpoint* comEndpoint = nullptr;  // made once the socket listens
  qv::TQtMainThreadPoster mainThread;
  qv::TMainHooks hooks;
  // The controller calls these hooks. The COM hooks test comEndpoint because it stays null until
  // the socket listens and is nulled again during teardown.
  hooks.RegisterDdeTopics = [&ddeManager] {
    if (!ddeManager.Initialized()) ddeManager.Initialize();
  };
  hooks.AnnounceShutdown = [&comEndpoint](const std::string& /*appId*/) {
    if (comEndpoint != nullptr) comEndpoint->AppShutdown();
  };
  hooks.StopDde = [&ddeManager] {
    if (ddeManager.Initialized()) ddeManager.CloseAllConversations();
  };
  hooks.HeartBeat = [&comEndpoint](const std::string& /*appId*/) {
    if (comEndpoint != nullptr && comEndpoint->Server() != nullptr) {
      comEndpoint->Server()->HeartBeat();
    }
  };
  // An empty options.Setup lets rovaved start with its own store.
  qv::TSetupServerHost host(runtime, qv::TSetupServerHost::DefaultPrograms(home), options.Setup);
  qv::TQtProcesses processes;
  qv::TDirectoryLister lister;
  qv::TProcClientPrograms clients;
  // The seams take the view and dialogs by reference, so the headless or window choice must
  // already be made here.
  const qv::TMainControllerSeams seams{
      clock,       timers, pump,      *dialogs, *view,   registry, *loginDialog,
      *exitDialog, host,   processes, lister,   clients, home,     options.Headless};
  // The OPC server objects' pulse (the main window's 200 ms timer) reaches
  // the OPC endpoint once the socket serves it.
  std::function<void(double)> opcPulse;
  // opcPulse stays empty until the OPC endpoint exists, and it is cleared before opc.Shutdown, so
  // the hook never reaches a shut-down endpoint.
  hooks.Pulse = [&opcPulse](double now) {
    if (opcPulse) opcPulse(now);
  };
  qv::TMainController controller(seams, hooks);
  controllerPtr = &controller;
  headlessView.SetController(&controller);
  // The save at close shows its steps: in the window's caption and a bar,
  // or as log lines in the service.
  qv::THeadlessProgress headlessProgress(log, "Saving the items");
  // The headless progress is installed first; a window build replaces it with the window's
  // progress bar.
  controller.SetProgressWindow(&headlessProgress);
#ifdef QV_WITH_GUI
  std::unique_ptr<qv::TQtProgressWindow> windowProgress;
  if (window) {
    windowProgress = std::make_unique<qv::TQtProgressWindow>(window.get());
    controller.SetProgressWindow(windowProgress.get());
  }
#endif
  qv::TConsoleStatusView console;
  // Status lines reach the console only in a service run. The view is removed again on both ways
  // out: a failed listen and the normal end.
  if (options.Headless) controller.Status().AddView(&console);
#ifdef QV_WITH_GUI
  if (window) window->SetController(&controller);
#endif

  qv::TRpcServer server([&log](const std::string& line) { log(line); });
  // Nothing is decoded yet if listening fails; the console view is detached before the early
  // return.
  if (!server.Listen(qv::DecoderSocket(runtime), error)) {
    controller.Status().RemoveView(&console);
    return kProgram.Fail("cannot serve " + qv::DecoderSocket(runtime) + ": " + error);
  }
  RegisterEndpoints(server, controller, *view);
  qv::TComEndpoint com(server);
  comEndpoint = &com;
  qv::TDatabaseSeams databaseSeams;
  databaseSeams.MainThread = &mainThread;
  // The DDE manager and COM endpoint are handed to the session before Create, together with the
  // main-thread poster in the database seams.
  controller.Session().SetPublishers(&ddeManager, &com, databaseSeams);
  // The Debug menu's log switch turns the DDE manager's file logging on or off.
  controller.Status().SetDebugLogSwitch([&ddeManager](bool on, const std::string& logFile) {
    ddeManager.SetDebugState(on ? qv::TDDEMLDebugState::dbFile : qv::TDDEMLDebugState::dbNone,
                             logFile);
  });
  // The broker publisher is made once the parameters are loaded; until then
  // (and without a broker) its state says it is off.
  qv::TMosquittoClient mqttClient;
  std::unique_ptr<qv::TMqttBridge> mqtt;
  // While mqtt is null, the endpoint reports a default TMqttState, meaning the broker publisher is
  // off.
  qv::RegisterMqttEndpoint(server,
                           [&mqtt] { return mqtt ? mqtt->Publisher().State() : qv::TMqttState{}; });
  // The OPC Data Access server: its methods on the socket, its pulse.
  qv::TOpcEndpoint opc(server, clock);
  opcPulse = [&opc](double now) { opc.Pulse(now); };

  // RegisterPublishers needs the database that Create makes, so it must follow; the detail level
  // is applied afterwards as well.
  controller.Create(options.Arguments);
  RegisterPublishers(server, controller, clock, runtime, {ddeManager, ddeServer, com, comDecoder});
  controller.Status().SetDetailLevel(options.Detail);

  // Without a created decoder, mqtt and web stay null and no refresh listeners are added for them.
  if (controller.Session().DecoderCreated()) {
    mqtt = std::make_unique<qv::TMqttBridge>(controller.Session().Database(), host.Server(),
                                             controller.Status(), mqttClient,
                                             qv::MqttDefaults("vididada"), &qv::LocalToUtcSeconds);
    // This lambda uses mqtt without testing it, so teardown clears the hook before mqtt is reset.
    pump.SetBeforeEvents([&mqtt] { mqtt->DeliverStatus(); });
    // Changed "MQTT,..." settings take effect at every refresh.
    controller.AddRefreshListener([&mqtt] {
      if (mqtt) mqtt->RefreshParams();
    });
  }
  // The web page, when the decoder setup asks for it.
  std::unique_ptr<qv::TDecoderWebPage> web;
  if (controller.Session().DecoderCreated()) {
    web = qv::AttachWebServer(controller, host.Server(), registry, clock);
    // Changed "Web,..." settings take effect at every refresh.
    controller.AddRefreshListener([&web] {
      if (web) web->RefreshParams();
    });
  }

  // HUP refreshes the parameters in place; TERM and INT go through the confirmed close like a
  // user's request.
  qv::TSignalWatcher signalWatcher({SIGTERM, SIGINT, SIGHUP}, [&controller](int sig) {
    if (sig == SIGHUP) {
      controller.RefreshParamsExecute();
    } else {
      controller.RequestConfirmedClose();
    }
  });
  // A change of the system clock is passed on to the controller's driver.
  qv::TTimeChangeNotifier timeChange([&controller] { controller.Driver().SystemTimeChanged(); });

  // The idle handler runs only from the main loop itself, never from the
  // events a long loop lets run.
  QTimer idle;
  QObject::connect(&idle, &QTimer::timeout, [&] {
    // A nonzero depth means events are being pumped from inside a longer operation, such as a
    // decode run, so the idle tick waits for the main loop.
    if (pump.Depth() != 0) return;
    if (mqtt) mqtt->DeliverStatus();
    controller.OnIdle();
  });
  idle.start(kIdleCheckMs);

#ifdef QV_WITH_GUI
  if (window) window->show();
#endif
  // A zero-delay shot runs once the loop has started: one scheduled decode, then a confirmed close
  // that saves the items.
  if (options.Once) {
    QTimer::singleShot(0, [&controller] {
      controller.ScheduledDecode();
      controller.RequestConfirmedClose();
    });
  }

  const int status = QCoreApplication::exec();
#ifdef QV_WITH_GUI
  if (window) window->hide();
#endif
  idle.stop();
  // Teardown order: the web page, then MQTT finishing with its hook cleared, then the controller.
  // After that come the OPC endpoint, then the socket, then the DDE layer, and comEndpoint is
  // nulled before com goes out of scope.
  web.reset();
  if (mqtt) {
    // MQTT is given 2000 to finish before the hook is cleared and the bridge destroyed.
    mqtt->Finish(2000);
    pump.SetBeforeEvents({});
    mqtt.reset();
  }
  // The controller is closed before the OPC objects and the socket go away; ItemsSaved is read
  // only afterwards.
  controller.Close();
  opcPulse = nullptr;
  opc.Shutdown();  // every OPC object is disconnected from its clients
  server.Close();
  // What is left of the conversations ends while the database still lives.
  ddeManager.Uninitialize();
  comEndpoint = nullptr;
  controller.Status().RemoveView(&console);
#ifdef QV_WITH_GUI
  if (window) window->DetachController();
#endif
  // Unsaved items override the loop's status and give 1, with the save error printed.
  if (!controller.ItemsSaved()) {
    std::cerr << "vididada: " << controller.SaveError() << '\n';
    return 1;
  }
  return status;
}
