// qvdecode: decodes raw DCP files once, from the command line, with the
// setup store file and the item database in process (no servers).
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/dialogs.h"
#include "base/event_pump.h"
#include "base/program_text.h"
#include "base/timer.h"
#include "core/decode_driver.h"
#include "core/decode_session.h"
#include "core/main_view.h"
#include "core/status_sink.h"
#include "items/database.h"
#include "platform/client_programs.h"
#include "platform/directory_listing.h"
#include "platform/mosquitto_client.h"
#include "platform/program_options.h"
#include "platform/registry_file.h"
#include "platform/runtime_dir.h"
#include "platform/setup_client.h"
#include "platform/system_clock.h"
#include "publish/mqtt/mqtt_bridge.h"
#include "setup/home_directory.h"
#include "setup/setup_store.h"

namespace {

// Runs the decoder's decode without the desktop program. The home directory is resolved first,
// then the setup source: the setup store file or, with --server, the running setup server. A
// TDecodeSession is started on that source with a console status view and an MQTT bridge. Then
// either each FILE is decoded in order through the session, or with --schedule a TDecodeDriver
// does one DecodeNow over the auto decode path list using idle timers and null views. Afterwards
// the session is finished, the bridge gets its wait, and the counters, stats and items are
// printed; the bridge pointer and the console view are detached before their objects go out of
// scope.
constexpr const char* kUsage =
    "Usage: qvdecode [OPTIONS] FILE...\n"
    "       qvdecode --schedule [OPTIONS]\n"
    "\n"
    "Decodes the raw DCP files FILE... in order, as the decoder does at every\n"
    "decode run: each file from the position its position file (FILE with the\n"
    "extension .POS) keeps, which is written again when the file is done.\n"
    "Status lines go to standard error.\n"
    "\n"
    "With --schedule, runs one decode run as the decoder's schedule does: every\n"
    "file specification of the decoder setup's auto decode path list is listed\n"
    "(\"dir/\" and \"dir/*\" mean every \"dir/*.RAW\"; names match ignoring case;\n"
    "files in name order) and its files are decoded from their positions.  Run\n"
    "it from cron to decode on a timetable without the desktop program.\n"
    "\n"
    "Options:\n"
    "  --schedule       one decode run over the auto decode path list (no FILE)\n"
    "  --clients        with --schedule: decode only while every program of the\n"
    "                   decoder setup's client list runs (default: the list is\n"
    "                   not checked); files are left for the next run otherwise\n"
    "  --home DIR       the home directory (default: the registry's \"Home\" value,\n"
    "                   else the working directory); it holds DECODEDATA.DAT\n"
    "  --setup FILE     the setup store (default: HOME/setup.json)\n"
    "  --server         ask the running setup server (rovaved, on the socket in\n"
    "                   the runtime directory) instead of reading the setup store\n"
    "  --detail LEVEL   status detail: 0 low, 1 medium (default), 2 high\n"
    "  --ignore-pos     decode every file from its start (the position file is\n"
    "                   deleted first and written again at the end)\n"
    "  --decode-all     decode every message under its SatID, storing nothing\n"
    "  --items          print every item after the run, one KEY<TAB>VALUE a line\n"
    "  --stats          print the records and messages per second at the end\n"
    "  --help           this text\n"
    "  --version        the version\n"
    "\n"
    "When the decoder setup keeps the items (SaveItems), HOME/DECODEDATA.DAT is\n"
    "loaded before and saved after the run.  A file that cannot be opened is\n"
    "reported (Error 100) and the run goes on.\n"
    "\n"
    "Exit status: 0 done, 1 the items could not be saved, 2 bad usage or a\n"
    "setup file that cannot be loaded.\n";

// A file is shown with a progress line once it has this many records.
constexpr std::uint64_t kProgressFromRecords = 5000;

// MqttWaitSeconds bounds how long the MQTT bridge may take to finish; --mqtt-wait sets it from 0
// to 3600.
struct TOptions {
  std::string Home;
  std::string Setup;
  int Detail = qv::dlMed;
  bool IgnorePos = false;
  bool DecodeAll = false;
  bool Items = false;
  bool Stats = false;
  bool Schedule = false;
  bool Clients = false;
  int MqttWaitSeconds = 10;
  bool Server = false;
  std::vector<std::string> Files;
};

// Status lines on standard error, and the progress line of a big file when
// standard error is a terminal (a status line first clears it).
class TConsole : public qv::IStatusView {
 public:
  // Progress is drawn only when standard error is a terminal, so redirected logs get status lines
  // alone.
  TConsole() : terminal_(::isatty(STDERR_FILENO) == 1) {}
  void StatusLineAdded(const std::string& line) override {
    // The open progress line is erased first so the status line does not land on the end of it.
    ClearProgress();
    std::cerr << line << '\n';
  }
  void StatusLinesTrimmed(std::size_t /*count*/) override {}
  void StatusCleared() override {}

