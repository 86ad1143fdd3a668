// qvctl: the operators' client of the family's servers.  Each area of the
// system is a subcommand with its own commands (`qvctl setup get KEY`).
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <csignal>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "base/variant.h"
#include "base/version.h"
#include "commands.h"
#include "platform/runtime_dir.h"
#include "platform/setup_client.h"
#include "platform/setup_service.h"

namespace {

// The start of the help text; UsageText puts the com, mqtt and opc usage lines and then kUsageTail
// after it.
constexpr const char* kUsageHead =
    "Usage: qvctl [--runtime-dir DIR] AREA COMMAND [ARGS]\n"
    "\n"
    "Talks to the running servers of the family over their sockets in the runtime\n"
    "directory (default: $QV_RUNTIME_DIR, else $XDG_RUNTIME_DIR/quovelle, else\n"
    "/tmp/quovelle-UID).\n"
    "\n"
    "Areas and commands:\n"
    "  setup get KEY          prints the setup parameter KEY (\"ERROR\": none),\n"
    "                         for example \"SATID,1A2B3C4D\" or \"Station:RIVER1,SiteType\"\n"
    "  setup set KEY VALUE    writes the setup parameter KEY\n"
    "  setup announce [APPID] tells every program that the setup changed (event 1;\n"
    "                         the sender is APPID, default the setup server's own)\n"
    "  setup watch            prints the setup server's events as they come, one a\n"
    "                         line (DISPATCH-ID<TAB>ARGUMENTS), until interrupted\n"
    "  params show|set        the decoder's own setup parameters, edited as the\n"
    "                         parameter dialog edits them (qvctl params --help)\n"
    "  channels list|add|update|delete\n"
    "                         the receiver channels and their message formats\n"
    "  dde request ITEM       prints an item of the decoder's DDE server\n"
    "  dde poke ITEM VALUE    writes VALUE into the item\n"
    "  dde watch ITEM...      holds hot links and prints each value with a time stamp;\n"
    "                         dde takes --topic TOPIC (default DATA)\n";
// The options and exit statuses, placed last in the help text.
constexpr const char* kUsageTail =
    "\n"
    "Options:\n"
    "  --runtime-dir DIR      the runtime directory\n"
    "  --help                 this text (also: qvctl AREA --help)\n"
    "  --version              the version\n"
    "\n"
    "Exit status: 0 done, 1 the server is missing or the call failed, 2 bad usage.\n";

// The whole text: the setup area's commands, the other areas', the options.
std::string UsageText() {
  // Order: the head, then com, mqtt and opc lines, then the tail; params, channels and dde are
  // described in the head itself.
  return std::string(kUsageHead) + kComUsage + qvctl::kMqttUsage + kOpcUsage + kUsageTail;
}

}  // namespace

// The usage error shared by setup, params, channels, dde and mqtt: the problem and the whole help
// text go to standard error, and the answer is 2.
int qvctl::Usage(const std::string& problem) {
  std::cerr << "qvctl: " << problem << "\n\n" << UsageText();
  return 2;
}

