/*
 * Tests TRegistryFile, which holds keys and values read from or written as REGEDIT4 text, and
 * RegistryFilePath, which chooses where that file lives. Each fixture test gets its own directory,
 * named from the process id and the test name. Some tests feed text straight to LoadFromText and
 * inspect Problems and the reads. Others write through one instance and reopen the file with
 * another to check what reached disk.
 */
#include "platform/registry_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "base/atomic_file.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
// Reads and writes name keys without a root, while the file text puts them under
// HKEY_LOCAL_MACHINE.
const std::string kSettings = "Software\\Orvane Corporation\\Quovelle\\Settings";

class RegistryFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("qv_registry_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(RegistryFileTest, ReadsAWindowsFileWithCrLfCommentsAndEscapes) {
  // The text covers CRLF endings, a ';' comment, doubled backslashes, escaped quotes, the '@'
  // default value, a dword, a root in lower case, and a hex(1) value continued onto the next line
  // by a trailing backslash.
  const std::string text =
      "REGEDIT4\r\n"
      "\r\n"
      "; written on the old station\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Orvane Corporation\\Quovelle\\Settings]\r\n"
      "\"Home\"=\"C:\\\\QV\\\\\"\r\n"
      "\"Quote\"=\"say \\\"hi\\\"\"\r\n"
      "@=\"default\"\r\n"
      "\"Count\"=dword:0000001f\r\n"
      "\r\n"
      "[hkey_local_machine\\Software\\Orvane Corporation\\Quovelle\\Users\\JOE]\r\n"
      "\"Password\"=hex(1):3f,00,c2,00,\\\r\n"
      "  00,00,01,00,00,00\r\n";
  TRegistryFile reg(PathOf("r.reg"));
  reg.LoadFromText(text);
  // The streamed front() is evaluated only when the expectation fails, which means Problems is not
  // empty.
  EXPECT_TRUE(reg.Problems().empty()) << reg.Problems().front().Text;
  // Value names match without regard to case: "HOME" finds "Home".
  EXPECT_EQ(reg.ReadString(kSettings, "HOME").value_or("?"), "C:\\QV\\");
  EXPECT_EQ(reg.ReadString(kSettings, "Quote").value_or("?"), "say \"hi\"");
  EXPECT_EQ(reg.ReadString(kSettings, "").value_or("?"), "default");
  // A dword reads back as decimal text: 0x1f gives "31".
  EXPECT_EQ(reg.ReadString(kSettings, "Count").value_or("?"), "31");
  // Zero bytes inside a hex(1) text are kept; only the terminator goes.
  EXPECT_EQ(reg.ReadString("software\\orvane corporation\\quovelle\\users\\joe", "password")
                .value_or("?"),
            std::string("\x3f\xc2\x00\x01", 4));
  // Subkey names keep the case they had in the file.
  EXPECT_EQ(reg.SubKeyNames("Software\\Orvane Corporation\\Quovelle\\Users"),
            std::vector<std::string>{"JOE"});
}

// Each bad line is reported with its 1-based number and then skipped, and parsing goes on. The
// HKEY_CURRENT_USER header is reported, but the value under it is dropped without a report.
TEST_F(RegistryFileTest, MalformedLinesAreReportedWithTheirNumberAndSkipped) {
  const std::string text =
      "[HKEY_LOCAL_MACHINE\\Software\\A]\n"  // 1: no header before it
      "\"Good\"=\"1\"\n"                     // 2
      "\"NoEquals\" \"x\"\n"                 // 3
      "\"Open=\"x\n"                         // 4
      "\"Bad\"=\"a\\qb\"\n"                  // 5: unknown escape
      "garbage\n"                            // 6
      "\"Hex\"=hex(1):3f,0\n"                // 7
      "\"Wide\"=hex(1):3f,01,00,00\n"        // 8: above 255
      "\"Multi\"=hex(7):00,00\n"             // 9
      "\"Tail\"=\"x\" y\n"                   // 10
      "[HKEY_CURRENT_USER\\Software\\B]\n"   // 11
      "\"Skipped\"=\"1\"\n"                  // 12: silently, under a skipped key
      "[HKEY_LOCAL_MACHINE\\Software\\A\n"   // 13
      "\"Dword\"=dword:xyz\n"                // 14: reported even under a bad key
      "[HKEY_LOCAL_MACHINE\\Software\\A]\n"  // 15
      "\"Last\"=\"2\"\n";                    // 16
  TRegistryFile reg(PathOf("r.reg"));
  reg.LoadFromText(text);
  std::map<int, std::string> lines;
  // The map keeps one text per line, so the check covers which lines were reported, not how many
  // problems each one had.
  for (const auto& p : reg.Problems()) lines[p.Line] = p.Text;
  std::vector<int> numbers;
  for (const auto& [line, why] : lines) numbers.push_back(line);
  // Only the first problem's text is checked: a file that does not start with the header is
  // reported against its first line.
  EXPECT_EQ(numbers, (std::vector<int>{1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14}));
  EXPECT_EQ(lines[1], "missing REGEDIT4 header");
  EXPECT_EQ(reg.ReadString("Software\\A", "Good").value_or("?"), "1");
  EXPECT_EQ(reg.ReadString("Software\\A", "Last").value_or("?"), "2");
  // Only Good and Last reach Software\A. The unclosed header does not stop the later valid header
  // from taking effect.
  EXPECT_EQ(reg.ValueNames("Software\\A").size(), 2u);
  EXPECT_FALSE(reg.KeyExists("Software\\B"));
}

