/*
 * Tests TQVDataBase's save and load of a file pair: a settings file in INI form and an item file
 * with the extra suffix ".STR", with four lines per item for the key, the value and two flags. The
 * tests cover the exact bytes written, round trips of text that an INI line could not hold,
 * progress captions during a save, and how ItemCount and Version limit what is read. They also
 * cover damaged item text, older files that keep the items in the INI itself, and saves that fail
 * part way. Failing saves are driven by swapping in the file steps the database uses.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "base/base64.h"
#include "items/database.h"
#include "items/item_files.h"
#include "items_fakes.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakeProgress;

class PersistenceTest : public ::testing::Test {
 protected:
  // Every database made here shares this clock, so timestamps can be compared with
  // clock.LocalNow().
  FakeClock clock;
  fs::path dir;
  std::string file;
  // db is built during member initialisation, before SetUp runs, and Make reads clock, so clock
  // must be declared above db.
  std::unique_ptr<TQVDataBase> db = Make();

  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Each test gets a directory named after itself. remove_all clears anything left from an
    // earlier run that crashed.
    dir = fs::path(::testing::TempDir()) / ("qv_items_" + std::string(info->name()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    file = (dir / "DECODEDATA.DAT").string();
  }
  void TearDown() override { fs::remove_all(dir); }

  std::unique_ptr<TQVDataBase> Make() {
    auto made = std::make_unique<TQVDataBase>(1024, nullptr, 1024, clock);
    made->SetAutoCreate(true, "");
    return made;
  }
  static std::string Read(const std::string& path) {
    std::string text;
    // EXPECT rather than ASSERT, because ASSERT macros only work in functions that return void. A
    // failed read returns empty text.
    EXPECT_TRUE(ReadWholeFile(path, text)) << path;
    return text;
  }
  static void Write(const std::string& path, const std::string& text) {
    ASSERT_TRUE(WriteFileAtomically(path, text));
  }
  // Every item as key=value/changed/template, in key order.
  static std::vector<std::string> Dump(const TQVDataBase& database) {
    std::vector<std::string> out;
    for (const std::string& key : database.Keys()) {
      const TItemState s = *database.ItemState(key);
      out.push_back(s.Key + "=" + s.Value + "/" + (s.Changed ? "1" : "0") +
                    (s.IsTemplate ? "1" : "0"));
    }
    return out;
  }
  std::vector<std::string> Reloaded() {
    // A fresh database reads the saved pair, so the check depends only on what is on disk.
    auto other = Make();
    other->LoadFromFile(file);
    return Dump(*other);
  }
  std::vector<std::string> DirectoryEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
      names.push_back(entry.path().filename().string());
    }
    // Sorted because directory_iterator gives no fixed order.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(PersistenceTest, WritesTheDocumentedLayout) {
  db->SetValue("ST01.TEMP", "12.5");
  db->AddItem("$STATUS");
  ASSERT_TRUE(db->SaveToFile(file, nullptr));
  // Items are written only to the item file. The settings file holds just the count and version,
  // with CR LF line ends and a trailing blank line. Two items give eight lines in the item file,
  // four per item.
  EXPECT_EQ(Read(file), "[Settings]\r\nItemCount=2\r\nVersion=1\r\n\r\n");
  EXPECT_EQ(Read(file + ".STR"),
            "JFNUQVRVUw==\r\n\r\nMA==\r\nMA==\r\n"
            "U1QwMS5URU1Q\r\nMTIuNQ==\r\nMQ==\r\nMA==\r\n");
}

TEST_F(PersistenceTest, RoundTripsAwkwardKeysValuesAndFlags) {
  // Commas, equals signs, CR and LF, high bytes, a section header and spaces at either end would
  // all break an INI line. They survive here because keys and values are kept only in the item
  // file.
  const std::vector<std::pair<std::string, std::string>> items = {
      {"A,B", "1,2,3"},
      {"K=V", "=x="},
      {"CR\rKEY", "line1\r\nline2\n"},
      {"HIGH\xe9\xff", "\x80\xfe value"},
      {"EMPTY.VALUE", ""},
      {"[Settings]", "ItemCount=99"},
      {" spaced ", "  both ends  "},
  };
  for (const auto& [key, value] : items) db->SetValue(key, value);
  db->AddItem("UNCHANGED");
  ASSERT_TRUE(db->SaveToFile(file, nullptr));
  // Moving the clock an hour ahead before the load shows that loaded items take the load time, not
  // the time of the save.
  clock.Advance(3600000);
  auto other = Make();
  // An item added before the load must be gone afterwards, so loading replaces the contents rather
  // than merging them.
  other->AddItem("REPLACED.BY.LOAD");
  other->LoadFromFile(file);
  EXPECT_EQ(Dump(*other), Dump(*db));
  EXPECT_FALSE(other->ItemExists("REPLACED.BY.LOAD"));
  // Loaded items are stamped now, with no advise count and no links.
  const TItemState s = *other->ItemState("K=V");
  EXPECT_DOUBLE_EQ(s.TimeStamp, DateTimeValue(clock.LocalNow()));
  EXPECT_EQ(s.AdviseCount, 0);
  EXPECT_TRUE(s.Links.empty());
}

TEST_F(PersistenceTest, AnEmptyDatabaseSavesAndLoadsEmpty) {
  ASSERT_TRUE(db->SaveToFile(file, nullptr));
  EXPECT_EQ(Read(file), "[Settings]\r\nItemCount=0\r\nVersion=1\r\n\r\n");
  // With no items, the item file is still written, but it is empty.
  EXPECT_EQ(Read(file + ".STR"), "");
  EXPECT_TRUE(Reloaded().empty());
}

TEST_F(PersistenceTest, ProgressShowsOnePercentStepsAndRestoresTheCaption) {
  const struct {
    int items;
    int updates;
    int lastPercent;
  } cases[] = {{250, 84, 83}, {99, 99, 98}, {100, 100, 99}, {1000, 100, 99}, {0, 0, 0}};
  for (const auto& c : cases) {
    // Each case starts from an empty database, so the item count is exactly c.items.
    db->Clear();
    for (int i = 0; i < c.items; ++i) db->AddItem("I" + std::to_string(1000 + i));
    FakeProgress progress;
    ASSERT_TRUE(db->SaveToFile(file, &progress));
    ASSERT_EQ(progress.Captions.size(), static_cast<std::size_t>(c.updates + 1)) << c.items;
    for (int n = 0; n < c.updates; ++n) {
      EXPECT_EQ(progress.Captions[static_cast<std::size_t>(n)],
                "QV EUMETSAT Decode - " + std::to_string(n) + "%")
          << c.items;
    }
    EXPECT_EQ(progress.Captions.back(), "QV EUMETSAT Decode");
    EXPECT_EQ(progress.Current, "QV EUMETSAT Decode");
  }
}

TEST_F(PersistenceTest, ItemCountBoundsWhatIsRead) {
  std::string itemText;
  // The three items' text stays the same in every case; only the settings text changes.
  for (const char* key : {"A", "B", "C"}) AppendItemLines(itemText, key, "v", false, false);
  const struct {
    const char* settings;
    std::vector<std::string> expected;
  } cases[] = {
      {"[Settings]\r\nItemCount=2\r\nVersion=1\r\n", {"A=v/00", "B=v/00"}},
      {"[Settings]\r\nItemCount=3\r\nVersion=1\r\n", {"A=v/00", "B=v/00", "C=v/00"}},
      {"[Settings]\r\nItemCount=7\r\nVersion=1\r\n", {"A=v/00", "B=v/00", "C=v/00"}},
      {"[Settings]\r\nItemCount=0\r\nVersion=1\r\n", {}},
      {"[Settings]\r\nItemCount=-4\r\nVersion=1\r\n", {}},
      {"[Settings]\r\nVersion=1\r\n", {}},
      {"[Settings]\r\nItemCount=3\r\nVersion=2\r\n", {}},
      {"[settings]\nitemcount = 1\nVERSION=1\n", {"A=v/00"}},  // names ignore case, LF ends
      {"", {}},
  };
  for (const auto& c : cases) {
    // LoadFromTexts takes both texts directly, so the cases never touch the filesystem.
    db->LoadFromTexts(c.settings, &itemText);
    EXPECT_THAT(Dump(*db), ElementsAreArray(c.expected)) << c.settings;
  }
}

TEST_F(PersistenceTest, ReadsPartialItemsStrayCharactersAndDuplicates) {
  const struct {
    const char* what;
    std::string itemText;
    std::vector<std::string> expected;
  } cases[] = {
      // The last item lacks its flag lines: they read as empty.
      {"short last item", "QQ==\r\neA==\r\nMQ==\r\nMQ==\r\nQg==\r\neQ==\r\n", {"A=x/11", "B=y/00"}},
      {"LF only", "QQ==\neA==\nMQ==\nMA==\n", {"A=x/10"}},
      {"stray characters", " Q Q = = \r\n*eA==#\r\n\tMQ==\r\nMA==\x01\r\n", {"A=x/10"}},
      // A key already present (ignoring case) keeps the earlier item.
      {"duplicate key",
       "YQ==\r\nMQ==\r\nMA==\r\nMA==\r\nQQ==\r\nMg==\r\nMA==\r\nMA==\r\n",
       {"a=1/00"}},
      // Out of key order: the items still end up sorted.
      {"unsorted",
       "Qg==\r\nMQ==\r\nMA==\r\nMA==\r\nQQ==\r\nMg==\r\nMA==\r\nMA==\r\n",
       {"A=2/00", "B=1/00"}},
      {"empty file", "", {}},
  };
  for (const auto& c : cases) {
    // ItemCount=10 is more than any case holds, so the count never cuts an item short here.
    db->LoadFromTexts("[Settings]\r\nItemCount=10\r\nVersion=1\r\n", &c.itemText);
    EXPECT_THAT(Dump(*db), ElementsAreArray(c.expected)) << c.what;
  }
}

TEST_F(PersistenceTest, ReadsVersionZeroFilesWithTheItemsInTheIni) {
  // With no Version key, items come from [ItemN] sections with N from 1 to ItemCount. Item2 has an
  // empty key and is skipped, Item6 is past the count of 5, and "Item05" does not match Item5.
  // Section and key names ignore case. Only "1" sets a flag, so "changed=yes" reads as 0. A value
  // keeps everything after the first '=', as in "a=b".
  const std::string settings =
      "[Settings]\r\nItemCount=5\r\n"
      "[Item1]\r\nKey=ST01.TEMP\r\nValue=12.5\r\nChanged=1\r\nIsTemplate=0\r\n"
      "[Item2]\r\nKey=\r\nValue=skipped, no key\r\n"
      "[Item4]\r\nKey=$STATUS\r\nIsTemplate=1\r\n"
      "[Item6]\r\nKey=BEYOND.COUNT\r\n"
      "[Item05]\r\nKey=NOT.ITEM5\r\n"
      "[item3]\r\nkey=ST02.X\r\nvalue=a=b\r\nchanged=yes\r\n";
  // nullptr means there is no item file; everything comes from the settings text.
  db->LoadFromTexts(settings, nullptr);
  EXPECT_THAT(Dump(*db), ElementsAre("$STATUS=/01", "ST01.TEMP=12.5/10", "ST02.X=a=b/00"));
}

TEST_F(PersistenceTest, MissingFilesLeaveTheDatabaseEmpty) {
  db->AddItem("OLD");
  db->LoadFromFile(file);
  // With no settings file, the load still empties the database.
  EXPECT_EQ(db->Count(), 0);
  Write(file, "[Settings]\r\nItemCount=3\r\nVersion=1\r\n");
  db->AddItem("OLD");
  db->LoadFromFile(file);  // no item file
  // A settings file with ItemCount=3 but no item file also leaves the database empty.
  EXPECT_EQ(db->Count(), 0);
}

TEST_F(PersistenceTest, LoadsAHandMadeFileWithCrLfLineEnds) {
  // QV_FIXTURES_DIR is supplied to the build and points at the checked-in sample files.
  const std::string fixture = std::string(QV_FIXTURES_DIR) + "/items/crlf/DECODEDATA.DAT";
  db->LoadFromFile(fixture);
  EXPECT_THAT(Dump(*db), ElementsAre("$STATUS=/00", "ST01.$LASTUPDATE=2006/03/07 14:05:00/10",
                                     "ST01.TEMP=12.5/10", "ST02.NOTE=a,b=c \xe9t\xe9/01"));
  // Saved again, the same bytes come out.
  ASSERT_TRUE(db->SaveToFile(file, nullptr));
  // Saving the loaded file again gives the same bytes, so the writer's format matches the sample
  // written by hand.
  EXPECT_EQ(Read(file), Read(fixture));
  EXPECT_EQ(Read(file + ".STR"), Read(fixture + ".STR"));
}

// A failure at any step of a save leaves the previous pair loadable whole,
// and no temporary file behind.
TEST_F(PersistenceTest, AFailedSaveKeepsThePreviousFiles) {
  for (int i = 0; i < 5; ++i) db->SetValue("OLD" + std::to_string(i), "old");
  ASSERT_TRUE(db->SaveToFile(file, nullptr));
  const std::vector<std::string> previous = Reloaded();
  ASSERT_EQ(previous.size(), 5u);
  // The directory listing is taken now, so any temporary file left by a failed save shows up as a
  // difference.
  const std::vector<std::string> files = DirectoryEntries();

  const struct {
    const char* what;
    int failWrite;   // 1: item file, 2: settings file
    int failCommit;  // 1: item file, 2: settings file
  } cases[] = {{"writing the item file", 1, 0},
               {"writing the settings file", 2, 0},
               {"renaming the item file", 0, 1},
               {"renaming the settings file", 0, 2}};
  for (const auto& c : cases) {
    auto next = Make();
    for (int i = 0; i < 8; ++i) next->SetValue("NEW" + std::to_string(i), "new");
    int writes = 0;
    int commits = 0;
    TSaveFileSteps steps;
    // The default steps are kept so the wrappers can pass every call through except the one chosen
    // to fail.
    const auto write = steps.WriteTemporary;
    const auto commit = steps.Commit;
    steps.WriteTemporary = [&](const std::string& path, std::string_view content,
                               std::string* error) -> std::string {
      // The first write is the item file and the second the settings file. An empty return with
      // error set reports the failure.
      if (++writes == c.failWrite) {
        *error = "disk full";
        return {};
      }
      return write(path, content, error);
    };
    steps.Commit = [&](const std::string& temporary, const std::string& path, std::string* error) {
      if (++commits == c.failCommit) {
        *error = "rename refused";
        return false;
      }
      return commit(temporary, path, error);
    };
    next->SetSaveFileSteps(steps);
    std::string error;
    EXPECT_FALSE(next->SaveToFile(file, nullptr, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
    // Whichever step failed, the old five-item pair still loads in full.
    EXPECT_EQ(Reloaded(), previous) << c.what;
    EXPECT_EQ(DirectoryEntries(), files) << c.what;
  }
}

// The writer dies between the two renames: the new item file stands beside
// the old settings file.  What loads is whole items, as many as the old
// settings file counts, all of them from the new save.
TEST_F(PersistenceTest, AWriterKilledBetweenTheRenamesLeavesWholeItems) {
  // The "threadsafe" style runs the death test in a freshly started child process, which is safer
  // when the test process has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int i = 0; i < 3; ++i) db->SetValue("K" + std::to_string(i), "old");
  ASSERT_TRUE(db->SaveToFile(file, nullptr));
  EXPECT_EXIT(
      {
        auto next = Make();
        for (int i = 0; i < 6; ++i) next->SetValue("K" + std::to_string(i), "new");
        TSaveFileSteps steps;
        const auto commit = steps.Commit;
        int commits = 0;
        steps.Commit = [&](const std::string& temporary, const std::string& path,
                           std::string* error) {
          // The second commit is the settings rename. _Exit(0) ends the child at once, running no
          // destructors, after the item file has been renamed but before the settings file is.
          // Exiting with code 1 would mean this point was never reached.
          if (++commits == 2) std::_Exit(0);
          return commit(temporary, path, error);
        };
        next->SetSaveFileSteps(steps);
        next->SaveToFile(file, nullptr);
        std::_Exit(1);
      },
      ::testing::ExitedWithCode(0), "");
  // The new item file holds K0 to K5, but the old settings count of 3 limits the load to K0, K1
  // and K2.
  EXPECT_THAT(Reloaded(), ElementsAre("K0=new/10", "K1=new/10", "K2=new/10"));
  // The next save clears up and writes a whole pair again.
  ASSERT_TRUE(db->SaveToFile(file, nullptr));
  EXPECT_THAT(Reloaded(), ElementsAre("K0=old/10", "K1=old/10", "K2=old/10"));
}

TEST_F(PersistenceTest, ASaveOverAnOldPairReplacesItAndLeavesNothingElse) {
  db->SetValue("A", "1");
  ASSERT_TRUE(db->SaveToFile(file, nullptr));
  db->SetValue("B", "2");
  ASSERT_TRUE(db->SaveToFile(file, nullptr));
  EXPECT_THAT(Reloaded(), ElementsAre("A=1/10", "B=2/10"));
  // Two saves over the same pair leave only the two files and no temporaries.
  EXPECT_THAT(DirectoryEntries(), ElementsAre("DECODEDATA.DAT", "DECODEDATA.DAT.STR"));
}

TEST_F(PersistenceTest, ASaveIntoAMissingDirectoryFailsAndSaysWhy) {
  db->SetValue("A", "1");
  std::string error;
  // The save does not create the missing parent directory; it fails and fills in error.
  EXPECT_FALSE(db->SaveToFile((dir / "absent" / "DECODEDATA.DAT").string(), nullptr, &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace qv
