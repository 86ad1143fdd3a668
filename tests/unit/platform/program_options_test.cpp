// The programs' shared command-line reading: "--name VALUE" and
// "--name=VALUE", missing and empty values, and the home directory.
#include "platform/program_options.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/registry.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Reads `words` (after a program name) with the options "--home" and
// "--flag"; the values, the plain words and the first problem.
struct TRead {
  std::vector<std::string> homes;
  std::vector<std::string> words;
  std::optional<std::string> problem;
};

TRead Read(std::vector<std::string> words) {
  words.insert(words.begin(), "prog");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  TArgumentReader args(static_cast<int>(argv.size()), argv.data());
  TRead read;
  while (args.Next()) {
    if (args.Is("--home")) {
      std::string home;
      read.problem = args.NonEmptyValue("--home", "a directory", home);
      if (read.problem) break;
      read.homes.push_back(home);
    } else {
      read.words.push_back(args.Arg());
    }
  }
  return read;
}

TEST(ArgumentReader, ValuesFollowOrJoinTheirOption) {
  struct TCase {
    std::vector<std::string> args;
    std::vector<std::string> homes;
    std::vector<std::string> words;
    std::optional<std::string> problem;
  };
  const TCase cases[] = {
      {{"--home", "/a", "x"}, {"/a"}, {"x"}, std::nullopt},
      {{"--home=/b", "--home", "--flag"}, {"/b", "--flag"}, {}, std::nullopt},  // taken as it is
      {{"--home=a=b"}, {"a=b"}, {}, std::nullopt},
      {{"--homes", "/c"}, {}, {"--homes", "/c"}, std::nullopt},  // another option
      {{"--home"}, {}, {}, "--home needs a directory"},
      {{"--home="}, {}, {}, "--home needs a directory"},
      {{"--home", ""}, {}, {}, "--home needs a directory"},
  };
  for (const TCase& c : cases) {
    const TRead read = Read(c.args);
    EXPECT_EQ(read.homes, c.homes) << c.args.front();
    EXPECT_EQ(read.words, c.words) << c.args.front();
    EXPECT_EQ(read.problem, c.problem) << c.args.front();
  }
}

TEST(ResolveHome, OptionThenRegistryThenWorkingDirectory) {
  const fs::path dir = fs::temp_directory_path() / ("qv_home_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string home;
  std::string error;
  // --home: must exist; one "/" at the end.
  ASSERT_TRUE(ResolveHome(dir.string(), nullptr, home, error)) << error;
  EXPECT_EQ(home, dir.string() + "/");
  ASSERT_TRUE(ResolveHome(dir.string() + "/", nullptr, home, error));
  EXPECT_EQ(home, dir.string() + "/");
  EXPECT_FALSE(ResolveHome((dir / "missing").string(), nullptr, home, error));
  EXPECT_EQ(error, "the home directory " + (dir / "missing").string() + " does not exist");
  // The registry's Home when it names a directory, else the working one.
  TMemoryRegistry registry;
  registry.WriteString(kSettingsKey, "Home", dir.string());
  ASSERT_TRUE(ResolveHome("", &registry, home, error));
  EXPECT_EQ(home, dir.string() + "/");
  registry.WriteString(kSettingsKey, "Home", (dir / "missing").string());
  ASSERT_TRUE(ResolveHome("", &registry, home, error));
  EXPECT_EQ(home, fs::current_path().string() + "/");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qv
