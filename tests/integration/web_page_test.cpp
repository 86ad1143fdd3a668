// The web page of a real decoder: vididada --headless on the samples with
// rovaved, a user account made with qvusers and the page on a free
// loopback port.  Read over HTTP, an action refused without a log-in and
// done after one (in the service nobody is logged in at the window, so the
// page's user alone decides), the decoded values on the items page; and
// the pages as a headless Chromium renders them, when one is installed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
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
#include "platform/runtime_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kRovaved = QV_BINARY_DIR "/apps/rovaved/rovaved";
const std::string kVididada = QV_BINARY_DIR "/apps/vididada/vididada";
const std::string kQvusers = QV_BINARY_DIR "/apps/qvusers/qvusers";

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// One request on its own connection; the whole answer ("" when the port
// does not accept).
std::string Http(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return {};
  }
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) out.append(buffer, n);
  ::close(fd);
  return out;
}

std::string Get(int port, const std::string& path, const std::string& cookie = "") {
  return Http(port, "GET " + path + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n" +
                        (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") + "\r\n");
}

std::string Post(int port, const std::string& path, const std::string& body,
                 const std::string& extra = "") {
  return Http(port, "POST " + path + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n" + extra +
                        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

// The value of "name":"..." in a JSON text.
std::string Field(const std::string& json, const std::string& name) {
  const std::string key = "\"" + name + "\":\"";
  const auto at = json.find(key);
  if (at == std::string::npos) return {};
  return json.substr(at + key.size(), json.find('"', at + key.size()) - at - key.size());
}

class WebPage : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("qv_web_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    home_ = dir_ / "home";
    runtime_ = (dir_ / "run").string();
    MakeSampleHome(home_, QV_SOURCE_DIR);
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
    port_ = FreePort();
    ASSERT_TRUE(
        ReplaceInFile(home_ / "setup.json", "\"Parameters\": {",
                      "\"Parameters\": {\"Web,Port\": \"" + std::to_string(port_) + "\", "));
    registry_ = (dir_ / "registry.reg").string();
    ASSERT_EQ(Run(kQvusers + " --registry " + registry_ +
                  " add ALICE --access 1 --password-stdin <<< secret"),
              0);
    rovaved_ = Start({kRovaved, "--foreground", "--store", (home_ / "setup.json").string(),
                      "--runtime-dir", runtime_},
                     "rovaved.log");
    decoder_ = Start({kVididada, "--headless", "--home", home_.string(), "--runtime-dir", runtime_,
                      "--detail", "2"},
                     "vididada.log");
    ASSERT_TRUE(WaitFor([&] { return !Get(port_, "/api/session").empty(); }, 15s))
        << ReadFile(dir_ / "vididada.log");
  }
  void TearDown() override {
    for (const pid_t pid : {decoder_, rovaved_}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    fs::remove_all(dir_);
  }
  static int Run(const std::string& command) {
    return std::system(("bash -c '" + command + "' >/dev/null 2>&1").c_str());
  }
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
  // Logs in; the cookie and the CSRF token.
  std::pair<std::string, std::string> LogIn(const std::string& user, const std::string& password) {
    const std::string answer =
        Post(port_, "/api/login", R"({"user":")" + user + R"(","password":")" + password + "\"}");
    const auto at = answer.find("Set-Cookie: ");
    if (at == std::string::npos) return {};
    const std::string cookie = answer.substr(at + 12, answer.find(';', at) - at - 12);
    return {cookie, Field(answer, "csrf")};
  }

  fs::path dir_;
  fs::path home_;
  std::string runtime_;
  std::string registry_;
  int port_ = 0;
  pid_t rovaved_ = -1;
  pid_t decoder_ = -1;
};

TEST_F(WebPage, ReadsTheStatusAndDecodesAfterALogInWithTheRight) {
  const std::string status = Get(port_, "/api/status");
  EXPECT_EQ(status.rfind("HTTP/1.1 200", 0), 0u);
  EXPECT_NE(status.find("Web page served at http://127.0.0.1:" + std::to_string(port_)),
            std::string::npos)
      << status;
  EXPECT_NE(status.find("\"setupServer\":\"connected\""), std::string::npos);

  // Without a log-in, or with a wrong password: nothing done.
  EXPECT_EQ(Post(port_, "/api/action/decode-now", "").rfind("HTTP/1.1 401", 0), 0u);
  EXPECT_EQ(LogIn("ALICE", "wrong").first, "");

  const auto [alice, csrf] = LogIn("ALICE", "secret");
  ASSERT_FALSE(alice.empty());
  EXPECT_EQ(Post(port_, "/api/action/decode-now", "", "Cookie: " + alice + "\r\n")
                .rfind("HTTP/1.1 403", 0),
            0u);  // no CSRF token
  const std::string done = Post(port_, "/api/action/decode-now", "",
                                "Cookie: " + alice + "\r\nX-CSRF-Token: " + csrf + "\r\n");
  EXPECT_NE(done.find("Web page: Decode Now by ALICE"), std::string::npos) << done;
  ASSERT_TRUE(WaitFor(
      [&] {
        return Get(port_, "/api/status").find("Finished decoding files") != std::string::npos;
      },
      20s))
      << ReadFile(dir_ / "vididada.log");
  const std::string items = Get(port_, "/api/items?filter=RIVER1.%24SATID");
  EXPECT_FALSE(Field(items, "value").empty()) << items;
  const std::string stations = Get(port_, "/api/stations");
  EXPECT_NE(stations.find("\"name\":\"RIVER1\",\"lastMessage\":\"11/02/2026 08:00:12\""),
            std::string::npos)
      << stations;
}

// The pages as a browser shows them: headless Chromium loads each page of
// the running decoder and the test reads the rendered document.
TEST_F(WebPage, AHeadlessBrowserShowsTheDecodedValues) {
  std::string chromium;
  for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (fs::exists(candidate)) chromium = candidate;
  }
  if (chromium.empty()) GTEST_SKIP() << "no Chromium installed (apt-get install chromium)";
  const auto [alice, csrf] = LogIn("ALICE", "secret");
  Post(port_, "/api/action/decode-now", "",
       "Cookie: " + alice + "\r\nX-CSRF-Token: " + csrf + "\r\n");
  ASSERT_TRUE(WaitFor(
      [&] {
        return Get(port_, "/api/status").find("Finished decoding files") != std::string::npos;
      },
      20s));
  const std::string satId = Field(Get(port_, "/api/items?filter=RIVER1.%24SATID"), "value");
  ASSERT_FALSE(satId.empty());
  const auto dom = [&](const std::string& page) {
    const fs::path out = dir_ / "dom.html";
    Run(chromium +
        " --headless --no-sandbox --disable-gpu --user-data-dir=" + (dir_ / "chromium").string() +
        " --virtual-time-budget=3000 --dump-dom http://127.0.0.1:" + std::to_string(port_) + page +
        " > " + out.string());
    return ReadFile(out);
  };
  const std::string items = dom("/items.html?filter=RIVER1");
  EXPECT_NE(items.find("<td class=\"value\">" + satId + "</td>"), std::string::npos) << items;
  const std::string status = dom("/");
  EXPECT_NE(status.find("Finished decoding files"), std::string::npos) << status;
  const std::string stations = dom("/stations.html");
  EXPECT_NE(stations.find("<td>RIVER1</td>"), std::string::npos) << stations;
  EXPECT_NE(stations.find(satId), std::string::npos);
}

}  // namespace
}  // namespace qv
