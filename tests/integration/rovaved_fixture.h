/*
 * Runs the real setup server, rovaved, as a child process for integration tests, with each test on
 * its own copy of the sample store and its own runtime directory. SetUp lays out the directory and
 * derives the socket path. A test then calls Start, which forks the server and waits until a
 * client can connect, and calls Client for connected clients. TearDown stops the server and
 * removes everything. RunProgram runs the other programs to their end with their streams
 * redirected to files, and TRecordingSink with PumpUntil collects the events the server sends to
 * advised clients.
 */
#pragma once
// The setup server as a real process for tests: rovaved on a temporary
// store and runtime directory, the programs that talk to it, and the
// client's events.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime_dir.h"
#include "platform/setup_client.h"

namespace qv {
namespace testing_rovaved {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const std::string kRovaved = QV_BINARY_DIR "/apps/rovaved/rovaved";
inline const std::string kQvctl = QV_BINARY_DIR "/apps/qvctl/qvctl";
inline const std::string kQvdecode = QV_BINARY_DIR "/apps/qvdecode/qvdecode";

// A file that cannot be opened reads as an empty string, which callers take as nothing written
// yet.
inline std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a program to its end; its exit status and standard error (its
// standard output goes to `outPath`).
inline int RunProgram(const std::vector<std::string>& args, std::string& err,
                      const std::string& input = {}, const std::string& outPath = "/dev/null") {
  const fs::path errFile = fs::temp_directory_path() / ("qv_run_" + std::to_string(::getpid()));
  const fs::path inFile = errFile.string() + ".in";
  // The input file is written even when empty, so the child's standard input is a file at its end
  // rather than the terminal.
  std::ofstream(inFile) << input;
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::freopen(errFile.c_str(), "w", stderr);
    std::freopen(inFile.c_str(), "r", stdin);
    std::freopen(outPath.c_str(), "w", stdout);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    // If execv fails, _Exit ends the forked copy without running the test process's exit handlers.
    std::_Exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  err = ReadFile(errFile);
  fs::remove(errFile);
  fs::remove(inFile);
  // A program ended by a signal reports -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Rovaved : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory name joins the process id and the test name, so separate tests and runs do not
    // share a store or socket.
    dir_ = fs::temp_directory_path() /
           ("qv_rovaved_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "run");
    // The server writes to a copy, so the sample store stays unchanged.
    fs::copy_file(QV_SOURCE_DIR "/samples/setup.json", dir_ / "setup.json");
    runtime_ = (dir_ / "run").string();
    socket_ = SetupServerSocket(runtime_);
  }
  void TearDown() override {
    Stop(SIGTERM);
    fs::remove_all(dir_);
  }
  // Starts the server in the foreground and waits until it accepts.
  void Start() {
    pid_ = ::fork();
    if (pid_ == 0) {
      std::freopen((dir_ / "server.log").c_str(), "a", stderr);
      ::execl(kRovaved.c_str(), kRovaved.c_str(), "--foreground", "--store",
              (dir_ / "setup.json").c_str(), "--runtime-dir", runtime_.c_str(), nullptr);
      std::_Exit(127);
    }
    // Up to 100 connection attempts, 50 ms apart; if all fail, the server's log is shown.
    for (int i = 0; i < 100; ++i) {
      TRpcClient probe;
      std::string error;
      if (probe.Connect(socket_, 100, error)) return;
      std::this_thread::sleep_for(50ms);
    }
    FAIL() << "rovaved did not start: " << ReadFile(dir_ / "server.log");
  }
  void Stop(int sig) {
    // Stopping twice, or without a start, does nothing, since pid_ is reset once the child is
    // reaped.
    if (pid_ <= 0) return;
    ::kill(pid_, sig);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  std::unique_ptr<TSetupClient> Client() {
    auto c = std::make_unique<TSetupClient>(socket_, 5000);
    std::string error;
    EXPECT_TRUE(c->Connect(error)) << error;
    return c;
  }

  fs::path dir_;
  std::string runtime_;
  std::string socket_;
  pid_t pid_ = -1;
};

struct TRecordingSink : ISetupEventSink {
  std::vector<TSetupEvent> Events;
  void SetupEvent(const TSetupEvent& e) override { Events.push_back(e); }
};

// Runs the event loop until `done` or a few seconds passed.
template <class F>
inline bool PumpUntil(F done) {
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!done() && std::chrono::steady_clock::now() < until) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(5ms);
  }
  // done is checked once more, so a condition met right at the deadline still counts.
  return done();
}

}  // namespace testing_rovaved
}  // namespace qv
