// qvreport: the station summary and the performance report from the
// command line, with the setup store in process or, with --server, the
// running setup server.
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/dialogs.h"
#include "base/event_pump.h"
#include "base/program_text.h"
#include "base/stamp.h"
#include "platform/program_options.h"
#include "platform/registry_file.h"
#include "platform/runtime_dir.h"
#include "platform/setup_client.h"
#include "platform/system_clock.h"
#include "setup/home_directory.h"
#include "setup/setup_records.h"
#include "setup/setup_store.h"
#include "tools/performance_report.h"
#include "tools/station_summary.h"
#include "tools/xlsx/xlsx_workbook.h"

namespace {

// Exit statuses here match what main, Summary and Performance return: 1 for read, write or
// error-dialog failures, 2 for option and setup problems, 3 when Summary counts no message or the
// report ends with no data.
constexpr const char* kUsage =
    "Usage: qvreport summary FILE (--satid ID | --station NAME) [OPTIONS]\n"
    "       qvreport performance QLFILE (--channel C | --station S | --all-channels |\n"
    "                                    --all-stations) [OPTIONS]\n"
    "\n"
    "summary      counts the messages of one platform in a DCP text file: total,\n"
    "             good (no parity errors), bad and end-of-transmission marks.\n"
    "             --satid ID      the platform's 8-character SatID (any case)\n"
    "             --station NAME  the station whose SatID the setup gives\n"
    "             --list          also one line per message with its fields\n"
    "\n"
    "performance  summarises a quality log (QLyymmdd.Log) per station for the\n"
    "             chosen channels or stations and appends the report to the\n"
    "             workbook next to it (QLFILE with the extension .xlsx), with a\n"
    "             chart of the run on its Charts sheet.\n"
    "             --channel C       the lines whose channel is C (as written)\n"
    "             --station S       the lines of station S\n"
    "             --all-channels    every channel of the setup's \"Channel,*\"\n"
    "             --all-stations    every station of the setup's station list\n"
    "             --out FILE.xlsx   the workbook to append to instead\n"
    "             --csv             print the report's rows as CSV instead of\n"
    "                               writing a workbook\n"
    "\n"
    "Options:\n"
    "  --home DIR    the home directory (default: the registry's \"Home\" value,\n"
    "                else the working directory)\n"
    "  --setup FILE  the setup store (default: HOME/setup.json); needed for\n"
    "                --station of summary, --all-channels and --all-stations, and\n"
    "                read when present for the GMT offset of summary\n"
    "  --server      ask the running setup server (rovaved, on the socket in the\n"
    "                runtime directory: $QV_RUNTIME_DIR, else\n"
    "                $XDG_RUNTIME_DIR/quovelle) instead of reading a setup store\n"
    "  --help        this text\n"
    "  --version     the version\n"
    "\n"
    "Messages go to standard error; a progress line is shown on a terminal for\n"
    "files over 4 MiB.  Ctrl-C stops a performance report; the workbook is then\n"
    "left as it was.\n"
    "\n"
    "Exit status: 0 done, 1 a file could not be read or written, 2 bad usage,\n"
    "3 nothing found (summary: no message of the ID; performance: no line\n"
    "selected, Error 434).\n";

// 4u << 20 is 4 × 1,048,576 = 4,194,304 bytes. Progress draws nothing for a file smaller than
// this, so short runs leave no progress line behind.
constexpr std::uint64_t kProgressFromBytes = 4u << 20;

// Filled by ParseOptions. Command and File are the first and second positional words. An empty
// string means the option was not given, which the checks below rely on when counting choices.
struct TOptions {
  std::string Command;
  std::string File;
  std::string SatID, Station, Channel, Out, Home, Setup;
  bool AllChannels = false, AllStations = false, List = false, Csv = false, Server = false;
};

// main returns whatever exit status its Start call yields; ParseOptions is handed to it as the
// parser.
const qv::TProgramText kProgram("qvreport", kUsage);

// Message boxes as lines on standard error; the append question is
// answered OK, as the operator of the window would.
class TConsoleDialogs : public qv::NullDialogs {
 public:
  // The progress line is cleared first so the message starts on a fresh line rather than after the
  // percentage. Only Error messages are counted. Every box is answered Ok, whatever buttons were
  // asked for.
  qv::TDialogAnswer MessageBox(qv::TDialogKind kind, const std::string& text,
                               qv::TDialogButtons /*buttons*/,
                               const std::string& /*caption*/) override {
    ClearProgress();
    std::cerr << "qvreport: " << text << '\n';
    if (kind == qv::TDialogKind::Error) ++Errors;
    return qv::TDialogAnswer::Ok;
  }
  // A progress line on a terminal, cleared by the next message.
  void Progress(const std::string& what, std::uint64_t done, std::uint64_t size) {
    // Nothing is drawn when standard error is not a terminal or the file is under 4 MiB. For
    // example, 2 MiB done of 8 MiB prints "FILE: 25%".
    if (!terminal_ || size < kProgressFromBytes) return;
    // "\r" returns to the start of the line and "\033[K" erases to its end, so a shorter new
    // percentage leaves no digits of the old one.
    std::fprintf(stderr, "\r\033[K%s: %.0f%%", what.c_str(),
                 size > 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(size) : 100.0);
    std::fflush(stderr);
    // Records that a line is on screen, so ClearProgress knows it has something to erase.
    open_ = true;
  }
  void ClearProgress() {
    // With no progress line drawn, nothing is written, so ordinary output is not preceded by stray
    // control codes.
    if (!open_) return;
    std::cerr << "\r\033[K";
    open_ = false;
  }
  // Counted by MessageBox. Summary exits 1 when this is positive, and Performance uses it to avoid
  // printing the report's label a second time after an error box.
  int Errors = 0;