TEST_F(RegistryFileTest, EveryChangeIsWrittenAndReadsBackUnchanged) {
  // The directories in the path do not exist yet, and they must be created for the file to be
  // written.
  const std::string path = PathOf("sub/dir/registry.reg");  // directories are created
  // The value mixes control bytes, a quote, a backslash, high bytes and an embedded zero, seven
  // bytes in all, so it can only survive if it is encoded when written.
  const std::string secret("\x01\x02\"\\\xff\x00z", 7);
  {
    // Load on a missing file succeeds, and each write saves at once, so all the changes are on
    // disk once this instance is gone.
    TRegistryFile reg(path);
    ASSERT_TRUE(reg.Load());
    ASSERT_TRUE(reg.WriteString(kSettings, "Home", "/opt/qv/"));
    ASSERT_TRUE(reg.WriteString("Software\\Users\\Ann", "Password", secret));
    ASSERT_TRUE(reg.WriteString("Software\\Users\\Ann", "Long", std::string(200, '\x80')));
    ASSERT_TRUE(reg.WriteString("Software\\Users\\Ann", "Quoted \"name\"", "a\\b"));
    ASSERT_TRUE(reg.CreateKey("Software\\Empty"));
  }
  std::string written;
  ASSERT_TRUE(ReadWholeFile(path, written));
  EXPECT_EQ(written.rfind("REGEDIT4\n", 0), 0u);
  // No written line may exceed 80 characters, so the 200-byte value has to be split across
  // continued lines.
  for (std::size_t start = 0, end; start < written.size(); start = end + 1) {
    end = written.find('\n', start);
    if (end == std::string::npos) end = written.size();
    EXPECT_LE(end - start, 80u) << written.substr(start, end - start);
  }
  TRegistryFile again(path);
  ASSERT_TRUE(again.Load());
  EXPECT_TRUE(again.Problems().empty());
  EXPECT_EQ(again.ReadString(kSettings, "home").value_or("?"), "/opt/qv/");
  EXPECT_EQ(again.ReadString("Software\\Users\\Ann", "Password").value_or("?"), secret);
  EXPECT_EQ(again.ReadString("Software\\Users\\Ann", "Long").value_or("?"),
            std::string(200, '\x80'));
  EXPECT_EQ(again.ReadString("Software\\Users\\Ann", "Quoted \"name\"").value_or("?"), "a\\b");
  EXPECT_TRUE(again.KeyExists("Software\\Empty"));
  // Reloading and rendering again gives the same text byte for byte.
  EXPECT_EQ(again.ToText(), written);

  // Deleting Software\Users takes its subkey Ann with it. A third instance reads the file again to
  // show the deletion was saved and that other keys remain.
  ASSERT_TRUE(again.DeleteKey("Software\\Users"));
  TRegistryFile third(path);
  ASSERT_TRUE(third.Load());
  EXPECT_FALSE(third.KeyExists("Software\\Users\\Ann"));
  EXPECT_TRUE(third.KeyExists(kSettings));
}

