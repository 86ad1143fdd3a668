/*
 * Finds, starts and reaches the rovaved setup server. StartServer picks the first executable
 * program, prepares the runtime directory and launches the server detached, reporting only whether
 * the exec worked. ServerRunning probes the socket, and ConnectServer hands over to the
 * TSetupClient that Server() returns. Failures leave their reason in error_.
 */
#include "platform/setup_host.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/rpc_client.h"
#include "platform/runtime_dir.h"

namespace qv {

TSetupServerHost::TSetupServerHost(std::string runtimeDir, std::vector<std::string> programs,
                                   std::string store)
    : runtime_(std::move(runtimeDir)),
      programs_(std::move(programs)),
      store_(std::move(store)),
      client_(SetupServerSocket(runtime_)) {}

std::vector<std::string> TSetupServerHost::DefaultPrograms(const std::string& home) {
  std::vector<std::string> out{home + "rovaved"};
  std::error_code ec;
  // When /proc/self/exe cannot be read, only the home directory's program is returned.
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) out.push_back((self.parent_path() / "rovaved").string());
  return out;
}

bool TSetupServerHost::ServerRunning() {
  TRpcClient probe;
  // A connection within 1000 ms counts as running; a failure leaves its reason in error_.
  return probe.Connect(SetupServerSocket(runtime_), 1000, error_);
}

bool TSetupServerHost::StartServer() {
  std::string program;
  for (const std::string& p : programs_) {
    if (::access(p.c_str(), X_OK) == 0) {
      program = p;
      break;
    }
  }
  if (program.empty()) {
    error_ = "no setup server program (rovaved) found";
    return false;
  }
  if (!PrepareRuntimeDirectory(runtime_, error_)) return false;
  std::vector<std::string> args{program, "--foreground", "--runtime-dir", runtime_};
  if (!store_.empty()) {
    args.push_back("--store");
    args.push_back(store_);
  }
  const std::string log = runtime_ + "/rovaved.log";
  // Made before the fork: the child only calls what is safe after one.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int report[2];
  // The close-on-exec pipe tells exec success from failure: a successful execv closes the write
  // end, so the parent reads end of file; a failed one writes errno first.
  if (::pipe2(report, O_CLOEXEC) != 0) {
    error_ = std::string("cannot start the setup server: ") + std::strerror(errno);
    return false;
  }
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(report[0]);
    ::close(report[1]);
    error_ = std::string("cannot start the setup server: ") + std::strerror(errno);
    return false;
  }
  if (child == 0) {
    // Twice forked, so the server is no child of ours and runs in a
    // session of its own.
    if (::fork() != 0) ::_exit(0);
    ::setsid();
    // stdin and stdout go to /dev/null and stderr is appended to rovaved.log, created with mode
    // 0600; a stream whose file cannot be opened stays as inherited.
    const int null = ::open("/dev/null", O_RDWR);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (null >= 0) {
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
    }
    if (out >= 0) ::dup2(out, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    const int err = errno;
    [[maybe_unused]] const ssize_t n = ::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(report[1]);
  ::waitpid(child, nullptr, 0);
  // waitpid reaps only the intermediate child, which exits at once; the read then blocks until the
  // server process has exec'd or failed, because the parent's write end is already closed.
  int err = 0;
  const ssize_t n = ::read(report[0], &err, sizeof err);
  ::close(report[0]);
  if (n == sizeof err) {
    error_ = "cannot start " + program + ": " + std::strerror(err);
    return false;
  }
  // Success means the program was started, not that its socket accepts connections yet.
  return true;
}

bool TSetupServerHost::ConnectServer() {
  return client_.Connect(error_);
}

void TSetupServerHost::DisconnectServer() {
  client_.Disconnect();
}

}  // namespace qv