 private:
  // Checked once, when the dialogs object is built.
  bool terminal_ = ::isatty(STDERR_FILENO) == 1;
  bool open_ = false;
};

// Returns the problem text for a usage error, or nullopt. When help is set, nullopt is returned
// without checking the command, so "--help" works with any other words.
std::optional<std::string> ParseOptions(int argc, char** argv, TOptions& o, bool& help) {
  std::vector<std::string> positional;
  qv::TArgumentReader args(argc, argv);
  while (args.Next()) {
    const std::string& arg = args.Arg();
    // An empty argument, or one not starting with '-', is a positional word.
    if (arg.empty() || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    // Only the part before any '=' is matched, so "--satid=ID" reaches the same branch as "--satid
    // ID". The value itself is taken by NonEmptyValue below.
    const std::string name = arg.substr(0, arg.find('='));
    std::string* target = nullptr;
    if (name == "--help" || name == "-h") {
      help = true;
    } else if (name == "--satid") {
      target = &o.SatID;
    } else if (name == "--station") {
      target = &o.Station;
    } else if (name == "--channel") {
      target = &o.Channel;
    } else if (name == "--out") {
      target = &o.Out;
    } else if (name == "--home") {
      target = &o.Home;
    } else if (name == "--setup") {
      target = &o.Setup;
    } else if (name == "--all-channels") {
      o.AllChannels = true;
    } else if (name == "--all-stations") {
      o.AllStations = true;
    } else if (name == "--list") {
      o.List = true;
    } else if (name == "--csv") {
      o.Csv = true;
    } else if (name == "--server") {
      o.Server = true;
    } else {
      return "unknown option " + arg;
    }
    if (target != nullptr) {
      // Only options that carry a value set target, and any problem NonEmptyValue reports is
      // returned as the usage error.
      if (const auto problem = args.NonEmptyValue(name, "a value", *target)) return problem;
    }
  }
  if (help) return std::nullopt;
  if (o.Server && !o.Setup.empty()) return "--server and --setup exclude each other";
  if (positional.empty()) return "no command given";
  o.Command = positional[0];
  if (o.Command != "summary" && o.Command != "performance") {
    return "unknown command " + o.Command;
  }
  if (positional.size() != 2) return "give exactly one file";
  o.File = positional[1];
  if (o.Command == "summary") {
    // The two empty() results are equal when both options are missing or both are given. Both
    // cases are rejected, so exactly one of them is required.
    if (o.SatID.empty() == o.Station.empty()) return "summary needs --satid or --station";
    if (!o.Channel.empty() || o.AllChannels || o.AllStations || o.Csv || !o.Out.empty()) {
      return "summary takes --satid or --station, and --list";
    }
  } else {
    // The bools add as 0 or 1. For example, "--channel 5 --all-stations" gives 1 + 0 + 0 + 1 = 2
    // and is rejected.
    const int choices = !o.Channel.empty() + !o.Station.empty() + o.AllChannels + o.AllStations;
    if (choices != 1) {
      return "performance needs one of --channel, --station, --all-channels, --all-stations";
    }
    if (!o.SatID.empty() || o.List) return "performance does not take --satid or --list";
    if (o.Csv && !o.Out.empty()) return "--csv writes no workbook; leave out --out";
  }
  return std::nullopt;
}

// The setup: the running setup server, or the setup store loaded when
// asked for or when the default one exists.
struct TSetup {
  // Created only with --server. Declared before Store, so Store, possibly the client, is destroyed
  // before the application object.
  std::unique_ptr<QCoreApplication> App;
  std::unique_ptr<qv::ISetupServer> Store;
  qv::TGeneralSetup General;
};

// Leaves setup.Store empty and returns nullopt when the setup is not required and the default
// store does not exist; main then puts an empty in-memory store in its place. The returned text is
// a usage-level problem, and main exits 2 on it.
std::optional<std::string> LoadSetup(const TOptions& o, bool required, const qv::IClock& clock,
                                     TSetup& setup) {
  std::error_code ec;
  std::string home;
  std::string error;
  // The home directory is resolved even with --server, because the general setup's defaults below
  // are built from it.
  if (!qv::ResolveHome(o.Home, nullptr, home, error)) return error;
  if (o.Server) {
    // QCoreApplication keeps references to argc and argv, so they are static to outlive it.
    static int qtArgc = 1;
    static char name[] = "qvreport";
    static char* qtArgv[] = {name, nullptr};
    setup.App = std::make_unique<QCoreApplication>(qtArgc, qtArgv);
    auto client = std::make_unique<qv::TSetupClient>(qv::SetupServerSocket(qv::RuntimeDirectory()));
    if (!client->Connect(error)) return "no setup server: " + error;
    setup.Store = std::move(client);
  } else {
    const std::string path = o.Setup.empty() ? home + "setup.json" : o.Setup;
    // Only a missing default store is skipped. A path given with --setup is always opened, so a
    // failure to open it is reported.
    if (!required && o.Setup.empty() && !std::filesystem::exists(path, ec)) return std::nullopt;
    setup.Store = qv::TSetupStore::Open(path, clock, error);
    if (!setup.Store) return "cannot load the setup: " + error;
  }
  // Defaults come first, then a stored general record is read over them. Fields the record does
  // not set keep their default values, and the result of FromVariant is not checked here.
  setup.General = qv::DefaultGeneralSetup(qv::RecordDefaultsNow(home, clock));
  if (const auto record = setup.Store->GetGeneralSetup()) {
    qv::FromVariant(*record, setup.General);
  }
  return std::nullopt;
}

// Prints only the --list lines. ShowMessage and ShowCounters are ignored because Summary prints
// the counters itself once the file is done.
class TSummaryPrinter : public qv::IStationSummaryView {
 public:
  explicit TSummaryPrinter(bool list) : list_(list) {}
  void ShowMessage(const qv::TDcpMessage&, std::string_view) override {}
  void ShowCounters(const qv::TSummaryCounters&) override {}
  void MessageProcessed(const qv::TDcpMessage& m, std::string_view record) override {
    if (!list_) return;
    // The header is written once, before the first listed message. A run with no matching message
    // prints no header.
    if (!headerShown_) {
      std::cout << "Transmit Time\tFailure Code\tSignal Strength\tFreq Offset\tModulation\t"
                   "Data Quality\tChannel\tSpacecraft\tMessage Length\tActual Length\tParity\t"
                   "Buffer Empty\n";
      headerShown_ = true;
    }
    // A zero character prints as an empty field instead of a NUL byte in the output.
    auto ch = [](char c) { return c == 0 ? std::string() : std::string(1, c); };
    std::cout << qv::StampText(m.TransmitTime) << '\t' << ch(m.FailureCode) << '\t'
              << m.SignalStrength << '\t' << m.FreqOffset() << '\t' << m.ModulationValue() << '\t'
              << ch(m.DataQuality) << '\t' << m.Channel << '\t' << ch(m.Spacecraft) << '\t'
              << m.MessageLengthText() << '\t' << qv::DcpActualLength(record) << '\t' << m.Parity
              << '\t' << (m.BufferEmpty ? 1 : 0) << '\n';
  }

 private:
  bool list_;
  bool headerShown_ = false;
};

int Summary(const TOptions& o, qv::ISetupServer& server, const qv::TGeneralSetup& general,
            const qv::IClock& clock) {
  TConsoleDialogs dialogs;
  qv::TToolCaches caches(server, general.StationList);
  TSummaryPrinter printer(o.List);
  qv::TStationSummary summary(caches, dialogs, clock, printer, general.GMTOffset);
  summary.Progress = [&](std::uint64_t done, std::uint64_t size) {
    dialogs.Progress(o.File, done, size);
  };
  // The station's SatID comes through SelectEntry. An empty SearchID afterwards means none was
  // found, and the run exits 2 before the file is read.
  if (!o.Station.empty()) {
    summary.SelectEntry(qv::TSummaryIdSource::Stations, o.Station);
    if (summary.SearchID().empty()) return 2;
  } else if (!summary.LeaveCustomID(o.SatID)) {
    return 2;
  }
  // Error boxes shown while the file is read are counted in dialogs.Errors and checked just below.
  summary.GetResults(o.File);
  dialogs.ClearProgress();
  if (dialogs.Errors > 0) return 1;
  const qv::TSummaryCounters& c = summary.Counters();
  std::string id = summary.SearchID();
  // The cast to unsigned char keeps toupper defined for bytes above 127. Only the printed ID is
  // changed.
  for (char& ch : id) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::cout << "Satellite ID: " << id << "\nTotal Messages: " << c.TotalMessages
            << "\nGood Messages: " << c.GoodMessages << "\nBad Messages: " << c.BadMessages
            << "\nTotal EOTs: " << c.TotalEOTs << '\n';
  // A file that was read but held no message of the ID exits 3, as the usage text says.
  return c.TotalMessages == 0 ? 3 : 0;
}

// Ctrl-C asks the running report to stop.
volatile std::sig_atomic_t gInterrupted = 0;
// Only sets the flag. The stop request is made later, from ProcessPendingEvents, outside the
// signal handler.
extern "C" void OnInterrupt(int) {
  gInterrupted = 1;
}

class TInterruptPump : public qv::IEventPump {
 public:
  // Called by the report while it runs. It requests a stop once the flag is set and Report has
  // been filled in; before that it does nothing.
  void ProcessPendingEvents() override {
    if (gInterrupted != 0 && Report != nullptr) Report->RequestStop();
  }
  // There is no event loop here to wait on, so waiting returns at once.
  void Wait(int) override {}
  qv::TPerformanceReport* Report = nullptr;
};

class TReportPrinter : public qv::IPerformanceReportView {
 public:
  TReportPrinter(TConsoleDialogs& dialogs, std::string file)
      : dialogs_(dialogs), file_(std::move(file)) {}
  // Keeps only the latest label text. Performance prints it when the report ends.
  void ReportLabel(const std::string& text) override { Last = text; }
  void ReportButton(const std::string&) override {}
  void ReportProgress(std::uint64_t done, std::uint64_t size) override {
    dialogs_.Progress(file_, done, size);
  }
  std::string Last;

 private:
  TConsoleDialogs& dialogs_;
  std::string file_;
};

// Keeps the sheet a --csv run would have written.
class TCsvStore : public qv::IWorkbookStore {
 public:
  bool Exists(const std::string&) override { return false; }
  bool Load(const std::string&, qv::TSheet&, std::string&) override { return false; }
  bool Save(const std::string&, const qv::TSheet& sheet, const std::vector<qv::TChartSpec>&,
            std::string&) override {
    Sheet = sheet;
    return true;
  }
  qv::TSheet Sheet;
};

int Performance(const TOptions& o, qv::ISetupServer& server, const qv::TGeneralSetup& general) {
  TConsoleDialogs dialogs;
  qv::TToolCaches caches(server, general.StationList);
  TInterruptPump pump;
  TReportPrinter printer(dialogs, o.File);
  qv::TXlsxWorkbookStore xlsx;
  TCsvStore csv;
  // The cast gives both branches of the conditional one type, so either store binds to the same
  // reference.
  qv::IWorkbookStore& store = o.Csv ? static_cast<qv::IWorkbookStore&>(csv) : xlsx;
  qv::TPerformanceReport report(caches, dialogs, pump, store, printer);
  // Set after the report exists, since the pump needs its address to request a stop.
  pump.Report = &report;
  // An empty Out leaves the report with no override.
  report.ReportFileOverride = o.Out;
  if (o.AllChannels) {
    report.Choose(qv::TReportChoice::AllChannels);
  } else if (o.AllStations) {
    report.Choose(qv::TReportChoice::AllStations);
  } else if (!o.Channel.empty()) {
    report.Choose(qv::TReportChoice::CustomChannel);
    if (!report.LeaveCustomChannel(o.Channel)) return 2;
  } else {
    report.Choose(qv::TReportChoice::CustomStation);
    if (!report.LeaveCustomStation(o.Station)) return 2;
  }
  // The handler is installed only for the report run. Restoring SIG_DFL afterwards lets a later
  // Ctrl-C end the program as usual.
  std::signal(SIGINT, OnInterrupt);
  const qv::TReportOutcome outcome = report.CreateReport(o.File);
  std::signal(SIGINT, SIG_DFL);
  dialogs.ClearProgress();
  switch (outcome) {
    case qv::TReportOutcome::Finished:
      if (o.Csv) {
        std::cout << qv::SheetAsCsv(csv.Sheet);
      } else {
        // On success, the final label is printed to standard output as the result line.
        std::cout << printer.Last << '\n';
      }
      return 0;
    case qv::TReportOutcome::NoData:
      return 3;
    case qv::TReportOutcome::Stopped:
      std::cerr << "qvreport: " << printer.Last << '\n';
      return 1;
    // Covers every other outcome. The label is printed only when no error box was shown, so the
    // same failure is not reported twice.
    default:
      if (!printer.Last.empty() && dialogs.Errors == 0)
        std::cerr << "qvreport: " << printer.Last << '\n';
      return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  if (const std::optional<int> done = kProgram.Start(
          argc, argv, [&](bool& help) { return ParseOptions(argc, argv, options, help); }))
    return *done;
  qv::SystemClock clock;
  // Mirrors the usage text: only summary --station, --all-channels and --all-stations cannot run
  // without a setup.
  const bool needsSetup = (options.Command == "summary" && !options.Station.empty()) ||
                          options.AllChannels || options.AllStations;
  TSetup setup;
  if (const auto problem = LoadSetup(options, needsSetup, clock, setup)) {
    std::cerr << "qvreport: " << *problem << '\n';
    return 2;
  }
  // Empty only when LoadSetup skipped a missing default store.
  if (!setup.Store) {
    // No setup: a store with nothing in it, kept in memory.
    std::string error;
    // The store is built from the text "{}". If even that fails, the error is a setup failure and
    // exits 1, not a usage error.
    setup.Store = qv::TSetupStore::FromText("{}", "", "", qv::NowStamp(clock), error);
    if (!setup.Store) {
      std::cerr << "qvreport: " << error << '\n';
      return 1;
    }
  }
  qv::ISetupServer& server = *setup.Store;
  if (options.Command == "summary") return Summary(options, server, setup.General, clock);
  return Performance(options, server, setup.General);
}