  // Files under kProgressFromRecords records show no progress. The percentage is Position over
  // Size: 2,500,000 of 10,000,000 bytes shows 25%, and a zero size shows 100% instead of dividing
  // by zero. The sequence \r\033[K returns to the line start and clears it, so each update
  // overwrites the last.
  void ShowProgress(const qv::TFileProgress& p) {
    if (!terminal_ || p.Records < kProgressFromRecords) return;
    const double percent =
        p.Size > 0 ? 100.0 * static_cast<double>(p.Position) / static_cast<double>(p.Size) : 100.0;
    std::fprintf(stderr, "\r\033[K%s: %llu records, %.0f%%", p.Path.c_str(),
                 static_cast<unsigned long long>(p.Records), percent);
    std::fflush(stderr);
    progressOpen_ = true;
  }
  void ClearProgress() {
    if (!progressOpen_) return;
    std::cerr << "\r\033[K";
    progressOpen_ = false;
  }
  // Leaves the last progress line of a file standing.
  void EndProgress() {
    if (!progressOpen_) return;
    std::cerr << '\n';
    progressOpen_ = false;
  }

 private:
  bool terminal_;
  bool progressOpen_ = false;
};

// The event pump of a run: between records it passes the broker
// publisher's status lines to the status box.
class TRunPump : public qv::IEventPump {
 public:
  // Does nothing until main sets bridge, and nothing again once main clears it, before the bridge
  // is destroyed.
  void ProcessPendingEvents() override {
    if (bridge != nullptr) bridge->DeliverStatus();
  }
  // Never sleeps; waiting only delivers the bridge's status lines.
  void Wait(int /*ms*/) override { ProcessPendingEvents(); }
  // Status lines only: a message's item changes may stay together across it.
  bool RunsEvents() const override { return false; }
  qv::TMqttBridge* bridge = nullptr;
};

const qv::TProgramText kProgram("qvdecode", kUsage);

// Reads the command line; an error text when it cannot be understood.
std::optional<std::string> ParseOptions(int argc, char** argv, TOptions& o, bool& help) {
  bool filesOnly = false;
  qv::TArgumentReader args(argc, argv);
  while (args.Next()) {
    const std::string& arg = args.Arg();
    if (filesOnly || arg.empty() || arg[0] != '-' || arg == "-") {
      o.Files.push_back(arg);
      continue;
    }
    std::optional<std::string> problem;
    if (arg == "--") {
      filesOnly = true;
    } else if (arg == "--help" || arg == "-h") {
      help = true;
    } else if (args.Is("--home")) {
      problem = args.NonEmptyValue("--home", "a directory", o.Home);
    } else if (args.Is("--setup")) {
      problem = args.NonEmptyValue("--setup", "a file", o.Setup);
    } else if (args.Is("--detail")) {
      problem = args.DetailValue(o.Detail);
    } else if (arg == "--ignore-pos") {
      o.IgnorePos = true;
    } else if (arg == "--decode-all") {
      o.DecodeAll = true;
    } else if (arg == "--items") {
      o.Items = true;
    } else if (arg == "--stats") {
      o.Stats = true;
    } else if (arg == "--schedule") {
      o.Schedule = true;
    } else if (arg == "--clients") {
      o.Clients = true;
    } else if (args.Is("--mqtt-wait")) {
      const auto v = args.Value("--mqtt-wait");
      int seconds = -1;
      // At most five digits reach stoi, so the value always fits an int; 99999 then fails the 3600
      // limit. A missing or non-numeric value stays -1 and is refused.
      if (v && !v->empty() && v->size() <= 5 &&
          v->find_first_not_of("0123456789") == std::string::npos) {
        seconds = std::stoi(*v);
      }
      if (seconds < 0 || seconds > 3600) return "--mqtt-wait needs 0 to 3600 seconds";
      o.MqttWaitSeconds = seconds;
    } else if (arg == "--server") {
      o.Server = true;
    } else {
      return "unknown option " + arg;
    }
    if (problem) return problem;
  }
  return std::nullopt;
}

// Timers that never fire: one decode run needs no grid.
class TIdleTimer : public qv::ITimer {
 public:
  void SetInterval(int ms) override { interval_ = ms; }
  int Interval() const override { return interval_; }
  void SetEnabled(bool enabled) override { enabled_ = enabled; }
  bool Enabled() const override { return enabled_; }
  void SetOnTick(std::function<void()> /*onTick*/) override {}

