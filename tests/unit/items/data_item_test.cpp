#include "items/data_item.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

// A value is kept inside the item while it fits the item's room and in a
// block of its own when it does not; whichever way, it reads back exactly,
// and only a byte-wise difference counts as a change.
TEST(DataItem, ValuesReadBackExactlyWhereverTheyAreKept) {
  const std::string longValue(300, 'x');
  const std::string hugeValue(70000, 'y');  // longer than any room
  const std::string withZero("a\0b", 3);
  struct TStep {
    std::string Value;
    bool Changes;
  };
  const std::vector<TStep> steps = {{"", false},       {"12.5", true},
                                    {"12.5", false},   {"13.25", true},
                                    {longValue, true}, {longValue, false},
                                    {"9", true},       {hugeValue, true},
                                    {"", true},        {withZero, true},
                                    {"a", true},       {longValue + "z", true},
                                    {longValue, true}, {"11/02/2026 08:00:00", true}};
  auto item = TDataItem::Create("ST01.HG", 1.0);
  bool changedSoFar = false;
  double now = 2.0;
  for (const TStep& step : steps) {
    item->SetValue(step.Value, now);
    changedSoFar = changedSoFar || step.Changes;
    EXPECT_EQ(item->Value(), step.Value) << step.Value.size();
    EXPECT_EQ(item->Changed, changedSoFar) << step.Value.size();
    EXPECT_EQ(item->TimeStamp, now);
    EXPECT_EQ(item->Key(), "ST01.HG");
    now += 1.0;
  }
}

// A value may be stored from a part of the item's own value, inside the
// item or outside it.
TEST(DataItem, AValueTakenFromItsOwnValueIsStoredWhole) {
  for (const std::string& start : {std::string("0123456789"), std::string(500, 'q') + "tail"}) {
    auto item = TDataItem::Create("K", 0.0, start);
    const std::string expected = start.substr(3);
    item->SetValue(item->Value().substr(3), 1.0);
    EXPECT_EQ(item->Value(), expected);
    item->SetValue(item->Value().substr(0, 2), 2.0);
    EXPECT_EQ(item->Value(), expected.substr(0, 2));
  }
}

TEST(DataItem, CreationHoldsTheKeyTheValueAndRoomAsked) {
  struct TCase {
    std::string Key;
    std::string Value;
    std::size_t Room;
  };
  const std::vector<TCase> cases = {
      {"", "", 0},
      {"A", "", 40},
      {"STATION.SENSOR.$LASTUPDATE", "11/02/2026 08:00:00", 0},
      {std::string(100000, 'k'), "v", 0},
      {std::string("Z\0Z", 3), std::string(65535, 'w'), 0},
  };
  for (const TCase& c : cases) {
    auto item = TDataItem::Create(c.Key, 5.5, c.Value, c.Room);
    EXPECT_EQ(item->Key(), c.Key);
    EXPECT_EQ(item->Value(), c.Value);
    EXPECT_GE(item->ValueRoom(), std::max(c.Value.size(), c.Room)) << c.Key.size();
    EXPECT_FALSE(item->Changed);
    EXPECT_FALSE(item->IsTemplate);
    EXPECT_EQ(item->AdviseCount, 0);
    EXPECT_EQ(item->TimeStamp, 5.5);
    EXPECT_FALSE(item->HasLinks());
  }
  // A value beyond what an item can hold inside is kept outside, whole,
  // and no room is made for it in the item.
  const std::string huge(65536, 'h');
  for (std::size_t room : {std::size_t{0}, huge.size()}) {
    auto item = TDataItem::Create("H", 0.0, huge, room);
    EXPECT_EQ(item->Value(), huge);
    EXPECT_LT(item->ValueRoom(), 64u);
  }
}

TEST(DataItem, LinksKeepOrderAndDuplicatesBesideAValueKeptOutside) {
  auto item = TDataItem::Create("L", 0.0);
  EXPECT_TRUE(item->Links().empty());
  item->AddLink("APP1");
  item->SetValue(std::string(200, 'v'), 1.0);
  item->AddLink("APP2");
  item->AddLink("APP1");
  item->SetValue("short", 2.0);
  EXPECT_TRUE(item->HasLinks());
  EXPECT_EQ(item->Links(), (std::vector<std::string>{"APP1", "APP2", "APP1"}));
  EXPECT_EQ(item->Value(), "short");
}

}  // namespace
}  // namespace qv
