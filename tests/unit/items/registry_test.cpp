/*
 * Tests the process-wide item registry. A full id has the form "TOPIC.KEY" and is split at the
 * first dot. Topic and key match without regard to case, and each id gets a positive handle that
 * stays the same and is never given to another id; 0 means the id is unknown. The tests read and
 * write items through handles and check that writes reach the fake DDE layer. They also cover
 * finding a topic across databases whose topics differ only in case, and listing items in
 * case-insensitive order.
 */
#include "items/item_registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "items/database.h"
#include "items_fakes.h"

namespace qv {
namespace {

using ::testing::ElementsAre;
using testing::FakeDdeLayer;
using ::testing::IsSupersetOf;
using testing::TPush;

// The handle table lives as long as the process, so every test uses
// topics of its own.
class RegistryTest : public ::testing::Test {
 protected:
  FakeClock clock;
  FakeDdeLayer dde;
  std::unique_ptr<TQVDataBase> Make(const std::string& topic, bool autoCreate = true) {
    // Because &dde is passed in, values written to this database can be seen as pushes on the
    // fake.
    auto made = std::make_unique<TQVDataBase>(1024, &dde, 1024, clock);
    made->SetTopic(topic);
    made->SetAutoCreate(autoCreate, "");
    return made;
  }
};

// The split happens at the first dot, so the key keeps any further dots. Topic and key may each be
// empty. Without a dot the split returns false and both outputs stay empty.
TEST(FullItemId, SplitsAtTheFirstDot) {
  const struct {
    const char* id;
    bool ok;
    const char* topic;
    const char* key;
  } cases[] = {{"DATA.ST01.WATERLEVEL", true, "DATA", "ST01.WATERLEVEL"},
               {"DATA.$STATUS", true, "DATA", "$STATUS"},
               {"DATA.", true, "DATA", ""},
               {".KEY", true, "", "KEY"},
               {"NODOT", false, "", ""}};
  for (const auto& c : cases) {
    std::string topic;
    std::string key;
    EXPECT_EQ(SplitFullItemId(c.id, topic, key), c.ok) << c.id;
    EXPECT_EQ(topic, c.topic) << c.id;
    EXPECT_EQ(key, c.key) << c.id;
  }
}

TEST_F(RegistryTest, HandlesAreStableAcrossLetterCaseAndNeverReused) {
  auto db = Make("HND");
  db->AddItem("ST01.WATERLEVEL");
  db->AddItem("ST01.TEMP");
  const int level = GetItemHandle("HND.ST01.WATERLEVEL");
  ASSERT_GT(level, 0);
  EXPECT_EQ(GetItemHandle("hnd.st01.waterlevel"), level);
  const int temp = GetItemHandle("Hnd.St01.Temp");
  // Here the second handle asked for is exactly one more than the first.
  EXPECT_EQ(temp, level + 1);
  EXPECT_EQ(GetItemNameByHandle(level), "HND.ST01.WATERLEVEL");
  EXPECT_EQ(GetItemNameByHandle(temp), "Hnd.St01.Temp");  // first spelling asked
  EXPECT_EQ(GetItemHandle("HND.ST01.WATERLEVEL"), level);

  const struct {
    const char* id;
  } unknown[] = {{"HNDST01"}, {"HND.NO.SUCH.ITEM"}, {"NOTOPIC.ST01.TEMP"}, {"HND."}};
  // No dot, an unknown key, an unknown topic and an empty key all give handle 0.
  for (const auto& c : unknown) EXPECT_EQ(GetItemHandle(c.id), 0) << c.id;
  EXPECT_FALSE(db->ItemExists("NO.SUCH.ITEM"));  // handles never create items

  EXPECT_EQ(GetItemNameByHandle(0), "");
  EXPECT_EQ(GetItemNameByHandle(-1), "");
  // Zero, negative and never-issued handles all give an empty name.
  EXPECT_EQ(GetItemNameByHandle(temp + 100000), "");
}

TEST_F(RegistryTest, ReadsAndWritesThroughHandles) {
  auto db = Make("RW");
  db->SetValue("ST01.TEMP", "12.5");
  db->AdviseStart("ST01.TEMP");
  const int handle = GetItemHandle("RW.ST01.TEMP");
  std::string value = "stale";
  double stamp = 0;
  ASSERT_TRUE(ReadItemByHandle(handle, value, stamp));
  EXPECT_EQ(value, "12.5");
  EXPECT_DOUBLE_EQ(stamp, DateTimeValue(clock.LocalNow()));

  clock.Advance(5000);
  EXPECT_TRUE(WriteItemByHandle(handle, "13"));
  ASSERT_TRUE(ReadItemByHandle(handle, value, stamp));
  EXPECT_EQ(value, "13");
  EXPECT_DOUBLE_EQ(stamp, DateTimeValue(clock.LocalNow()));
  // The write through the handle reaches the DDE layer once, using the service name from
  // FirstServiceName. The thread id is left default because equality ignores it.
  EXPECT_THAT(dde.Pushes, ElementsAre(TPush{"VIDidada", "RW", "ST01.TEMP", "13", {}}));
  dde.Pushes.clear();

  // The same with variants: numbers are written as their text.
  EXPECT_TRUE(WriteItemByHandle(handle, Variant(13.5)));
  // The variant starts as an integer to show that a read replaces it with the value's text.
  Variant read(std::int32_t{7});
  ASSERT_TRUE(ReadItemByHandle(handle, read, stamp));
  EXPECT_EQ(read, Variant("13.5"));
  // An array variant cannot be written, so the call returns false.
  EXPECT_FALSE(WriteItemByHandle(handle, Variant(Variant::TArray{})));
  EXPECT_FALSE(ReadItemByHandle(0, read, stamp));
  // A failed read clears the output to an empty string; the string overload does the same below.
  EXPECT_EQ(read, Variant(""));

  value = "stale";
  EXPECT_FALSE(ReadItemByHandle(0, value, stamp));
  EXPECT_EQ(value, "");
  EXPECT_FALSE(WriteItemByHandle(handle + 100000, "x"));

  // A handle outlives its database; reading it then fails.
  db.reset();
  // The handle's name outlives the database, but reads and writes through the handle now fail.
  EXPECT_EQ(GetItemNameByHandle(handle), "RW.ST01.TEMP");
  EXPECT_FALSE(ReadItemByHandle(handle, value, stamp));
  EXPECT_FALSE(WriteItemByHandle(handle, "14"));
}

TEST_F(RegistryTest, TopicsMatchIgnoringCaseAndTheFirstDatabaseWins) {
  auto first = Make("TWIN");
  // Both databases use the same topic in different case. Lookups go to the first, so an item that
  // only the second holds gets handle 0.
  auto second = Make("twin");
  first->AddItem("ONLY.FIRST");
  second->AddItem("ONLY.SECOND");
  EXPECT_TRUE(TopicExists("Twin"));
  EXPECT_FALSE(TopicExists("TWINS"));
  EXPECT_GT(GetItemHandle("twin.ONLY.FIRST"), 0);
  EXPECT_EQ(GetItemHandle("twin.ONLY.SECOND"), 0);
  std::vector<std::string> topics{"kept"};
  // ListTopics appends to the list, so "kept" stays at the front and both spellings follow.
  EXPECT_TRUE(ListTopics(topics));
  EXPECT_EQ(topics.front(), "kept");
  EXPECT_THAT(topics, IsSupersetOf({"TWIN", "twin"}));
  second.reset();
  first.reset();
  EXPECT_FALSE(TopicExists("TWIN"));
}

TEST_F(RegistryTest, ListsItemsSortedIgnoringCase) {
  auto db = Make("LST");
  for (const char* key : {"st02.b", "ST01.A", "$STATUS", "ST01._X", "st01.z"}) db->AddItem(key);
  std::vector<std::string> list{"old"};
  EXPECT_TRUE(ListTopicItems(list, "lst"));
  // The order puts "ST01._X" after "st01.z", which fits a comparison on upper-cased text: '_' is
  // 0x5F, after 'Z' at 0x5A but before 'z' at 0x7A. "$" at 0x24 sorts first.
  EXPECT_THAT(list, ElementsAre("$STATUS", "ST01.A", "st01.z", "ST01._X", "st02.b"));
  list = {"old"};
  EXPECT_FALSE(ListTopicItems(list, "NOPE"));
  // A failed listing leaves the list empty rather than keeping the old entries.
  EXPECT_TRUE(list.empty());

  // The registry is shared by the whole process, so this list also holds other tests' items. Only
  // the LST entries are checked by name, while the sort order is checked over the whole list.
  ListAllItems(list);
  std::vector<std::string> mine;
  std::copy_if(list.begin(), list.end(), std::back_inserter(mine),
               [](const std::string& id) { return id.rfind("LST.", 0) == 0; });
  EXPECT_THAT(mine,
              ElementsAre("LST.$STATUS", "LST.ST01.A", "LST.st01.z", "LST.ST01._X", "LST.st02.b"));
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), [](const auto& a, const auto& b) {
    return CompareItemKeys(a, b) < 0;
  }));
}

}  // namespace
}  // namespace qv