 private:
  int interval_ = 1000;
  bool enabled_ = false;
};

class TIdleTimers : public qv::ITimerFactory {
 public:
  std::unique_ptr<qv::ITimer> CreateTimer() override { return std::make_unique<TIdleTimer>(); }
};

// One decode run of the driver over the setup's auto decode path list.
void RunSchedule(qv::TDecodeSession& session, qv::IStatusSink& sink, const qv::IClock& clock,
                 const TOptions& options) {
  // Without --clients the client list is emptied, so the driver has no programs to check before
  // decoding.
  if (!options.Clients) session.Setup().Decoder.ClientList.clear();
  qv::NullEventPump pump;
  TIdleTimers timers;
  qv::NullMainView view;
  qv::NullDialogs dialogs;
  qv::TNoPrivilegeChecks privileges;
  qv::TDirectoryLister lister;
  qv::TProcClientPrograms clients;
  const qv::TDecodeDriverSeams seams{session.Setup(), session.Flags(), sink,    pump,
                                     clock,           timers,          view,    dialogs,
                                     privileges,      lister,          clients, std::string()};
  // Each file the driver picks is decoded by the session's loop, the same loop whose counts
  // --stats prints.
  qv::TDecodeDriver driver(
      seams, [&session](const qv::TFileDesc& file) { return session.Loop().ProcessFile(file); });
  driver.SetIgnorePos(options.IgnorePos);
  driver.DecodeNow();
}

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  if (const std::optional<int> done = kProgram.Start(
          argc, argv, [&](bool& help) { return ParseOptions(argc, argv, options, help); }))
    return *done;
  // Option combinations are checked before any file, store or server is touched.
  if (options.Schedule && !options.Files.empty())
    return kProgram.Usage("--schedule takes no raw file");
  if (options.Clients && !options.Schedule) return kProgram.Usage("--clients needs --schedule");
  if (!options.Schedule && options.Files.empty()) return kProgram.Usage("no raw file given");

  qv::SystemClock clock;
  std::string home;
  std::string homeError;
  if (!qv::ResolveHome(options.Home, nullptr, home, homeError)) return kProgram.Fail(homeError);
  const std::string setupPath = options.Setup.empty() ? home + "setup.json" : options.Setup;

  // Checked after the home directory is resolved, so a bad --home is reported first.
  if (options.Server && !options.Setup.empty())
    return kProgram.Usage("--server and --setup exclude each other");

