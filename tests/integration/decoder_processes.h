#pragma once
// The decoder and the setup server as real processes for tests: a home
// made from the samples, a runtime directory and a registry file in a
// temporary directory of the test's own; rovaved and `vididada --headless`
// started on them with their standard error in a log file there; waits for
// their sockets and their ends; and a tear-down that kills what is still
// running and removes the directory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "fakes/sample_home.h"
#include "fakes/unix_socket.h"
#include "platform/runtime_dir.h"

namespace qv::testing_processes {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const std::string kRovaved = QV_BINARY_DIR "/apps/rovaved/rovaved";
inline const std::string kVididada = QV_BINARY_DIR "/apps/vididada/vididada";
inline const std::string kQvctl = QV_BINARY_DIR "/apps/qvctl/qvctl";
inline const std::string kQvusers = QV_BINARY_DIR "/apps/qvusers/qvusers";

inline std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Polls `done` until it holds or `limit` passed; its last answer.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// Whether something accepts connections on the Unix socket `path`.
inline bool Accepts(const std::string& path) {
  const int fd = testing::ConnectUnixSocket(path, 1);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

class DecoderProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("qv_" + std::string(test->test_suite_name()) + "_" +
                                        std::to_string(::getpid()) + "_" + test->name());
    fs::remove_all(dir_);
    home_ = dir_ / "home";
    runtime_ = (dir_ / "run").string();
    registry_ = (dir_ / "registry.reg").string();
    MakeSampleHome(home_, QV_SOURCE_DIR);
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
  }
  void TearDown() override {
    for (const pid_t pid : {decoder_, rovaved_}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    fs::remove_all(dir_);
  }

  // Starts a program with the test's registry file; its standard error
  // goes to `log` in the test's directory.
  pid_t Start(std::vector<std::string> args, const std::string& log) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::freopen((dir_ / log).c_str(), "w", stderr);
      std::freopen("/dev/null", "w", stdout);
      ::setenv("QV_REGISTRY", registry_.c_str(), 1);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      std::_Exit(127);
    }
    return pid;
  }
  // Starts rovaved on the home's setup store and waits until it accepts.
  void StartRovaved() {
    rovaved_ = Start({kRovaved, "--foreground", "--store", (home_ / "setup.json").string(),
                      "--runtime-dir", runtime_},
                     "rovaved.log");
    ASSERT_TRUE(WaitFor([&] { return Accepts(SetupServerSocket(runtime_)); }, 5s))
        << ReadFile(dir_ / "rovaved.log");
  }
  // Starts `vididada --headless` on the home with `extra` arguments.
  pid_t StartDecoder(const std::vector<std::string>& extra, const std::string& log) {
    std::vector<std::string> args{kVididada,      "--headless",    "--home",
                                  home_.string(), "--runtime-dir", runtime_};
    args.insert(args.end(), extra.begin(), extra.end());
    return Start(std::move(args), log);
  }
  // Waits for a process's end; its exit status (-1 when it did not exit
  // within the limit, and was killed then, or when a signal ended it).
  static int Wait(pid_t pid, std::chrono::milliseconds limit = 20s) {
    int status = 0;
    const bool ended = WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path dir_;
  fs::path home_;
  std::string runtime_;
  std::string registry_;
  pid_t rovaved_ = -1;
  pid_t decoder_ = -1;
};

}  // namespace qv::testing_processes
