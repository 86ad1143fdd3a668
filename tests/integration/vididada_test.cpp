// The decoder as a real process: vididada --headless on a temporary home
// and runtime directory, with rovaved serving the samples' setup.  A
// single instance, one run with --once, a TERM in the middle of a run, and
// KILL at random moments, after which the kept files are whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/loopback_broker.h"
#include "fakes/sample_home.h"
#include "items/item_files.h"
#include "platform/rpc_client.h"
#include "platform/runtime_dir.h"
#include "rawinput/position_file.h"
#include "rovaved_fixture.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kRovaved = QV_BINARY_DIR "/apps/rovaved/rovaved";
const std::string kVididada = QV_BINARY_DIR "/apps/vididada/vididada";

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

bool Accepts(const std::string& socket) {
  TRpcClient probe;
  std::string error;
  return probe.Connect(socket, 100, error);
}

class Vididada : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("qv_vididada_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    home_ = dir_ / "home";
    runtime_ = (dir_ / "run").string();
    MakeSampleHome(home_, QV_SOURCE_DIR);
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
    StartRovaved();
  }
  void TearDown() override {
    for (const pid_t pid : {decoder_, rovaved_}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    fs::remove_all(dir_);
  }
  void StartRovaved() {
    rovaved_ = ::fork();
    if (rovaved_ == 0) {
      std::freopen((dir_ / "rovaved.log").c_str(), "a", stderr);
      ::execl(kRovaved.c_str(), kRovaved.c_str(), "--foreground", "--store",
              (home_ / "setup.json").c_str(), "--runtime-dir", runtime_.c_str(), nullptr);
      std::_Exit(127);
    }
    ASSERT_TRUE(WaitFor([&] { return Accepts(SetupServerSocket(runtime_)); }, 5s))
        << ReadFile(dir_ / "rovaved.log");
  }
  // Starts the decoder; its standard error goes to `log`.
  pid_t StartDecoder(const std::vector<std::string>& extra, const std::string& log) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::freopen((dir_ / log).c_str(), "w", stderr);
      std::freopen("/dev/null", "w", stdout);
      ::setenv("QV_REGISTRY", (dir_ / "registry.reg").c_str(), 1);
      std::vector<std::string> args{kVididada,      "--headless",    "--home",
                                    home_.string(), "--runtime-dir", runtime_};
      args.insert(args.end(), extra.begin(), extra.end());
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      std::_Exit(127);
    }
    return pid;
  }
  // Waits for a process's end; its exit status (-1 when it did not exit
  // within the limit or was killed).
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
  // A raw file of `copies` times the sample's records.
  void MakeBigRawFile(int copies) {
    const std::string one = ReadFile(home_ / "raw/20261102.RAW");
    std::ofstream out(home_ / "raw/20261102.RAW", std::ios::binary | std::ios::trunc);
    for (int i = 0; i < copies; ++i) out << one;
  }
  // The position kept for the raw file, or -1 when there is none.
  std::int64_t Position() {
    const fs::path pos = home_ / "raw/20261102.POS";
    if (!fs::exists(pos)) return -1;
    std::int64_t offset = -1;
    EXPECT_TRUE(ParsePositionText(ReadFile(pos), offset)) << ReadFile(pos);
    return offset;
  }
  // The saved items, checked whole: as many as the settings file says.
  std::vector<TStoredItem> SavedItems() {
    const fs::path settings = home_ / "DECODEDATA.DAT";
    if (!fs::exists(settings)) return {};
    const std::string settingsText = ReadFile(settings);
    const std::string itemText = ReadFile(ItemFileName(settings.string()));
    std::vector<TStoredItem> items = ReadStoredItems(settingsText, &itemText);
    const auto at = settingsText.find("ItemCount=");
    EXPECT_NE(at, std::string::npos) << settingsText;
    if (at != std::string::npos) {
      EXPECT_EQ(std::to_string(items.size()),
                settingsText.substr(at + 10, settingsText.find_first_of("\r\n", at) - at - 10));
    }
    return items;
  }
  static std::string ValueOf(const std::vector<TStoredItem>& items, const std::string& key) {
    for (const TStoredItem& item : items) {
      if (item.Key == key) return item.Value;
    }
    return "<none>";
  }

  // Runs qvctl on the test's runtime directory; its standard output.
  std::string Qvctl(std::vector<std::string> args, int* rc = nullptr) {
    args.insert(args.begin(), {testing_rovaved::kQvctl, "--runtime-dir", runtime_});
    const fs::path out = dir_ / "qvctl.out";
    std::string err;
    const int status = testing_rovaved::RunProgram(args, err, {}, out.string());
    if (rc != nullptr) *rc = status;
    return ReadFile(out) + err;
  }

  fs::path dir_;
  fs::path home_;
  std::string runtime_;
  pid_t rovaved_ = -1;
  pid_t decoder_ = -1;
};