  std::string error;
  std::unique_ptr<qv::ISetupServer> store;
  std::unique_ptr<QCoreApplication> app;
  std::string setupName = setupPath;
  if (options.Server) {
    int qtArgc = 1;
    // Only --server creates a Qt application, for the setup client's socket.
    app = std::make_unique<QCoreApplication>(qtArgc, argv);
    auto client = std::make_unique<qv::TSetupClient>(qv::SetupServerSocket(qv::RuntimeDirectory()));
    if (!client->Connect(error)) return kProgram.Fail("no setup server: " + error);
    setupName = "the setup server on " + client->SocketPath();
    store = std::move(client);
  } else {
    store = qv::TSetupStore::Open(setupPath, clock, error);
    if (!store) return kProgram.Fail("cannot load the setup: " + error);
  }

  qv::NullDialogs dialogs;
  TConsole console;
  qv::TStatusSink sink(clock, dialogs, home);
  sink.SetDetailLevel(options.Detail);
  sink.AddView(&console);
  TRunPump pump;

  qv::TDecodeSession session(*store, sink, clock, pump, home);
  if (!session.Start(error))
    return kProgram.Fail("cannot load the setup from " + setupName + ": " + error);
  // --decode-all overrides the session's loaded DecodeAll setting for this run.
  if (options.DecodeAll) session.Setup().General.DecodeAll = true;
  session.Loop().Progress = [&console](const qv::TFileProgress& p) { console.ShowProgress(p); };
  qv::TMosquittoClient mqttClient;
  qv::TMqttBridge mqtt(session.Database(), *store, sink, mqttClient, qv::MqttDefaults("qvdecode"),
                       &qv::LocalToUtcSeconds);
  // Set once the bridge exists, so ProcessPendingEvents during decoding delivers its status lines.
  pump.bridge = &mqtt;

  // elapsed covers the decoding alone, not loading the setup or finishing the session.
  const auto started = std::chrono::steady_clock::now();
  if (options.Schedule) {
    RunSchedule(session, sink, clock, options);
  } else {
    for (const std::string& file : options.Files) {
      session.DecodeFile(file, options.IgnorePos);
      // Each file's last progress line stays on screen before the next file starts.
      console.EndProgress();
    }
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;

  int status = 0;
  // If Finish fails, the exit status becomes 1, but MQTT, stats and items are still handled.
  if (!session.Finish(error)) {
    std::cerr << "qvdecode: " << error << '\n';
    status = 1;
  }
  // The wait is given in milliseconds: the default 10 s becomes 10000 ms.
  mqtt.Finish(options.MqttWaitSeconds * 1000);
  const qv::TMqttCounters mqttCounts = mqtt.Publisher().Counters();
  // pump was declared before mqtt and outlives it, so its pointer is cleared before the bridge is
  // destroyed; the console likewise leaves the sink.
  pump.bridge = nullptr;
  sink.RemoveView(&console);
  if (mqttCounts.Enabled) {
    // The queued figure counts both waiting and in-flight messages.
    std::fprintf(stderr, "qvdecode: MQTT connected %s, queued %zu, dropped %llu, sent %llu\n",
                 mqttCounts.Connected ? "yes" : "no", mqttCounts.Queued + mqttCounts.InFlight,
                 static_cast<unsigned long long>(mqttCounts.Dropped),
                 static_cast<unsigned long long>(mqttCounts.Sent));
  }

  if (options.Stats) {
    const auto& counts = session.Loop().Counts();
    // For example, 12,000 messages in 3.0 s prints 4000 messages/s; a zero duration prints 0
    // instead of dividing.
    const double seconds = elapsed.count();
    std::fprintf(stderr,
                 "qvdecode: %llu records, %llu messages decoded in %.3f s: %.0f messages/s\n",
                 static_cast<unsigned long long>(counts.Records),
                 static_cast<unsigned long long>(counts.Messages), seconds,
                 seconds > 0 ? static_cast<double>(counts.Messages) / seconds : 0.0);
  }
  if (options.Items) {
    qv::TVIDidadaDatabase& database = session.Database();
    for (const std::string& key : database.Keys()) {
      std::string value;
      database.GetValue(key, value);
      std::cout << key << '\t' << value << '\n';
    }
  }
  return status;
}
