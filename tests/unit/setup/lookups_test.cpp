/*
 * Covers the lookups that read and write setup parameters through a scripted setup server: station
 * by SatID, channel format, channel demodulation value, the site-type rewrite, and the home
 * directory read from a registry. The fake server answers from its Parameters map, records what
 * was asked and written, and can be set to fail or throw. Each test is therefore a table of server
 * states and expected answers. Channel numbers are trimmed of spaces before being used as keys,
 * except where a given format is written back.
 */
#include "setup/lookups.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/registry.h"
#include "fakes/scripted_setup_server.h"
#include "setup/home_directory.h"

namespace qv {
namespace {

TEST(StationForSatID, AnswerDecodeAllAndFailure) {
  struct Case {
    bool known;
    bool decodeAll;
    bool fail;
    const char* expected;
  };
  const Case cases[] = {
      {true, false, false, "RIVER1"},  {false, false, false, "ERROR"},
      {true, true, false, "1A2B3C4D"}, {false, true, false, "1A2B3C4D"},
      {true, false, true, "ERROR"},    {true, true, true, "ERROR"},
  };
  for (const Case& c : cases) {
    TScriptedSetupServer server;
    if (c.known) server.Parameters["SATID,1A2B3C4D"] = "RIVER1";
    server.FailParameters = c.fail;
    // With decodeAll, the SatID itself comes back whenever the query succeeds, known or not. A
    // failed query gives ERROR either way.
    EXPECT_EQ(StationForSatID(server, "1A2B3C4D", c.decodeAll), c.expected);
    // Every call makes exactly one query, whatever the flags.
    EXPECT_EQ(server.Asked, std::vector<std::string>{"SATID,1A2B3C4D"});
  }
}

TEST(ChannelFormat, ParameterOrTheRuleByNumber) {
  struct Case {
    const char* channel;
    const char* parameter;  // "Channel,<trimmed>" value, or nullptr
    bool fail;
    const char* expected;
  };
  // Numbers up to 100 are GOESTimed and those above 100 are GOESRandom, and a nonempty parameter
  // overrides the number. Text that is not a whole number in range, including empty, 5x and an
  // overflowing value, gives GOESTimed.
  const Case cases[] = {
      {" 57 ", nullptr, false, "GOESTimed"},
      {"100", nullptr, false, "GOESTimed"},
      {"101", nullptr, false, "GOESRandom"},
      {"-3", nullptr, false, "GOESTimed"},
      {" 57 ", "GOESRandom", false, "GOESRandom"},
      {"120", "", false, "GOESRandom"},  // an empty answer is no answer
      {"abc", nullptr, false, "GOESTimed"},
      {"", nullptr, false, "GOESTimed"},
      {"5x", nullptr, false, "GOESTimed"},
      {"99999999999", nullptr, false, "GOESTimed"},
      {"150", "GOESTimed", true, "GOESTimed"},
  };
  for (const Case& c : cases) {
    TScriptedSetupServer server;
    std::string trimmed = c.channel;
    // For an empty channel find_first_not_of gives npos, so this erase clears the string and the
    // next one erases from 0, leaving an empty key.
    trimmed.erase(0, trimmed.find_first_not_of(' '));
    trimmed.erase(trimmed.find_last_not_of(' ') + 1);
    if (c.parameter != nullptr) server.Parameters["Channel," + trimmed] = c.parameter;
    // A failed query yields GOESTimed even for 150, which the number rule would make GOESRandom.
    server.FailParameters = c.fail;
    EXPECT_EQ(ChannelFormat(server, c.channel), c.expected) << "[" << c.channel << "]";
  }
  TScriptedSetupServer server;
  ChannelFormat(server, "abc");
  // A channel that is not a number never reaches the server.
  EXPECT_TRUE(server.Asked.empty());
}

TEST(SetChannelFormat, DerivedFormatsUseTheTrimmedNumber) {
  struct Case {
    const char* channel;
    const char* format;
    bool fail;
    bool result;
    std::vector<std::pair<std::string, std::string>> written;
  };
  // An empty format is derived from the number and written under the trimmed key. A given format
  // is written under the channel exactly as passed, spaces included. A non-number with no format,
  // or a failing server, returns false and writes nothing.
  const Case cases[] = {
      {" 120 ", "", false, true, {{"Channel,120", "GOESRandom"}}},
      {" 57 ", "", false, true, {{"Channel,57", "GOESTimed"}}},
      {" 57 ", "GOESRandom", false, true, {{"Channel, 57 ", "GOESRandom"}}},
      {"abc", "", false, false, {}},
      {"abc", "X", false, true, {{"Channel,abc", "X"}}},
      {"57", "", true, false, {}},
  };
  for (const Case& c : cases) {
    TScriptedSetupServer server;
    server.FailParameters = c.fail;
    EXPECT_EQ(SetChannelFormat(server, c.channel, c.format), c.result) << c.channel;
    EXPECT_EQ(server.Written, c.written) << c.channel;
  }
}

TEST(ChannelDemod, FirstMatchingEntryWins) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> parameters;
    const char* channel;
    const char* expected;
  };
  // -Demod,* lists entry names. Each Demod entry starts with a channel number, and the third field
  // of the first entry whose number equals the trimmed channel is returned. Missing entries are
  // skipped, and anything unmatched gives 100.
  const Case cases[] = {
      {"first of two",
       {{"-Demod,*", "A,B"}, {"Demod,A", "7,x,1200"}, {"Demod,B", "7,y,300"}},
       "7",
       "1200"},
      {"second matches",
       {{"-Demod,*", "A,B"}, {"Demod,A", "8,x,1200"}, {"Demod,B", "7,y,300"}},
       " 7 ",
       "300"},
      {"missing entry skipped", {{"-Demod,*", "A,B"}, {"Demod,B", "7,y,300"}}, "7", "300"},
      {"no match", {{"-Demod,*", "A"}, {"Demod,A", "8,x,1200"}}, "7", "100"},
      {"empty list", {{"-Demod,*", ""}}, "7", "100"},
      {"no list", {}, "7", "100"},
      {"not a number", {{"-Demod,*", "A"}, {"Demod,A", "7,x,1200"}}, "seven", "100"},
      {"entry not a number", {{"-Demod,*", "A"}, {"Demod,A", "x,7,1200"}}, "7", "100"},
  };
  for (const Case& c : cases) {
    TScriptedSetupServer server;
    server.Parameters = c.parameters;
    EXPECT_EQ(ChannelDemod(server, c.channel), c.expected) << c.what;
  }
  TScriptedSetupServer failing;
  failing.FailParameters = true;
  // Failing and throwing servers both fall back to 100, the same answer as no match.
  EXPECT_EQ(ChannelDemod(failing, "7"), "100");
  TScriptedSetupServer throwing;
  throwing.Throw = true;
  EXPECT_EQ(ChannelDemod(throwing, "7"), "100");
}

