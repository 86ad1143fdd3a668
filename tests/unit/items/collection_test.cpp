/*
 * Exercises TCollection and TSortedCollection with a number type: growth by step and overflow,
 * index errors reported as ECollectionError codes, and taking items out versus freeing them
 * through FreeItem. It also covers capacity clamping, and the sorted collection's binary search,
 * duplicate refusal and order among equal keys.
 */
#include "items/collection.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace {

struct TNumber {
  int Value;
  int Tag = 0;
};

// A plain collection that records what it frees.
class TNumbers : public TCollection<TNumber> {
 public:
  using TCollection::TCollection;
  // Freeing here sends every remaining item through FreeItem, so Freed records it.
  ~TNumbers() override { FreeAll(); }
  std::vector<int> Freed;
  // Takes ownership; the item is destroyed when the pointer leaves scope, after its value is
  // noted.
  void FreeItem(std::unique_ptr<TNumber> item) override { Freed.push_back(item->Value); }
};

class TSortedNumbers : public TSortedCollection<TNumber, int> {
 public:
  using TSortedCollection::TSortedCollection;
  int Compare(int a, int b) const override { return a < b ? -1 : a > b ? 1 : 0; }
  int KeyOf(const TNumber* item) const override { return item->Value; }
};

std::unique_ptr<TNumber> N(int value, int tag = 0) {
  return std::make_unique<TNumber>(TNumber{value, tag});
}

std::vector<int> Values(const TCollection<TNumber>& c) {
  std::vector<int> out;
  for (int i = 0; i < c.Count(); ++i) out.push_back(c.ItemAt(i)->Value);
  return out;
}

// The code of the ECollectionError the action throws, or 0 when it throws none.
int ErrorCodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const ECollectionError& e) {
    return e.Code();
  }
  return 0;
}

// Starting capacity 2 with step 3 grows 2 → 5 → 8 for six items. With step 0 the third insert
// throws coOverflow and the count stays 2.
TEST(Collection, GrowsByItsStepAndOverflowsWhenItCannotGrow) {
  TNumbers grows(2, 3);
  for (int i = 0; i < 6; ++i) grows.Insert(N(i));
  EXPECT_EQ(grows.Capacity(), 8);  // 2, then 5, then 8
  EXPECT_EQ(Values(grows), (std::vector<int>{0, 1, 2, 3, 4, 5}));

  TNumbers fixed(2, 0);
  fixed.Insert(N(1));
  fixed.Insert(N(2));
  EXPECT_EQ(ErrorCodeOf([&] { fixed.Insert(N(3)); }), coOverflow);
  EXPECT_EQ(fixed.Count(), 2);
}

// ItemAt and DeleteAt accept 0..Count−1; InsertAt also accepts Count, which appends.
TEST(Collection, IndexErrorsOutsideTheList) {
  TNumbers c(4, 4);
  c.Insert(N(10));
  c.Insert(N(20));
  const struct {
    const char* what;
    std::function<void()> action;
  } cases[] = {
      {"ItemAt -1", [&] { c.ItemAt(-1); }},
      {"ItemAt Count", [&] { c.ItemAt(2); }},
      {"DeleteAt Count", [&] { (void)c.DeleteAt(2); }},
      {"InsertAt Count+1", [&] { c.InsertAt(3, N(0)); }},
      {"InsertAt -1", [&] { c.InsertAt(-1, N(0)); }},
  };
  for (const auto& k : cases) EXPECT_EQ(ErrorCodeOf(k.action), coIndexError) << k.what;
  EXPECT_EQ(Values(c), (std::vector<int>{10, 20}));
  c.InsertAt(2, N(30));  // Count itself is a valid insertion index
  c.InsertAt(0, N(5));
  EXPECT_EQ(Values(c), (std::vector<int>{5, 10, 20, 30}));
}

