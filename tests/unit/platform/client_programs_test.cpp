/*
 * Checks how a client program is found running: first the pure parsing of /proc maps lines and
 * NUL-separated command lines, then real children started from a copy of /bin/sleep under a chosen
 * name and probed through TProcClientPrograms. The fixture forks each child and polls until the
 * probe sees it; Stop either reaps the child or leaves it a zombie, and TearDown always reaps it
 * and removes the copies. The last case reads the test's own maps to show that a library mapped
 * into a process counts as running.
 */
#include "platform/client_programs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/text_utils.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// The module name is the base name of the path column, keeping a trailing " (deleted)"; bracketed
// pseudo-maps, anonymous lines, garbage and empty lines give an empty name, and MapsHoldModule
// compares names ignoring case.
TEST(ClientPrograms, MapsLinesAndCommandLines) {
  struct TCase {
    const char* line;
    const char* module;
  };
  const TCase cases[] = {
      {"7f12a000-7f12b000 r-xp 00000000 08:01 1234    /usr/lib/x86_64-linux-gnu/libc.so.6",
       "libc.so.6"},
      {"7f12a000-7f12b000 r--p 00000000 08:01 1234 /opt/qv/lib/libQvClient.so (deleted)",
       "libQvClient.so (deleted)"},
      {"55d0c000-55d2d000 rw-p 00000000 00:00 0          [heap]", ""},
      {"7ffd1000-7ffd2000 rw-p 00000000 00:00 0", ""},
      {"garbage", ""},
      {"", ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(MappedModuleName(c.line), c.module) << c.line;
  EXPECT_TRUE(MapsHoldModule(std::string(cases[0].line) + "\n" + cases[2].line, "LIBC.SO.6"));
  EXPECT_FALSE(MapsHoldModule(cases[2].line, "heap"));
  // The length 21 keeps the embedded NULs that separate arguments; only the base name of the first
  // argument is returned.
  EXPECT_EQ(FirstArgumentName(std::string("/usr/bin/logger\0-t\0x", 21)), "logger");
  EXPECT_EQ(FirstArgumentName("receiver"), "receiver");
  EXPECT_EQ(FirstArgumentName(""), "");
}

// Starts a copy of `sleep` under a name of the test's choice.
class ClientProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory name carries the process ID so separate test processes do not share it;
    // remove_all clears leftovers from an earlier run.
    dir_ = fs::temp_directory_path() / ("qv_clients_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    Stop();
    fs::remove_all(dir_);
  }
  void Start(const std::string& name) {
    const fs::path program = dir_ / name;
    // Running a renamed copy gives the process the chosen name; owner_all makes the copy
    // executable.
    fs::copy_file("/bin/sleep", program);
    fs::permissions(program, fs::perms::owner_all);
    child_ = ::fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      ::execl(program.c_str(), program.c_str(), "30", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Wait until the child runs the program (its name is no longer ours).
    for (int i = 0; i < 200; ++i) {
      // Polls up to 200 times 10 ms, about two seconds, because right after fork the child still
      // carries the test's own name.
      if (probe_.IsRunning(name)) return;
      ::usleep(10000);
    }
    FAIL() << name << " did not start";
  }
  void Stop(bool reap = true) {
    if (child_ <= 0) return;
    ::kill(child_, SIGKILL);
    // Without reaping, waitid with WNOWAIT waits for the exit but leaves the child a zombie;
    // child_ stays set so TearDown can still reap it.
    if (!reap) {
      // Wait until it is a zombie: killed, not yet reaped.
      siginfo_t info{};
      ::waitid(P_PID, static_cast<id_t>(child_), &info, WEXITED | WNOWAIT);
      return;
    }
    ::waitpid(child_, nullptr, 0);
    child_ = 0;
  }
  fs::path dir_;
  pid_t child_ = 0;
  TProcClientPrograms probe_;
};

TEST_F(ClientProcessTest, ARunningProgramIsFoundByItsNameIgnoringCase) {
  Start("qvrecvprobe");
  EXPECT_TRUE(probe_.IsRunning("QVRecvProbe"));
  EXPECT_FALSE(probe_.IsRunning("qvrecvprob"));
  EXPECT_FALSE(probe_.IsRunning(""));
  Stop();
  EXPECT_FALSE(probe_.IsRunning("qvrecvprobe"));
}

TEST_F(ClientProcessTest, ALongNameIsFoundByItsFirstArgument) {
  // A name longer than the kernel's 15 characters is cut short in the process name, so only the
  // first argument can match it.
  const std::string name = "qv-receiver-with-a-long-name";  // the kernel keeps 15 characters
  Start(name);
  EXPECT_TRUE(probe_.IsRunning(LowerCaseText(name)));
  Stop();
  EXPECT_FALSE(probe_.IsRunning(name));
}

TEST_F(ClientProcessTest, AnEndedButUnreapedProgramDoesNotRun) {
  Start("qvzombieprobe");
  Stop(false);
  EXPECT_FALSE(probe_.IsRunning("qvzombieprobe"));
  Stop();
}

TEST_F(ClientProcessTest, AModuleMappedIntoThisProcessCounts) {
  // The C library is mapped into every process of this test.
  std::string maps;
  {
    FILE* f = std::fopen("/proc/self/maps", "r");
    ASSERT_NE(f, nullptr);
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) maps.append(buffer, got);
    std::fclose(f);
  }
  std::string module;
  // Takes the first mapping whose name starts with "libc"; upper-casing it then shows that module
  // names are matched ignoring case.
  for (std::size_t at = 0; at < maps.size() && module.empty();) {
    const std::size_t end = maps.find('\n', at);
    const std::string_view name = MappedModuleName(std::string_view(maps).substr(at, end - at));
    if (name.rfind("libc", 0) == 0) module = name;
    at = end == std::string::npos ? maps.size() : end + 1;
  }
  ASSERT_FALSE(module.empty());
  std::string upper = module;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(probe_.IsRunning(upper));
  EXPECT_FALSE(probe_.IsRunning("libqv-not-mapped.so"));
}

}  // namespace
}  // namespace qv
