/*
 * Checks that a version request is honoured only as the exact argument "--version" ahead of any
 * "--", and that output is written exactly when the request is found. Also checks that the version
 * line names the program and a three-part version number.
 */
#include "base/version.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct TVersionCase {
  std::vector<const char*> args;  // after the program name
  bool wanted;
};

TEST(Version, AskedOnlyBeforeTheEndOfOptions) {
  const TVersionCase cases[] = {
      {{}, false},
      {{"--version"}, true},
      {{"--home", "/srv", "--version"}, true},
      {{"dump", "a.RAW", "--version"}, true},
      {{"--", "--version"}, false},  // a file named --version
      {{"--versions"}, false},
      {{"-version"}, false},
      {{"--version=1"}, false},
      {{"--help"}, false},
  };
  for (const TVersionCase& c : cases) {
    std::vector<const char*> argv{"prog"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // argv ends in a null pointer, as a real one does, and the count passed leaves it out.
    argv.push_back(nullptr);
    std::ostringstream out;
    const bool printed =
        qv::PrintVersionIfAsked(static_cast<int>(argv.size() - 1), argv.data(), "prog", out);
    EXPECT_EQ(printed, c.wanted) << (c.args.empty() ? "" : c.args.back());
    EXPECT_EQ(out.str().empty(), !c.wanted);
  }
}

TEST(Version, LineNamesProgramProductAndVersion) {
  EXPECT_TRUE(std::regex_match(qv::ProductVersion(), std::regex(R"(\d+\.\d+\.\d+)")))
      << qv::ProductVersion();
  EXPECT_EQ(qv::VersionLine("qvdecode"),
            std::string("qvdecode (QV EUMETSAT Decode) ") + qv::ProductVersion());
}

}  // namespace
