// The web page of a real decoder: vididada --headless on the samples with
// rovaved, a user account made with qvusers and the page on a free
// loopback port.  Read over HTTP, an action refused without a log-in and
// done after one (in the service nobody is logged in at the window, so the
// page's user alone decides), the decoded values on the items page, and
// changed settings at a refresh.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "web_page_fixture.h"

namespace qv {
namespace {

using namespace testing_web;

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

}  // namespace
}  // namespace qv