// DeleteAt and RemoveAll hand ownership back without calling FreeItem. FreeAll calls FreeItem for
// each item in list order and leaves the collection empty.
TEST(Collection, TakingOutHandsTheObjectBackAndFreeAllFreesInOrder) {
  TNumbers c(4, 4);
  for (int v : {1, 2, 3, 4}) c.Insert(N(v));
  TNumber* second = c.ItemAt(1);
  EXPECT_EQ(c.IndexOf(second), 1);
  std::unique_ptr<TNumber> taken = c.DeleteAt(1);
  EXPECT_EQ(taken.get(), second);
  EXPECT_EQ(c.IndexOf(second), -1);
  EXPECT_EQ(Values(c), (std::vector<int>{1, 3, 4}));
  EXPECT_TRUE(c.Freed.empty());

  auto all = c.RemoveAll();
  EXPECT_EQ(c.Count(), 0);
  EXPECT_EQ(all.size(), 3u);
  EXPECT_TRUE(c.Freed.empty());

  for (auto& item : all) c.Insert(std::move(item));
  c.FreeAll();
  EXPECT_EQ(c.Freed, (std::vector<int>{1, 3, 4}));
  EXPECT_EQ(c.Count(), 0);
}

// Capacity is clamped between Count and MaxCollectionSize: asking for 1 while three items are held
// gives 3.
TEST(Collection, SetCapacityStaysBetweenCountAndTheMaximum) {
  TNumbers c(0, 1);
  for (int v : {1, 2, 3}) c.Insert(N(v));
  c.SetCapacity(1);
  EXPECT_EQ(c.Capacity(), 3);
  c.SetCapacity(MaxCollectionSize + 5);
  EXPECT_EQ(c.Capacity(), MaxCollectionSize);
}

// Search sets the index to the key's position or to its insertion point: 15 gives 1, 45 gives 4,
// that is Count. An empty collection gives 0.
TEST(SortedCollection, SearchGivesTheInsertionPoint) {
  TSortedNumbers c(8, 8);
  for (int v : {40, 10, 30, 20}) c.Insert(N(v));
  EXPECT_EQ(Values(c), (std::vector<int>{10, 20, 30, 40}));
  const struct {
    int key;
    bool found;
    int index;
  } cases[] = {{5, false, 0}, {10, true, 0},  {15, false, 1}, {20, true, 1},
               {40, true, 3}, {45, false, 4}, {35, false, 3}};
  for (const auto& k : cases) {
    int index = -7;
    EXPECT_EQ(c.Search(k.key, index), k.found) << k.key;
    EXPECT_EQ(index, k.index) << k.key;
  }
  int index = -7;
  TSortedNumbers empty;
  EXPECT_FALSE(empty.Search(3, index));
  EXPECT_EQ(index, 0);
}

// Without Duplicates, Insert hands back the refused item and keeps the first. With Duplicates, it
// returns null and puts each new equal key first, so the tags read 3, 2, 1 and Search finds the
// run's start. IndexOf compares pointers, so an equal-keyed stranger gives −1.
TEST(SortedCollection, RefusesAKeyItHoldsUnlessDuplicatesAreAllowed) {
  TSortedNumbers unique(4, 4);
  unique.Insert(N(1, 1));
  std::unique_ptr<TNumber> refused = unique.Insert(N(1, 2));
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->Tag, 2);
  EXPECT_EQ(unique.Count(), 1);
  EXPECT_EQ(unique.ItemAt(0)->Tag, 1);

  TSortedNumbers dup(4, 4);
  dup.Duplicates = true;
  for (int tag : {1, 2, 3}) EXPECT_EQ(dup.Insert(N(7, tag)), nullptr);
  dup.Insert(N(3));
  dup.Insert(N(9));
  EXPECT_EQ(Values(dup), (std::vector<int>{3, 7, 7, 7, 9}));
  // A new duplicate goes before the equal ones already there.
  std::vector<int> tags;
  for (int i = 1; i <= 3; ++i) tags.push_back(dup.ItemAt(i)->Tag);
  EXPECT_EQ(tags, (std::vector<int>{3, 2, 1}));
  int index = -1;
  EXPECT_TRUE(dup.Search(7, index));
  EXPECT_EQ(index, 1);
  // IndexOf finds the very object among equal keys.
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(dup.IndexOf(dup.ItemAt(i)), i);
  TNumber stranger{7, 99};
  EXPECT_EQ(dup.IndexOf(&stranger), -1);
}

}  // namespace
}  // namespace qv
