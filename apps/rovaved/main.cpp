// rovaved: the setup server.  Serves the setup store to the family's
// programs over the wire and sends them its events; with a command, asks a
// running server to send an event.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "base/program_text.h"
#include "base/registry.h"
#include "platform/program_options.h"
#include "platform/registry_file.h"
#include "platform/rpc_client.h"
#include "platform/rpc_server.h"
#include "platform/runtime_dir.h"
#include "platform/setup_service.h"
#include "platform/signal_watcher.h"
#include "platform/system_clock.h"
#include "setup/home_directory.h"
#include "setup/setup_store.h"
#include "users/encrypt.h"

namespace {

// Runs either as the setup server or as a client that asks a running server to send one event.
// Options are parsed through kProgram.Start, and the runtime directory gives the socket path. A
// command connects to that socket and calls SendEvent. Serving prepares the runtime directory,
// takes the instance lock and loads the store. It then optionally goes to the background, where
// Detach and Report share a pipe so the starting process exits only once the child listens or has
// failed. A Qt event loop then runs the RPC server and setup service until a signal ends it.
constexpr const char* kUsage =
    "Usage: rovaved [OPTIONS]              serve the setup store\n"
    "       rovaved [OPTIONS] COMMAND      ask the running server to send an event\n"
    "\n"
    "The setup server: answers the family's programs (the decoder, qvctl) from\n"
    "the setup store over the socket rovaved.sock in the runtime directory, and\n"
    "sends its events to the programs that advised.  One server runs per runtime\n"
    "directory.  Without --foreground it goes to the background once it listens\n"
    "and logs to rovaved.log in the runtime directory.\n"
    "\n"
    "Commands (to the running server; each event names the server as sender):\n"
    "  refresh          event 1: the programs load their parameters again\n"
    "  shutdown         event 3: the programs close\n"
    "  reset-com        event 4: the programs connect again\n"
    "  user NAME        event 11: NAME is the logged-in user; asks for the access\n"
    "                   code on standard input, and records the user\n"
    "\n"
    "Options:\n"
    "  --store FILE        the setup store (default: HOME/setup.json, HOME as the\n"
    "                      registry's \"Home\" value says, else the working directory)\n"
    "  --runtime-dir DIR   the runtime directory (default: $QV_RUNTIME_DIR, else\n"
    "                      $XDG_RUNTIME_DIR/quovelle, else /tmp/quovelle-UID)\n"
    "  --foreground        stay in the foreground and log to standard error\n"
    "  --help              this text\n"
    "  --version           the version\n"
    "\n"
    "Signals: SIGHUP reads the store again and sends event 1 (a store that no\n"
    "longer loads is refused and the setup in use kept); SIGTERM and SIGINT end\n"
    "the server and remove its socket.\n"
    "\n"
    "Exit status: 0 done, 1 the server or the command failed, 2 bad usage or a\n"
    "store that cannot be loaded.\n";

// Command holds the command word and its arguments; when it is empty, the program serves.
struct TOptions {
  std::string Store;
  std::string RuntimeDir;
  bool Foreground = false;
  std::vector<std::string> Command;
};

const qv::TProgramText kProgram("rovaved", kUsage);

// Returns a problem text, or nullopt when the arguments are acceptable. Help is only flagged, so
// Start decides what to print. Commands are checked after all arguments are read: "user" needs
// exactly one name, so "user" alone gives "user needs one NAME", and "refresh x" gives "refresh
// takes no argument".
std::optional<std::string> ParseOptions(int argc, char** argv, TOptions& o, bool& help) {
  qv::TArgumentReader args(argc, argv);
  while (args.Next()) {
    const std::string& arg = args.Arg();
    std::optional<std::string> problem;
    if (arg == "--help" || arg == "-h") {
      help = true;
    } else if (args.Is("--store")) {
      problem = args.NonEmptyValue("--store", "a file", o.Store);
    } else if (args.Is("--runtime-dir")) {
      problem = args.NonEmptyValue("--runtime-dir", "a directory", o.RuntimeDir);
    } else if (arg == "--foreground") {
      o.Foreground = true;
    } else if (!arg.empty() && arg[0] == '-') {
      return "unknown option " + arg;
    } else {
      o.Command.push_back(arg);
    }
    if (problem) return problem;
  }
  if (o.Command.empty()) return std::nullopt;
  const std::string& c = o.Command[0];
  if (c == "user") {
    if (o.Command.size() != 2) return "user needs one NAME";
  } else if (c == "refresh" || c == "shutdown" || c == "reset-com") {
    if (o.Command.size() != 1) return c + " takes no argument";
  } else {
    return "unknown command " + c;
  }
  return std::nullopt;
}

// Every line carries a local time stamp and is flushed at once. After Detach, stderr is the log
// file, so the lines reach it immediately.
void Log(const std::string& text) {
  const std::time_t now = std::time(nullptr);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
  std::fprintf(stderr, "%s rovaved: %s\n", stamp, text.c_str());
  std::fflush(stderr);
}

// Reads a line from standard input, without echo when it is a terminal.
std::string ReadSecret(const std::string& prompt) {
  // Echo is turned off only on a terminal; piped input is read as it comes, without a prompt.
  const bool terminal = ::isatty(STDIN_FILENO) == 1;
  termios old{};
  if (terminal) {
    std::cerr << prompt << std::flush;
    ::tcgetattr(STDIN_FILENO, &old);
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::string line;
  std::getline(std::cin, line);
  // The saved settings are restored after the read. The newline stands in for the Enter key, which
  // was not echoed.
  if (terminal) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &old);
    std::cerr << '\n';
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

int RunCommand(const TOptions& o, const std::string& socket) {
  const std::string& c = o.Command[0];
  // Event numbers follow the usage text: refresh 1, shutdown 3, reset-com 4, and 11 for user, the
  // only other command ParseOptions lets through.
  int id = c == "refresh" ? 1 : c == "shutdown" ? 3 : c == "reset-com" ? 4 : 11;
  std::string user;
  std::string access;
  if (id == 11) {
    user = o.Command[1];
    const std::string code = ReadSecret("Access code for " + user + ": ");
    // The access code goes through MakeStoredValue with an empty in-memory registry, so it is sent
    // in its stored form rather than as typed. A code that is refused ends with status 2.
    qv::TMemoryRegistry none;
    qv::TLoginState state;
    const qv::TEncrypt cipher(none, state);
    const auto stored = cipher.MakeStoredValue(code, "0");
    if (!stored) {
      std::cerr << "rovaved: the access code must be at most 29 characters without \":\"\n";
      return 2;
    }
    access = *stored;
  }
  qv::TRpcClient client;
  std::string error;
  if (!client.Connect(socket, 2000, error)) {
    std::cerr << "rovaved: no setup server is running (" << error << ")\n";
    return 1;
  }
  // The arguments are always [id, user, access]; user and access stay empty for events other than
  // 11.
  const qv::TRpcOutcome r = client.Call("SendEvent", qv::TJsonArray{id, user, access}, 10000);
  if (r.Failed()) {
    std::cerr << "rovaved: " << c << ": " << r.ErrorMessage << '\n';
    return 1;
  }
  return 0;
}

// Goes to the background: the parent waits until the child listens (or
// says why it cannot) and exits with that outcome.  Returns in the child
// with the write end of the pipe to report on.
int Detach(const std::string& logPath, int& reportFd) {
  int pipeFds[2];
  // O_CLOEXEC keeps a program the child executes from holding the write end open, which would
  // leave the parent's read waiting.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid > 0) {
    ::close(pipeFds[1]);
    std::string report;
    char buf[512];
    ssize_t n = 0;
    while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0) report.append(buf, n);
    // A report starting with "OK" means the child listens, so the parent exits with 0. Any other
    // text is the child's error, and an empty report means it ended before reporting.
    if (report.rfind("OK", 0) == 0) {
      std::printf("rovaved: serving (pid %d)\n", static_cast<int>(pid));
      std::_Exit(0);
    }
    std::fprintf(stderr, "rovaved: %s\n",
                 report.empty() ? "the server ended before it listened" : report.c_str());
    std::_Exit(1);
  }
  ::close(pipeFds[0]);
  reportFd = pipeFds[1];
  ::setsid();
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
  const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log >= 0) {
    ::dup2(log, STDERR_FILENO);
    ::close(log);
  }
  return 0;
}

