// The pages of a real decoder as a browser shows them: headless Chromium
// (Debian's chromium) loads each page of vididada --headless on the
// samples and the test reads the rendered document.  Skipped, saying so,
// where no Chromium is installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "web_page_fixture.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace testing_web;

// The pages as a browser shows them: headless Chromium loads each page of
// the running decoder and the test reads the rendered document.
TEST_F(WebPage, AHeadlessBrowserShowsTheDecodedValues) {
  std::string chromium;
  for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (fs::exists(candidate)) chromium = candidate;
  }
  if (chromium.empty()) {
    GTEST_SKIP() << "no browser: the browser test needs Debian's chromium (scripts/install-deps.sh "
                    "installs it, or apt-get install chromium)";
  }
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