TEST_F(RegistryFileTest, WritesTheRequestedModeAndRefusesNamesTheFileCannotHold) {
  const std::string path = PathOf("users.reg");
  // The second constructor argument sets the file's permission bits, which the stat check expects
  // to be exactly 0600.
  TRegistryFile reg(path, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(reg.WriteString("Software\\Users\\Bob", "Access", "x"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Names containing CR or LF are refused, and the refused calls add nothing to the file, which is
  // reloaded with only Access under Bob.
  EXPECT_FALSE(reg.WriteString("Software\\Users\\Bob", "Bad\nName", "x"));
  EXPECT_FALSE(reg.CreateKey("Software\\Bad\rKey"));
  TRegistryFile again(path);
  ASSERT_TRUE(again.Load());
  EXPECT_TRUE(again.Problems().empty());
  EXPECT_EQ(again.ValueNames("Software\\Users\\Bob"), std::vector<std::string>{"Access"});
}

TEST_F(RegistryFileTest, AFailedWriteIsReportedAndTheOldFileStays) {
  const std::string path = PathOf("ro/registry.reg");
  TRegistryFile reg(path);
  ASSERT_TRUE(reg.WriteString(kSettings, "Home", "/a/"));
  // With the directory read-only, the second write cannot save. The skip covers users whose rights
  // get past the permission bits.
  fs::permissions(dir_ / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  if (::access((dir_ / "ro").c_str(), W_OK) == 0) GTEST_SKIP() << "running with override rights";
  EXPECT_FALSE(reg.WriteString(kSettings, "Home", "/b/"));
  EXPECT_FALSE(reg.LastError().empty());
  fs::permissions(dir_ / "ro", fs::perms::owner_all);
  TRegistryFile again(path);
  ASSERT_TRUE(again.Load());
  // The failed write left the file as it was, so it still holds "/a/".
  EXPECT_EQ(again.ReadString(kSettings, "Home").value_or("?"), "/a/");
}

TEST_F(RegistryFileTest, MissingFileIsAnEmptyRegistry) {
  TRegistryFile reg(PathOf("none.reg"));
  // A missing file loads as an empty registry, and loading does not create it.
  EXPECT_TRUE(reg.Load());
  EXPECT_FALSE(reg.KeyExists("Software"));
  EXPECT_FALSE(fs::exists(PathOf("none.reg")));
}

TEST_F(RegistryFileTest, Utf16FileIsRead) {
  const std::string narrow = "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\A]\r\n\"N\"=\"v\"\r\n";
  // A byte-order mark and a zero after each ASCII byte turn the text into UTF-16 little-endian,
  // which LoadFromText must recognise.
  std::string wide = "\xFF\xFE";
  for (char c : narrow) {
    wide += c;
    wide += '\0';
  }
  TRegistryFile reg(PathOf("w.reg"));
  reg.LoadFromText(wide);
  EXPECT_TRUE(reg.Problems().empty());
  EXPECT_EQ(reg.ReadString("Software\\A", "N").value_or("?"), "v");
}

TEST(RegistryFilePathTest, FollowsTheLocationRules) {
  const std::string existing = fs::temp_directory_path().string();  // stands for /etc's file
  struct Case {
    std::map<std::string, std::string> env;
    std::string systemPath;
    std::string expected;
  };
  // A non-empty QV_REGISTRY wins. An empty one is ignored, and the system path is used because it
  // exists. Otherwise the path goes under XDG_CONFIG_HOME, and when that is empty, under HOME's
  // ".config".
  const Case cases[] = {
      {{{"QV_REGISTRY", "/x/r.reg"}, {"XDG_CONFIG_HOME", "/c"}}, existing, "/x/r.reg"},
      {{{"QV_REGISTRY", ""}, {"XDG_CONFIG_HOME", "/c"}}, existing, existing},
      {{{"XDG_CONFIG_HOME", "/c"}}, "/no/such/file.reg", "/c/quovelle/registry.reg"},
      {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}},
       "/no/such/file.reg",
       "/home/u/.config/quovelle/registry.reg"},
  };
  for (const Case& c : cases) {
    // Returns null for a variable the row does not set, the same way getenv does.
    const auto env = [&](const char* name) -> const char* {
      const auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(RegistryFilePath(env, c.systemPath), c.expected);
  }
}

}  // namespace
}  // namespace qv