TEST(CheckSiteType, OnlyPylorIsRewritten) {
  struct Case {
    const char* siteType;  // nullptr: no value
    bool fail;
    bool written;
  };
  // Only PYLOR, in any case, is rewritten to 7264 under the same key. PYLOR2 does not count, and a
  // failing server stops the write.
  const Case cases[] = {
      {"PYLOR", false, true},  {"pylor", false, true},   {"NONE", false, false},
      {nullptr, false, false}, {"PYLOR2", false, false}, {"PYLOR", true, false},
  };
  for (const Case& c : cases) {
    TScriptedSetupServer server;
    if (c.siteType != nullptr) server.Parameters["Station:R1,SiteType"] = c.siteType;
    server.FailParameters = c.fail;
    CheckSiteType(server, "R1");
    const std::vector<std::pair<std::string, std::string>> expected =
        c.written
            ? std::vector<std::pair<std::string, std::string>>{{"Station:R1,SiteType", "7264"}}
            : std::vector<std::pair<std::string, std::string>>{};
    EXPECT_EQ(server.Written, expected) << (c.siteType ? c.siteType : "(none)");
  }
}

TEST(HomeDirectory, RegistryValueWhenItIsADirectoryElseTheWorkingDirectory) {
  const std::string existing = std::filesystem::temp_directory_path().string();
  struct Case {
    const char* home;  // nullptr: no value
    std::string cwd;
    std::string expected;
  };
  const Case cases[] = {
      {nullptr, "/work", "/work/"},
      {nullptr, "/work/", "/work/"},
      {"", "/work", "/work/"},
      {"/no/such/dir", "/work", "/work/"},
  };
  for (const Case& c : cases) {
    TMemoryRegistry reg;
    if (c.home != nullptr) reg.WriteString(kSettingsKey, "Home", c.home);
    // Without a usable value (none, empty, or a path that is not a directory) the working
    // directory is used, with a trailing slash added only when missing.
    EXPECT_EQ(HomeDirectory(reg, c.cwd), c.expected);
  }
  TMemoryRegistry reg;
  // Written under a literal key path with the lower-case name home rather than Home. HomeDirectory
  // still finds it and returns the existing directory with a slash appended if missing.
  reg.WriteString("\\SOFTWARE\\orvane corporation\\Quovelle\\Settings\\", "home", existing);
  std::string expected = existing;
  if (expected.back() != '/') expected += '/';
  EXPECT_EQ(HomeDirectory(reg, "/work"), expected);
}

}  // namespace
}  // namespace qv