// In the foreground reportFd is -1, so this does nothing. Otherwise the single write is followed
// by close, which gives the waiting parent its end of file.
void Report(int fd, const std::string& text) {
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t n = ::write(fd, text.data(), text.size());
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  if (const std::optional<int> done = kProgram.Start(
          argc, argv, [&](bool& help) { return ParseOptions(argc, argv, options, help); }))
    return *done;
  const std::string runtime =
      options.RuntimeDir.empty() ? qv::RuntimeDirectory() : options.RuntimeDir;
  const std::string socket = qv::SetupServerSocket(runtime);
  // A command needs neither the runtime directory's preparation nor the lock.
  if (!options.Command.empty()) return RunCommand(options, socket);

  std::string error;
  if (!qv::PrepareRuntimeDirectory(runtime, error)) {
    std::cerr << "rovaved: " << error << '\n';
    return 1;
  }
  qv::TInstanceLock lock;
  long holder = 0;
  if (!lock.Acquire(runtime + "/rovaved.lock", holder, error)) {
    // A positive holder is the process id recorded by the running server, and it is shown with the
    // message.
    if (holder > 0 || error == "locked by another process") {
      std::cerr << "rovaved: a setup server is already running on " << socket;
      if (holder > 0) std::cerr << " (pid " << holder << ")";
      std::cerr << '\n';
    } else {
      std::cerr << "rovaved: " << error << '\n';
    }
    return 1;
  }

  qv::SystemClock clock;
  std::string storePath = options.Store;
  if (storePath.empty()) {
    std::string homeError;
    qv::ResolveHome("", nullptr, storePath, homeError);  // never fails without --home
    storePath += "setup.json";
  }
  {
    std::error_code ec;
    // The store path is made absolute and normalized, so "conf/../setup.json" run from /srv
    // becomes "/srv/setup.json". On error the path is kept as given.
    const auto absolute = std::filesystem::absolute(storePath, ec);
    if (!ec) storePath = absolute.lexically_normal().string();
  }
  // The store is loaded before going to the background, so a store that does not load ends with
  // status 2 and its message on the terminal.
  std::unique_ptr<qv::TSetupStore> store = qv::TSetupStore::Open(storePath, clock, error);
  if (!store) {
    std::cerr << "rovaved: cannot load the setup: " << error << '\n';
    return 2;
  }

  int reportFd = -1;
  if (!options.Foreground) {
    if (Detach(runtime + "/rovaved.log", reportFd) != 0) {
      std::cerr << "rovaved: cannot go to the background\n";
      return 1;
    }
    // Written after the fork, so the lock names the serving child and not the parent that has
    // exited.
    lock.WritePid();
  }

  // Qt sees only the program name, so none of rovaved's own arguments reach it.
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QCoreApplication app(qtArgc, qtArgv);
  qv::TRpcServer server(Log);
  // A failure to listen goes through the pipe, so the waiting parent prints it and exits with 1.
  if (!server.Listen(socket, error)) {
    Report(reportFd, error);
    Log(error);
    return 1;
  }
  qv::TSetupService service(server, *store, clock, Log);
  // SIGHUP keeps the server running whether or not the reload succeeds; SIGTERM and SIGINT end the
  // event loop.
  qv::TSignalWatcher watcher({SIGHUP, SIGTERM, SIGINT}, [&](int sig) {
    if (sig == SIGHUP) {
      std::string why;
      if (service.Reload(why)) {
        Log("the setup was read again from " + storePath);
      } else {
        Log("the setup was not read again, the setup in use is kept: " + why);
      }
      return;
    }
    Log("ending on signal " + std::to_string(sig));
    app.quit();
  });
  // Ignoring SIGPIPE means a write to a client that has gone away fails instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  Log("serving " + storePath + " on " + socket);
  // "OK" is sent only after listening and setting up the service and signal handling, which
  // releases the waiting parent.
  Report(reportFd, "OK");
  const int status = app.exec();
  // Closed after the loop returns, before the final log line.
  server.Close();
  Log("ended");
  return status;
}