TEST_F(Vididada, OnceDecodesTheScheduleAndSavesTheItems) {
  decoder_ = StartDecoder({"--once"}, "once.log");
  EXPECT_EQ(Wait(decoder_), 0) << ReadFile(dir_ / "once.log");
  decoder_ = -1;
  const std::string log = ReadFile(dir_ / "once.log");
  EXPECT_NE(log.find("Finished decoding files."), std::string::npos) << log;
  EXPECT_EQ(Position(), static_cast<std::int64_t>(fs::file_size(home_ / "raw/20261102.RAW")));
  const auto items = SavedItems();
  EXPECT_EQ(ValueOf(items, "CREEK3.HG"), "0.95");
  EXPECT_NE(ValueOf(items, "RIVER1.$SATID"), "<none>");
}

TEST_F(Vididada, SecondStartHandsOverToTheFirstAndEnds) {
  decoder_ = StartDecoder({}, "first.log");
  ASSERT_TRUE(WaitFor([&] { return Accepts(DecoderSocket(runtime_)); }, 10s))
      << ReadFile(dir_ / "first.log");
  const pid_t second = StartDecoder({"--once"}, "second.log");
  EXPECT_EQ(Wait(second, 10s), 0);
  EXPECT_TRUE(WaitFor(
      [&] { return ReadFile(dir_ / "first.log").find("Activate received") != std::string::npos; },
      5s))
      << ReadFile(dir_ / "first.log");
  EXPECT_EQ(ReadFile(dir_ / "second.log").find("Finished decoding"), std::string::npos);
  // The first one is still there and ends on TERM with its items saved.
  EXPECT_TRUE(Accepts(DecoderSocket(runtime_)));
  ::kill(decoder_, SIGTERM);
  EXPECT_EQ(Wait(decoder_), 0) << ReadFile(dir_ / "first.log");
  decoder_ = -1;
  EXPECT_FALSE(SavedItems().empty());
}

TEST_F(Vididada, TermDuringARunStopsTheFileKeepsItsPositionAndSavesTheItems) {
  MakeBigRawFile(500);
  const auto size = static_cast<std::int64_t>(fs::file_size(home_ / "raw/20261102.RAW"));
  decoder_ = StartDecoder({"--once"}, "term.log");
  ASSERT_TRUE(WaitFor(
      [&] {
        return ReadFile(dir_ / "term.log").find("Starting processing file") != std::string::npos;
      },
      10s));
  ::kill(decoder_, SIGTERM);
  EXPECT_EQ(Wait(decoder_), 0) << ReadFile(dir_ / "term.log");
  decoder_ = -1;
  const std::int64_t position = Position();
  EXPECT_GE(position, 0);
  EXPECT_LT(position, size) << "the run was over before the signal; make the file bigger";
  EXPECT_FALSE(SavedItems().empty());
  // The next run goes on from there to the end.
  decoder_ = StartDecoder({"--once", "--detail", "0"}, "rest.log");
  EXPECT_EQ(Wait(decoder_, 60s), 0) << ReadFile(dir_ / "rest.log");
  decoder_ = -1;
  EXPECT_EQ(Position(), size);
}