namespace {

using qvctl::Usage;

// Writes the failure to standard error and answers 1.
int Failed(const std::string& what) {
  std::cerr << "qvctl: " << what << '\n';
  return 1;
}

// Prints the events of the setup server, one a line.
class TEventPrinter : public qv::ISetupEventSink {
 public:
  // One line per event: the dispatch id, then each argument as display text after a tab; std::endl
  // flushes, so a reader on a pipe sees each event as it arrives.
  void SetupEvent(const qv::TSetupEvent& event) override {
    std::string line = std::to_string(event.DispatchId);
    for (const qv::Variant& a : event.Args) {
      line += '\t';
      line += qv::VariantDisplayText(a);
    }
    std::cout << line << std::endl;
  }
};

int Setup(const std::string& runtime, const std::vector<std::string>& args) {
  // A bare "setup" is a usage error (2), while "setup --help" prints the whole help to standard
  // output and answers 0.
  if (args.empty() || args[0] == "--help") {
    if (args.empty()) return Usage("setup needs a command: get, set, announce or watch");
    std::cout << UsageText();
    return 0;
  }
  const std::string& command = args[0];
  const std::map<std::string, std::pair<std::size_t, std::size_t>> arity = {
      {"get", {1, 1}}, {"set", {2, 2}}, {"announce", {0, 1}}, {"watch", {0, 0}}};
  const auto it = arity.find(command);
  if (it == arity.end()) return Usage("unknown setup command " + command);
  // Counts the words after the command, so "setup set KEY VALUE" gives 2 and must fall between
  // that command's bounds.
  const std::size_t given = args.size() - 1;
  if (given < it->second.first || given > it->second.second) {
    return Usage("wrong number of arguments for setup " + command);
  }

  qv::TSetupClient client(qv::SetupServerSocket(runtime));
  client.SetKeepAnswers(false);
  std::string error;
  if (!client.Connect(error)) return Failed("no setup server is running (" + error + ")");

  if (command == "get") {
    // An empty result means the get failed, and LastError says why.
    const auto value = client.GetParameter(args[1]);
    if (!value) return Failed(client.LastError());
    std::cout << *value << '\n';
    return 0;
  }
  if (command == "set") {
    if (!client.SetParameter(args[1], args[2])) return Failed(client.LastError());
    return 0;
  }
  if (command == "announce") {
    // Without APPID the announcement is sent in the setup server's own AppID.
    const std::string appId = given == 1 ? args[1] : qv::kSetupServerAppID;
    if (!client.AnnounceSetupChange(appId)) return Failed(client.LastError());
    return 0;
  }
  // watch
  TEventPrinter printer;
  // Advise answering 0 counts as failure; printer lives on Setup's stack until exec returns, so
  // the pointer given to Advise stays valid while events are printed.
  if (client.Advise(&printer) == 0) return Failed(client.LastError());
  client.Rpc().OnDisconnected = [] {
    std::cerr << "qvctl: the setup server has gone\n";
    QCoreApplication::exit(1);
  };
  // Interruption is the normal end of watch: status 0 at once through _Exit.
  std::signal(SIGINT, [](int) { std::_Exit(0); });
  std::signal(SIGTERM, [](int) { std::_Exit(0); });
  return QCoreApplication::exec();
}

}  // namespace

// Only options in front of the area are read here; words after the area, options included, go to
// that area's function.
int main(int argc, char** argv) {
  // "--version" is answered before any other argument is looked at.
  if (qv::PrintVersionIfAsked(argc, argv, "qvctl", std::cout)) return 0;
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string runtime;
  // Stops at the first word that does not start with "--", which is taken as the area.
  while (!args.empty() && args[0].rfind("--", 0) == 0) {
    if (args[0] == "--help") {
      std::cout << UsageText();
      return 0;
    }
    // "--runtime-dir" without a value fails this test and the "--runtime-dir=" test below, so it
    // is reported as an unknown option.
    if (args[0] == "--runtime-dir" && args.size() > 1) {
      runtime = args[1];
      args.erase(args.begin(), args.begin() + 2);
    } else if (args[0].rfind("--runtime-dir=", 0) == 0) {
      // substr(14) drops the fourteen characters of "--runtime-dir=".
      runtime = args[0].substr(14);
      args.erase(args.begin());
    } else {
      return Usage("unknown option " + args[0]);
    }
  }
  // With no option given, the default directory is used.
  if (runtime.empty()) runtime = qv::RuntimeDirectory();
  if (args.empty()) return Usage("no area given");
  // Qt sees only the program name, not qvctl's arguments; qtArgc is a named variable because
  // QCoreApplication keeps a reference to argc for its lifetime.
  int qtArgc = 1;
  // Created before dispatch, because the watch commands run QCoreApplication::exec and their
  // handlers call QCoreApplication::exit.
  QCoreApplication app(qtArgc, argv);
  const std::string area = args[0];
  args.erase(args.begin());
  if (area == "setup") return Setup(runtime, args);
  if (area == "params") return qvctl::Params(runtime, args);
  if (area == "channels") return qvctl::Channels(runtime, args);
  if (area == "dde") return qvctl::Dde(runtime, args);
  if (area == "com") return ComCommand(runtime, args);
  if (area == "mqtt") return qvctl::Mqtt(runtime, args);
  if (area == "opc") return OpcCommand(runtime, args);
  // Any other area name is a usage error.
  return Usage("unknown area " + area);
}
