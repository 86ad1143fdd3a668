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
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "decoder_processes.h"
#include "fakes/loopback_broker.h"
#include "fakes/sample_home.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing_processes::kQvctl;
using testing_processes::kQvusers;
using testing_processes::ReadFile;
using testing_processes::WaitFor;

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

class WebPage : public testing_processes::DecoderProcessTest {
 protected:
  void SetUp() override {
    DecoderProcessTest::SetUp();
    port_ = FreeLoopbackPort();
    ASSERT_TRUE(
        ReplaceInFile(home_ / "setup.json", "\"Parameters\": {",
                      "\"Parameters\": {\"Web,Port\": \"" + std::to_string(port_) + "\", "));
    ASSERT_EQ(Run(kQvusers + " --registry " + registry_ +
                  " add ALICE --access 1 --password-stdin <<< secret"),
              0);
    StartRovaved();
    decoder_ = StartDecoder({"--detail", "2"}, "vididada.log");
    ASSERT_TRUE(WaitFor([&] { return !Get(port_, "/api/session").empty(); }, 15s))
        << ReadFile(dir_ / "vididada.log");
  }
  static int Run(const std::string& command) {
    return std::system(("bash -c '" + command + "' >/dev/null 2>&1").c_str());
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

  int port_ = 0;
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

// Changed "Web,..." settings take effect at a Refresh Params (HUP here):
// another port moves the page, a bad one leaves it where it is, an empty
// one switches it off and a port switches it on again.
TEST_F(WebPage, ARefreshMovesSwitchesOffAndOnThePageAndABadPortLeavesItAlone) {
  const auto set = [&](const std::string& port) {
    ASSERT_EQ(Run(kQvctl + " --runtime-dir " + runtime_ + " setup set Web,Port \"" + port + "\""),
              0);
    ::kill(decoder_, SIGHUP);
  };
  const auto logHas = [&](const std::string& text) {
    return WaitFor([&] { return ReadFile(dir_ / "vididada.log").find(text) != std::string::npos; },
                   10s);
  };
  const auto answers = [&](int port) { return !Get(port, "/api/session").empty(); };
  const int second = FreeLoopbackPort();
  const std::string secondAddress = "http://127.0.0.1:" + std::to_string(second) + "/";
  set(std::to_string(second));
  ASSERT_TRUE(WaitFor([&] { return answers(second); }, 10s)) << ReadFile(dir_ / "vididada.log");
  EXPECT_FALSE(answers(port_));
  EXPECT_TRUE(logHas("Web page served at " + secondAddress));

  set("80a");
  EXPECT_TRUE(
      logHas("Error 830: Web setting \"Web,Port\" has the bad value \"80a\"; the web "
             "page is served as it was"));
  EXPECT_TRUE(answers(second));

  set("");
  EXPECT_TRUE(logHas("Web page at " + secondAddress + " switched off"));
  EXPECT_TRUE(WaitFor([&] { return !answers(second); }, 5s));

  set(std::to_string(port_));
  EXPECT_TRUE(WaitFor([&] { return answers(port_); }, 10s)) << ReadFile(dir_ / "vididada.log");
  EXPECT_NE(Get(port_, "/api/status").find("\"setupServer\":\"connected\""), std::string::npos);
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