TEST_F(Vididada, KillAtRandomMomentsLeavesTheKeptFilesWhole) {
  MakeBigRawFile(400);
  std::mt19937 random(20261102);
  std::uniform_int_distribution<int> delayMs(0, 400);
  for (int round = 0; round < 24; ++round) {
    // Some rounds start afresh, so the first save happens under the kills.
    if (round % 6 == 0) fs::remove(home_ / "raw/20261102.POS");
    decoder_ = StartDecoder({"--once", "--detail", "0"}, "kill.log");
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
    ::kill(decoder_, SIGKILL);
    ::waitpid(decoder_, nullptr, 0);
    decoder_ = -1;
    const std::int64_t position = Position();
    EXPECT_LE(position, static_cast<std::int64_t>(fs::file_size(home_ / "raw/20261102.RAW")))
        << round;
    SavedItems();  // checks that both item files belong together
    if (HasFailure()) break;
  }
  // A killed decoder never blocks the next start.
  decoder_ = StartDecoder({"--once", "--detail", "0"}, "after.log");
  EXPECT_EQ(Wait(decoder_), 0) << ReadFile(dir_ / "after.log");
  decoder_ = -1;
  EXPECT_EQ(ValueOf(SavedItems(), "CREEK3.HG"), "0.95");
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// A broker of the test's own (mosquitto listening on the loopback port).
class TTestBroker {
 public:
  explicit TTestBroker(int port) {
    const std::string program = BrokerProgram();
    if (program.empty()) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      std::freopen("/dev/null", "w", stderr);
      std::freopen("/dev/null", "w", stdout);
      const std::string p = std::to_string(port);
      ::execl(program.c_str(), program.c_str(), "-p", p.c_str(), static_cast<char*>(nullptr));
      std::_Exit(127);
    }
  }
  ~TTestBroker() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool Started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Changed broker settings take effect at a refresh (SIGHUP, and another
// program's setup-change announcement) without a restart, and qvctl mqtt
// status shows the publisher's state as it goes.
TEST_F(Vididada, RefreshAppliesChangedBrokerSettingsAndQvctlShowsTheState) {
  decoder_ = StartDecoder({}, "mqtt.log");
  ASSERT_TRUE(WaitFor([&] { return Accepts(DecoderSocket(runtime_)); }, 10s))
      << ReadFile(dir_ / "mqtt.log");
  int rc = -1;
  EXPECT_NE(Qvctl({"mqtt", "status"}, &rc).find("Publishing: off"), std::string::npos);
  EXPECT_EQ(rc, 0);

  // A port nobody listens on: one clear error, shown by the status.
  const int refused = FreeLoopbackPort();
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"MQTT,Broker", "127.0.0.1"},
                                   {"MQTT,Port", std::to_string(refused)},
                                   {"MQTT,TopicPrefix", "qv/it"}}) {
    ASSERT_EQ(Qvctl({"setup", "set", key, value}, &rc), "");
    ASSERT_EQ(rc, 0);
  }
  ::kill(decoder_, SIGHUP);
  const std::string broker = "Broker: 127.0.0.1:" + std::to_string(refused);
  std::string status;
  EXPECT_TRUE(WaitFor(
      [&] {
        status = Qvctl({"mqtt", "status"});
        return status.find("Connection refused") != std::string::npos;
      },
      10s))
      << status << ReadFile(dir_ / "mqtt.log");
  EXPECT_NE(status.find(broker), std::string::npos) << status;
  EXPECT_NE(status.find("Connected: no"), std::string::npos) << status;
  EXPECT_NE(status.find("Last error: Error 821: "), std::string::npos) << status;

  // A broker on another port, announced as another program's setup change.
  const int port = FreeLoopbackPort();
  TTestBroker brokerProcess(port);
  if (brokerProcess.Started()) {
    ASSERT_EQ(Qvctl({"setup", "set", "MQTT,Port", std::to_string(port)}, &rc), "");
    ASSERT_EQ(Qvctl({"setup", "announce", "{OTHER}"}, &rc), "");
    EXPECT_TRUE(WaitFor(
        [&] {
          status = Qvctl({"mqtt", "status", "--json"});
          return status.find("\"Connected\":true") != std::string::npos;
        },
        10s))
        << status << ReadFile(dir_ / "mqtt.log");
    EXPECT_NE(status.find("\"Broker\":\"127.0.0.1:" + std::to_string(port) + "\""),
              std::string::npos)
        << status;
    EXPECT_NE(status.find("\"TopicPrefix\":\"qv/it\""), std::string::npos) << status;
  }
  EXPECT_EQ(Qvctl({"mqtt", "nothing"}, &rc).find("unknown mqtt command"), 7u);
  EXPECT_EQ(rc, 2);
  ::kill(decoder_, SIGTERM);
  EXPECT_EQ(Wait(decoder_), 0) << ReadFile(dir_ / "mqtt.log");
  decoder_ = -1;
}

}  // namespace
}  // namespace qv
