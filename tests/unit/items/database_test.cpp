#include "items/database.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "items/item_registry.h"
#include "items_fakes.h"

namespace qv {
namespace {

using ::testing::ElementsAre;
using testing::FakeAutomation;
using testing::FakeCloser;
using testing::FakeDdeLayer;
using testing::FakeDialogs;
using testing::FakeObjectTable;
using testing::FakePoster;
using testing::TItemChange;
using testing::TPush;

int Sign(int v) {
  return v < 0 ? -1 : v > 0 ? 1 : 0;
}

TEST(ItemKeys, CompareFoldsOnlyLowerCaseLetters) {
  const struct {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"st01.temp", "ST01.TEMP", 0},
      {"$STATUS", ".X", -1},
      {"9", "A", -1},
      {"Z", "_", -1},
      {"z", "_", -1},
      {"ST1", "ST1.A", -1},
      {"", "A", -1},
      {"\xe9", "\xc9", 1},
      {"Z", "\x80", -1},
      {"[", "a", 1},  // '[' sorts after 'A', so after 'a' folded to 'A'
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sign(CompareItemKeys(c.a, c.b)), c.order) << c.a << " / " << c.b;
    EXPECT_EQ(Sign(CompareItemKeys(c.b, c.a)), -c.order) << c.b << " / " << c.a;
  }
  // A zero byte ends a key.
  EXPECT_EQ(CompareItemKeys(std::string_view("AB\0C", 4), "ab"), 0);
}

// Keys that compare equal must hash equal, wherever the letters' case
// differs and wherever a zero byte ends them (inside or at the end of a
// word of eight bytes).
TEST(ItemKeys, EqualKeysHashEqual) {
  using namespace std::string_literals;
  const struct {
    std::string a;
    std::string b;
  } cases[] = {
      {"st01.temp", "ST01.TEMP"},
      {"", ""},
      {""s, "\0"s},
      {"ABCDEFG", "abcdefg\0"s},
      {"ABCDEFGH", "abcdefgh\0"s},
      {"ABCDEFGHI", "abcdefghi\0xyz"s},
      {"ABCDEFGHIJKLMNOP", "abcdefghijklmnop\0\0"s},
      {"AB", "ab\0CDEFGHIJKLMNOPQRSTU"s},
      {"\xe9z_[", "\xe9Z_["},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(CompareItemKeys(c.a, c.b), 0) << c.a;
    EXPECT_EQ(HashItemKey(c.a), HashItemKey(c.b)) << c.a;
    EXPECT_TRUE(SameItemKey(c.a, c.b)) << c.a;
    EXPECT_TRUE(SameItemKey(c.b, c.a)) << c.a;
  }
  // Only 'a'..'z' fold: these differ, and so (almost surely) do their hashes.
  EXPECT_NE(HashItemKey("\xe9"), HashItemKey("\xc9"));
  EXPECT_NE(HashItemKey("["), HashItemKey("{"));
  EXPECT_NE(HashItemKey("ABCDEFGH"), HashItemKey("ABCDEFGHI"));
}

// The word-at-a-time equality agrees with the comparison on random keys of
// 0..20 bytes drawn from letters of both cases, a zero byte and others.
TEST(ItemKeys, SameItemKeyAgreesWithTheComparison) {
  std::mt19937 random(3);
  const std::string alphabet("aAbBzZ[{\0\xe9\xc9.", 13);
  const auto randomKey = [&] {
    std::string key(random() % 21, ' ');
    for (char& c : key) c = alphabet[random() % alphabet.size()];
    return key;
  };
  int equal = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string a = randomKey();
    // Half the time a variant of the same key: letters' case swapped, or
    // cut or lengthened after a zero byte.
    std::string b = random() % 2 ? a : randomKey();
    if (random() % 2) {
      for (char& c : b) {
        if (random() % 2 && std::isalpha(static_cast<unsigned char>(c))) c ^= 0x20;
      }
    }
    const bool same = CompareItemKeys(a, b) == 0;
    equal += same ? 1 : 0;
    ASSERT_EQ(SameItemKey(a, b), same)
        << ::testing::PrintToString(a) << " / " << ::testing::PrintToString(b);
    if (same) {
      ASSERT_EQ(HashItemKey(a), HashItemKey(b)) << ::testing::PrintToString(a);
    }
  }
  EXPECT_GT(equal, 5000);
}

class DatabaseTest : public ::testing::Test {
 protected:
  FakeClock clock;
  FakeDdeLayer dde;
  FakePoster poster;
  FakeDialogs dialogs;
  FakeCloser closer;
  TDatabaseSeams Seams() { return TDatabaseSeams{&poster, &dialogs, &closer}; }
  std::unique_ptr<TQVDataBase> db = MakeDatabase(true);

  std::unique_ptr<TQVDataBase> MakeDatabase(bool autoCreate) {
    auto made = std::make_unique<TQVDataBase>(1024, &dde, 1024, clock, Seams());
    made->SetTopic("DBTEST");
    made->SetAutoCreate(autoCreate, "");
    return made;
  }
  TItemState State(const std::string& key) {
    auto state = db->ItemState(key);
    EXPECT_TRUE(state.has_value()) << key;
    return state.value_or(TItemState{});
  }
  double Now() const { return DateTimeValue(clock.LocalNow()); }
};

TEST_F(DatabaseTest, FirstSpellingStaysAndAddItemChangesNothing) {
  EXPECT_TRUE(db->AddItem("st01.temp"));
  ASSERT_TRUE(db->SetValue("st01.temp", "4"));
  EXPECT_TRUE(db->AddItem("ST01.TEMP"));
  EXPECT_TRUE(db->SetValue("ST01.Temp", "5"));
  EXPECT_EQ(db->Count(), 1);
  EXPECT_EQ(State("ST01.TEMP").Key, "st01.temp");
  EXPECT_EQ(State("ST01.TEMP").Value, "5");
  EXPECT_EQ(db->ServiceName(), "VIDidada");
}

TEST_F(DatabaseTest, AutoCreateMakesMissingItemsOnUse) {
  std::string value = "stale";
  double stamp = 0;
  ASSERT_TRUE(db->GetValue("NEW.ONE", value));
  EXPECT_EQ(value, "");
  TItemState made = State("NEW.ONE");
  EXPECT_FALSE(made.Changed);
  EXPECT_DOUBLE_EQ(made.TimeStamp, Now());
  EXPECT_EQ(made.AdviseCount, 0);

  // A non-empty default value counts as a change.
  db->SetAutoCreate(true, "N/A");
  ASSERT_TRUE(db->GetValueAndTime("OTHER", value, stamp));
  EXPECT_EQ(value, "N/A");
  EXPECT_TRUE(State("OTHER").Changed);
  EXPECT_DOUBLE_EQ(stamp, Now());
}

TEST_F(DatabaseTest, WithoutAutoCreateMissingItemsFailAndStayMissing) {
  db = MakeDatabase(false);
  std::string value = "kept";
  double stamp = 0;
  std::vector<std::string> links{"x"};
  EXPECT_FALSE(db->SetValue("A", "1"));
  EXPECT_FALSE(db->GetValue("A", value));
  EXPECT_FALSE(db->GetValueAndTime("A", value, stamp));
  EXPECT_FALSE(db->AddItemLink("A", "{app}"));
  EXPECT_FALSE(db->AdviseStart("A"));
  EXPECT_FALSE(db->AdviseStop("A"));
  EXPECT_FALSE(db->ItemChanged("A"));
  EXPECT_FALSE(db->GetItemLinks("A", links));
  EXPECT_EQ(value, "kept");
  EXPECT_THAT(links, ElementsAre("x"));
  EXPECT_EQ(db->Count(), 0);
  EXPECT_TRUE(db->AddItem("A"));
  EXPECT_TRUE(db->SetValue("a", "1"));
}

TEST_F(DatabaseTest, SameValueKeepsChangedButRenewsTheStamp) {
  db->AddItem("A");
  const double created = State("A").TimeStamp;
  clock.Advance(60000);
  db->SetValue("A", "");
  EXPECT_FALSE(State("A").Changed);
  EXPECT_GT(State("A").TimeStamp, created);

  db->SetValue("A", "1.5");
  EXPECT_TRUE(State("A").Changed);
  db->SetValue("A", "1.5");
  db->SetValue("A", "");
  EXPECT_TRUE(State("A").Changed);  // never reset
  // Byte-wise, case-sensitive: "x" then "X" is a change.
  const std::string itemText = "Qg==\r\neA==\r\nMA==\r\nMA==\r\n";  // B = "x", unchanged
  db->LoadFromTexts("[Settings]\nVersion=1\nItemCount=1\n", &itemText);
  ASSERT_FALSE(State("B").Changed);
  db->SetValue("B", "x");
  EXPECT_FALSE(State("B").Changed);
  db->SetValue("B", "X");
  EXPECT_TRUE(State("B").Changed);
}

TEST_F(DatabaseTest, AdviseCountMayDropBelowZeroAndThenGetsNoPushes) {
  db->AddItem("A");
  EXPECT_FALSE(db->AdviseStop("A"));
  EXPECT_EQ(State("A").AdviseCount, -1);
  EXPECT_TRUE(db->AdviseStart("A"));
  EXPECT_EQ(State("A").AdviseCount, 0);
  db->SetValue("A", "7");
  EXPECT_TRUE(db->ItemChanged("A"));
  EXPECT_TRUE(dde.Pushes.empty());

  EXPECT_TRUE(db->AdviseStart("A"));
  EXPECT_TRUE(db->ItemChanged("a"));
  EXPECT_THAT(dde.Pushes, ElementsAre(TPush{"VIDidada", "DBTEST", "a", "7", {}}));
  EXPECT_TRUE(db->AdviseStop("A"));
}

TEST_F(DatabaseTest, OtherThreadsQueueAdviseDataForTheMainThreadInOrder) {
  db->AdviseStart("A");
  db->AdviseStart("B");
  std::thread worker([&] {
    for (const char* v : {"1", "2", "3"}) {
      db->SetValue("A", v);
      db->ItemChanged("A");
    }
    db->SetValue("B", "x");
    db->ItemChanged("B");
    db->ItemChanged("NOT.THERE");  // no advise count: nothing queued
  });
  worker.join();
  EXPECT_TRUE(dde.Pushes.empty());
  EXPECT_EQ(db->QueuedAdviseCount(), 4u);
  EXPECT_EQ(poster.Pending(), 4u);
  poster.RunAll();
  EXPECT_THAT(dde.Pushes, ElementsAre(TPush{"VIDidada", "DBTEST", "A", "1", {}},
                                      TPush{"VIDidada", "DBTEST", "A", "2", {}},
                                      TPush{"VIDidada", "DBTEST", "A", "3", {}},
                                      TPush{"VIDidada", "DBTEST", "B", "x", {}}));
  for (const TPush& push : dde.Pushes) EXPECT_EQ(push.Thread, std::this_thread::get_id());
  EXPECT_EQ(db->QueuedAdviseCount(), 0u);
}

TEST_F(DatabaseTest, AWakeUpAfterTheDatabaseIsGoneDoesNothing) {
  db->AdviseStart("A");
  std::thread([&] { db->ItemChanged("A"); }).join();
  db.reset();
  poster.RunAll();
  EXPECT_TRUE(dde.Pushes.empty());
}

TEST_F(DatabaseTest, LinksOnlyGrowAndKeepDuplicates) {
  std::vector<std::string> links;
  db->AddItem("A");
  EXPECT_FALSE(db->GetItemLinks("A", links));
  EXPECT_TRUE(db->AddItemLink("A", "{one}"));
  EXPECT_TRUE(db->AddItemLink("a", "{one}"));
  EXPECT_TRUE(db->AddItemLink("NEW", "{two}"));  // locate-or-create
  EXPECT_TRUE(db->GetItemLinks("A", links));
  EXPECT_THAT(links, ElementsAre("{one}", "{one}"));
  EXPECT_TRUE(db->GetItemLinks("new", links));
  EXPECT_THAT(links, ElementsAre("{two}"));
}

TEST_F(DatabaseTest, ConcurrentWritersLoseNothing) {
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        const std::string key = "T" + std::to_string(t) + "." + std::to_string(i);
        db->SetValue(key, std::to_string(i));
        db->AdviseStart("SHARED");
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(db->Count(), 4 * 500 + 1);
  EXPECT_EQ(State("SHARED").AdviseCount, 2000);
  std::string value;
  ASSERT_TRUE(db->GetValue("t3.499", value));
  EXPECT_EQ(value, "499");
  const auto keys = db->Keys();
  for (std::size_t i = 1; i < keys.size(); ++i) EXPECT_LT(CompareItemKeys(keys[i - 1], keys[i]), 0);
}

TEST_F(DatabaseTest, AFullTableEvictsUnchangedItemsOnly) {
  db->SetEvictLimit(300);
  for (int i = 0; i < 100; ++i) db->SetValue("CHANGED" + std::to_string(i), "v");
  for (int i = 0; i < 200; ++i) db->AddItem("PLAIN" + std::to_string(i));
  ASSERT_EQ(db->Count(), 300);
  EXPECT_TRUE(db->SetValue("NEWCOMER", "1"));
  // Eviction runs until Count + 128 < limit, then the new item goes in.
  EXPECT_EQ(db->Count(), 300 - 128 - 1 + 1);
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(db->ItemExists("CHANGED" + std::to_string(i)));
  EXPECT_TRUE(db->ItemExists("NEWCOMER"));
  EXPECT_TRUE(dialogs.Shown.empty());
}

TEST_F(DatabaseTest, AFullTableOfChangedItemsAsksAbortRetryIgnore) {
  db->SetEvictLimit(150);
  for (int i = 0; i < 150; ++i) db->SetValue("C" + std::to_string(i), "v");
  dialogs.Answers = {TDialogAnswer::Retry, TDialogAnswer::Abort, TDialogAnswer::Ignore};
  EXPECT_TRUE(db->SetValue("ONE.MORE", "1"));
  ASSERT_EQ(dialogs.Shown.size(), 3u);
  EXPECT_EQ(dialogs.Shown[0].Caption, "Memory Problem");
  EXPECT_EQ(dialogs.Shown[0].Text, "Application running out of database memory.");
  EXPECT_EQ(dialogs.Shown[0].Buttons, TDialogButtons::AbortRetryIgnore);
  EXPECT_EQ(closer.Requests, 1);
  EXPECT_EQ(db->Count(), 151);  // Ignore lets the insert go on
}

// A write hold on a full table: the operator is asked once, as the hold
// begins and before its lock is taken; the writes inside go on without
// asking (the table evicts what it can and takes them).
TEST_F(DatabaseTest, AWriteHoldOnAFullTableAsksOnceBeforeItsLock) {
  db->SetEvictLimit(150);
  for (int i = 0; i < 150; ++i) db->SetValue("C" + std::to_string(i), "v");
  dialogs.Answers = {TDialogAnswer::Ignore, TDialogAnswer::Ignore, TDialogAnswer::Ignore};
  {
    const TItemWriteHold hold(*db);
    ASSERT_EQ(dialogs.Shown.size(), 1u);
    EXPECT_EQ(dialogs.Shown[0].Caption, "Memory Problem");
    EXPECT_TRUE(db->PutValue("NEW.ONE", "1"));
    EXPECT_TRUE(db->PutValue("NEW.TWO", "2"));
    EXPECT_EQ(dialogs.Shown.size(), 1u);
  }
  EXPECT_EQ(db->Count(), 152);
  // The next write with no hold asks again.
  EXPECT_TRUE(db->SetValue("NEW.THREE", "3"));
  EXPECT_EQ(dialogs.Shown.size(), 2u);
}

// A table at its limit in which only TARGET may go (every other item is
// changed): whatever refers to TARGET keeps it; with nothing referring to
// it, it is evicted.  Either way the probes run out and the operator is
// asked once (the fake answers Ignore).
TEST_F(DatabaseTest, EvictionNeverFreesAnItemAClientRefersTo) {
  const struct {
    const char* name;
    std::function<void(TQVDataBase&, std::optional<TItemHold>&)> refer;
    bool kept;
  } cases[] = {
      {"not referred to", [](TQVDataBase&, std::optional<TItemHold>&) {}, false},
      {"held by an OPC group item",
       [](TQVDataBase&, std::optional<TItemHold>& hold) {
         hold = TItemHold::Adopt(TDatabaseRegistry::Instance().HoldItemHandle("DBTEST.target"));
         EXPECT_NE(hold->Handle(), 0);
       },
       true},
      {"held by a copy of an OPC hold whose original went",
       [](TQVDataBase&, std::optional<TItemHold>& hold) {
         const TItemHold first =
             TItemHold::Adopt(TDatabaseRegistry::Instance().HoldItemHandle("DBTEST.TARGET"));
         hold = first;
       },
       true},
      {"an OPC hold given back",
       [](TQVDataBase&, std::optional<TItemHold>&) {
         const TItemHold gone =
             TItemHold::Adopt(TDatabaseRegistry::Instance().HoldItemHandle("DBTEST.TARGET"));
       },
       false},
      {"a DDE advise link",
       [](TQVDataBase& d, std::optional<TItemHold>&) { d.AdviseStart("TARGET"); }, true},
      {"a DDE advise link stopped again",
       [](TQVDataBase& d, std::optional<TItemHold>&) {
         d.AdviseStart("TARGET");
         d.AdviseStop("TARGET");
       },
       false},
      {"an automation client's link",
       [](TQVDataBase& d, std::optional<TItemHold>&) { d.AddItemLink("TARGET", "{APP}"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs.Shown.clear();
    db = MakeDatabase(true);
    for (int i = 0; i < 299; ++i) db->SetValue("C" + std::to_string(i), "v");
    db->AddItem("TARGET");
    std::optional<TItemHold> hold;
    c.refer(*db, hold);
    db->SetEvictLimit(300);
    ASSERT_EQ(db->Count(), 300);
    EXPECT_TRUE(db->SetValue("NEWCOMER", "1"));
    EXPECT_EQ(db->ItemExists("TARGET"), c.kept);
    EXPECT_EQ(dialogs.Shown.size(), 1u);
    EXPECT_TRUE(db->ItemExists("NEWCOMER"));
    hold.reset();
    EXPECT_FALSE(db->ItemExists("TARGET") && db->ItemState("TARGET")->Holds != 0);
  }
}

// The handle table's own reads run under its lock: a full table met there
// evicts what it can and goes on, and nobody is asked until a call made
// with no lock held.
TEST_F(DatabaseTest, AFullTableMetUnderTheRegistryLockAsksNobody) {
  for (int i = 0; i < 150; ++i) db->SetValue("C" + std::to_string(i), "v");
  const int handle = GetItemHandle("DBTEST.C7");
  ASSERT_NE(handle, 0);
  db->SetEvictLimit(150);
  std::string value;
  double stamp = 0;
  EXPECT_TRUE(ReadItemByHandle(handle, value, stamp));
  EXPECT_EQ(value, "v");
  EXPECT_TRUE(dialogs.Shown.empty());
  EXPECT_TRUE(db->GetValue("C7", value));
  EXPECT_EQ(dialogs.Shown.size(), 1u);
}

// Another thread's write into a full table: the box is shown on the main
// thread, and while it is up the writer holds no lock, so a third thread
// reads the database and the main thread's own calls go on (without a
// second box).
TEST_F(DatabaseTest, AWorkerAsksMemoryProblemOnTheMainThreadWithoutTheLock) {
  for (int i = 0; i < 150; ++i) db->SetValue("C" + std::to_string(i), "v");
  db->SetEvictLimit(150);
  bool readWhileShown = false;
  dialogs.Answers = {TDialogAnswer::Retry};
  dialogs.WhileShown = [&] {
    if (dialogs.Shown.size() != 1) return;
    // (A look-up that may create, such as GetValue, would wait for the
    // same answer, as the table is full.)
    auto reader = std::async(std::launch::async, [&] {
      const auto state = db->ItemState("C1");
      return state.has_value() && state->Value == "v" && db->Count() >= 150;
    });
    if (reader.wait_for(std::chrono::seconds(5)) == std::future_status::ready) {
      readWhileShown = reader.get();
    } else {
      ADD_FAILURE() << "a reader waits for the database while the box is up";
      std::abort();  // the writer would hold the lock for ever
    }
    // The main window's own call from within the box's event loop.
    EXPECT_TRUE(db->SetValue("FROM.MAIN", "1"));
    EXPECT_EQ(dialogs.Shown.size(), 1u);
  };
  std::atomic<bool> written{false};
  std::thread writer([&] {
    EXPECT_TRUE(db->SetValue("FROM.WORKER", "1"));
    written = true;
  });
  // The main thread's event loop: runs what the writer posts.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!written && std::chrono::steady_clock::now() < deadline) {
    poster.RunAll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  writer.join();
  ASSERT_EQ(dialogs.Shown.size(), 2u);  // Retry, then Ignore
  for (const auto& shown : dialogs.Shown) {
    EXPECT_EQ(shown.Thread, std::this_thread::get_id());
    EXPECT_EQ(shown.Caption, "Memory Problem");
  }
  EXPECT_TRUE(readWhileShown);
  EXPECT_TRUE(db->ItemExists("FROM.WORKER"));
  EXPECT_TRUE(db->ItemExists("FROM.MAIN"));
}

// Without a way to the main thread, another thread's write is not asked
// about (Ignore) and never waits.
TEST_F(DatabaseTest, AWorkerWithoutAWayToTheMainThreadGoesOn) {
  db = std::make_unique<TQVDataBase>(1024, &dde, 1024, clock,
                                     TDatabaseSeams{nullptr, &dialogs, &closer});
  db->SetAutoCreate(true, "");
  for (int i = 0; i < 150; ++i) db->SetValue("C" + std::to_string(i), "v");
  db->SetEvictLimit(150);
  std::thread writer([&] { EXPECT_TRUE(db->SetValue("FROM.WORKER", "1")); });
  writer.join();
  EXPECT_TRUE(dialogs.Shown.empty());
  EXPECT_EQ(db->Count(), 151);
}

// Keys from a small alphabet, long enough to share their first sixteen
// bytes, in both letter cases: every look-up agrees with the comparison.
TEST_F(DatabaseTest, LookUpsAgreeWithTheComparisonForKeysSharingLongPrefixes) {
  std::mt19937 random(5);
  const std::string alphabet = "aAbB_.$\x01\xe9";
  const auto randomKey = [&] {
    std::string key = random() % 2 ? "STATION.LONGNAME" : "station.longname";  // sixteen bytes
    const std::size_t length = random() % 6;
    for (std::size_t i = 0; i < length; ++i) key += alphabet[random() % alphabet.size()];
    return key;
  };
  std::vector<std::string> added;
  for (int i = 0; i < 400; ++i) {
    added.push_back(randomKey());
    db->AddItem(added.back());
  }
  const std::vector<std::string> keys = db->Keys();
  for (std::size_t i = 1; i < keys.size(); ++i) {
    EXPECT_LT(CompareItemKeys(keys[i - 1], keys[i]), 0) << i;
  }
  for (const std::string& key : added) EXPECT_TRUE(db->ItemExists(key)) << key;
  for (int i = 0; i < 400; ++i) {
    const std::string probe = randomKey();
    const bool present = std::any_of(keys.begin(), keys.end(), [&](const std::string& k) {
      return CompareItemKeys(k, probe) == 0;
    });
    EXPECT_EQ(db->ItemExists(probe), present) << probe;
  }
  // Embedded zero bytes end a key, also past the sixteenth byte.
  db->AddItem("STATION.LONGNAME.Z");
  EXPECT_TRUE(db->ItemExists(std::string("station.longname.z\0tail", 23)));
}

// Many inserts into a small table, so that eviction takes items out at
// random again and again: afterwards every key the table holds in its key
// order is found, and no key it let go of is.
TEST_F(DatabaseTest, LookUpsStayExactThroughEvictionsAndRegrowth) {
  db->SetEvictLimit(500);
  std::mt19937 random(9);
  std::vector<std::string> added;
  for (int round = 0; round < 6; ++round) {
    for (int i = 0; i < 400; ++i) {
      std::string key = "S" + std::to_string(random() % 1000) + ".V" + std::to_string(i % 37);
      if (random() % 2) std::transform(key.begin(), key.end(), key.begin(), ::tolower);
      added.push_back(key);
      // One in twenty is changed, and so never evicted.
      ASSERT_TRUE(i % 20 == 0 ? db->SetValue(key, key) : db->AddItem(key));
    }
    const std::vector<std::string> held = db->Keys();
    ASSERT_LT(held.size(), 520u);  // items went out again and again
    for (const std::string& key : held) {
      const auto state = db->ItemState(key);
      ASSERT_TRUE(state.has_value()) << key;
      EXPECT_EQ(CompareItemKeys(state->Key, key), 0) << key;
    }
    for (const std::string& key : added) {
      const bool kept = std::any_of(held.begin(), held.end(), [&](const std::string& k) {
        return CompareItemKeys(k, key) == 0;
      });
      ASSERT_EQ(db->ItemExists(key), kept) << key << " in round " << round;
    }
  }
  db->Clear();
  for (const std::string& key : added) ASSERT_FALSE(db->ItemExists(key)) << key;
  EXPECT_TRUE(db->SetValue(added.front(), "again"));
  EXPECT_TRUE(db->ItemExists(added.front()));
}

// The table against a model of it that inserts every new item at its place
// in a sorted list: creations, order reads and evictions (which pick items
// by their position in key order) in random turns give the same items in
// the same order, with the first spelling of each key.
TEST_F(DatabaseTest, TheKeyOrderIsThatOfInsertingEachItemAtItsPlace) {
  constexpr std::uint32_t kLimit = 1000;
  db->SetEvictLimit(kLimit);
  struct TModelItem {
    std::string Key;
    bool Changed = false;
  };
  std::vector<TModelItem> model;
  std::minstd_rand modelRandom;  // draws as the table's eviction does
  const auto place = [&](const std::string& key) {
    return std::lower_bound(model.begin(), model.end(), key,
                            [](const TModelItem& item, const std::string& k) {
                              return CompareItemKeys(item.Key, k) < 0;
                            });
  };
  const auto evictIfFull = [&] {
    if (model.size() < kLimit) return;
    int probes = EvictionProbes;
    while (model.size() + 128 >= kLimit && probes > 0) {
      const auto drawn = static_cast<std::uint32_t>(modelRandom() % model.size());
      const std::size_t index = drawn & 0xFFFFu;
      if (model[index].Changed) {
        --probes;
      } else {
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(index));
      }
    }
  };
  std::mt19937 random(3);
  const std::vector<std::string> stems = {
      "ST", "st", "STATION.LONGNAME.", "station.longname.", "$", "_", "Z9", "a"};
  const auto randomKey = [&] {
    return stems[random() % stems.size()] + std::to_string(random() % 300) +
           (random() % 3 == 0 ? ".$LASTUPDATE" : ".wl");
  };
  for (int step = 0; step < 4000; ++step) {
    const std::string key = randomKey();
    auto at = place(key);
    const bool present = at != model.end() && CompareItemKeys(at->Key, key) == 0;
    switch (random() % 10) {
      case 0:  // AddItem: never evicts, never changes an item
        ASSERT_TRUE(db->AddItem(key));
        if (!present) model.insert(at, TModelItem{key});
        break;
      case 1: {  // SetValue with a value other than empty marks the item changed
        ASSERT_TRUE(db->SetValue(key, "v"));
        evictIfFull();
        at = place(key);
        if (at == model.end() || CompareItemKeys(at->Key, key) != 0) {
          at = model.insert(at, TModelItem{key});
        }
        at->Changed = true;
        break;
      }
      default: {  // GetValue creates an unchanged item
        std::string value;
        ASSERT_TRUE(db->GetValue(key, value));
        evictIfFull();
        at = place(key);
        if (at == model.end() || CompareItemKeys(at->Key, key) != 0)
          model.insert(at, TModelItem{key});
        break;
      }
    }
    if (step % 97 == 0 || step == 3999) {
      std::vector<std::string> expected;
      for (const TModelItem& item : model) expected.push_back(item.Key);
      ASSERT_EQ(db->Keys(), expected) << "at step " << step;
    }
  }
  EXPECT_LT(model.size(), kLimit);  // evictions happened on the way
  EXPECT_TRUE(dialogs.Shown.empty());
}

// PutValue stores and signals like SetValue followed by ItemChanged.
TEST_F(DatabaseTest, PutValueStoresThenSignalsTheChange) {
  db->AdviseStart("A");
  EXPECT_TRUE(db->PutValue("a", "1"));
  EXPECT_TRUE(db->PutValue("A", "1"));
  EXPECT_THAT(dde.Pushes, ElementsAre(TPush{"VIDidada", "DBTEST", "a", "1", {}},
                                      TPush{"VIDidada", "DBTEST", "A", "1", {}}));
  EXPECT_EQ(State("A").Value, "1");
  EXPECT_TRUE(State("A").Changed);
  db = MakeDatabase(false);
  EXPECT_FALSE(db->PutValue("A", "1"));
  EXPECT_EQ(db->Count(), 0);
}

TEST_F(DatabaseTest, ClearDestroysEveryItem) {
  for (const char* k : {"A", "B", "C"}) db->AddItem(k);
  db->Clear();
  EXPECT_EQ(db->Count(), 0);
  EXPECT_FALSE(db->ItemExists("A"));
}

// A writer's remembered item must never outlive the item: whatever takes
// items out of the table (a clear, a reload, an eviction) makes the next
// write look the key up again, so the value lands in the item the table
// holds now.  Run under ASan, a stale item would also show as a use after
// free.
TEST_F(DatabaseTest, ARememberedItemIsFoundAgainAfterItemsLeaveTheTable) {
  const struct {
    const char* name;
    std::function<void(TQVDataBase&)> remove;
  } cases[] = {
      {"clear", [](TQVDataBase& d) { d.Clear(); }},
      {"reload without the item", [](TQVDataBase& d) { d.LoadFromTexts("", nullptr); }},
      {"reload with the item",
       [](TQVDataBase& d) {
         std::string items;
         AppendItemLines(items, "ST1.WL", "old", false, false);
         d.LoadFromTexts(SettingsFileText(1), &items);
         EXPECT_EQ(d.ItemState("ST1.WL")->Value, "old");
       }},
      {"eviction",
       [](TQVDataBase& d) {
         d.SetEvictLimit(300);
         for (int i = 0; i < 400; ++i) d.AddItem("PLAIN" + std::to_string(i));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db = MakeDatabase(true);
    db->AdviseStart("st1.wl");
    TItemRef ref("ST1.WL");
    ASSERT_TRUE(db->PutValue(ref, "1"));
    std::string value;
    ASSERT_TRUE(db->GetValue(ref, value));
    EXPECT_EQ(value, "1");
    c.remove(*db);
    ASSERT_TRUE(db->PutValue(ref, "2"));
    EXPECT_EQ(State("ST1.WL").Value, "2");
    ASSERT_TRUE(db->GetValue(ref, value));
    EXPECT_EQ(value, "2");
    EXPECT_EQ(db->Count(), static_cast<int>(db->Keys().size()));
  }
}

// A remembered item belongs to the table that found it: used with another
// database, the key is looked up there.  The change goes out under the
// key as the writer spells it.
TEST_F(DatabaseTest, ARememberedItemIsLookedUpInEachDatabase) {
  auto other = MakeDatabase(true);
  TItemRef ref("st1.wl");
  ASSERT_TRUE(db->PutValue(ref, "1"));
  ASSERT_TRUE(other->PutValue(ref, "2"));
  ASSERT_TRUE(db->PutValue(ref, "3"));
  EXPECT_EQ(State("ST1.WL").Value, "3");
  EXPECT_EQ(other->ItemState("ST1.WL")->Value, "2");
  db->AdviseStart("ST1.WL");
  ASSERT_TRUE(db->PutValue(ref, "4"));
  EXPECT_THAT(dde.Pushes, ElementsAre(TPush{"VIDidada", "DBTEST", "st1.wl", "4", {}}));
}

class AutomationTest : public ::testing::Test {
 protected:
  FakeClock clock;
  FakeDdeLayer dde;
  FakeObjectTable objects;
  FakeAutomation automation;
  TVIDidadaDatabase db{1024, &dde, 1024, clock, &objects, "{APP-ID}"};
  void SetUp() override {
    db.SetTopic("AUTOTEST");
    db.SetAutoCreate(true, "");
  }
};

TEST_F(AutomationTest, LinkedItemsRaiseItemChangeWithTheProgramsAppId) {
  db.SetValue("PLAIN", "1");
  EXPECT_TRUE(db.ItemChanged("PLAIN"));  // no links: nothing to raise
  db.AddItemLink("LINKED", "{CLIENT}");
  db.SetValue("LINKED", "2.5");
  EXPECT_FALSE(db.ItemChanged("LINKED"));  // no active object yet
  objects.Active = &automation;
  EXPECT_TRUE(db.ItemChanged("linked"));
  automation.Succeeds = false;
  EXPECT_FALSE(db.ItemChanged("LINKED"));
  EXPECT_THAT(automation.Changes, ElementsAre(TItemChange{"{APP-ID}", "linked", "2.5"},
                                              TItemChange{"{APP-ID}", "LINKED", "2.5"}));
  EXPECT_FALSE(db.ItemChanged("MISSING"));
}

TEST_F(AutomationTest, PutValueRaisesItemChangeLikeItemChanged) {
  EXPECT_TRUE(db.PutValue("PLAIN", "1"));
  db.AddItemLink("LINKED", "{CLIENT}");
  EXPECT_FALSE(db.PutValue("LINKED", "2"));  // no active object yet
  objects.Active = &automation;
  EXPECT_TRUE(db.PutValue("linked", "3"));
  automation.Succeeds = false;
  EXPECT_FALSE(db.PutValue("LINKED", "4"));
  EXPECT_THAT(automation.Changes, ElementsAre(TItemChange{"{APP-ID}", "linked", "3"},
                                              TItemChange{"{APP-ID}", "LINKED", "4"}));
}

// The event reaches clients that may be slow: it is raised with the
// database's lock released, so another thread can read items meanwhile.
class LockProbe : public IAutomationObject {
 public:
  explicit LockProbe(TQVDataBase& db) : db_(db) {}
  std::vector<bool> OtherThreadGotIn;
  bool SetItemChange(const std::string&, const std::string&, const std::string&) override {
    std::atomic<bool> done{false};
    std::thread reader([&] {
      std::string value;
      db_.GetValue("LINKED", value);
      done = true;
    });
    for (int i = 0; i < 200 && !done; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    OtherThreadGotIn.push_back(done);
    reader.join();
    return true;
  }

 private:
  TQVDataBase& db_;
};

TEST_F(AutomationTest, ItemChangeIsRaisedWithTheLockReleased) {
  LockProbe probe(db);
  objects.Active = &probe;
  db.AddItemLink("LINKED", "{CLIENT}");
  EXPECT_TRUE(db.PutValue("LINKED", "1"));
  EXPECT_TRUE(db.ItemChanged("LINKED"));
  EXPECT_THAT(probe.OtherThreadGotIn, ElementsAre(true, true));
}

TEST_F(AutomationTest, TheDdePushStillHappensWithoutAnAutomationObject) {
  db.AdviseStart("LINKED");
  db.AddItemLink("LINKED", "{CLIENT}");
  db.SetValue("LINKED", "9");
  EXPECT_FALSE(db.ItemChanged("LINKED"));
  EXPECT_THAT(dde.Pushes, ElementsAre(TPush{"VIDidada", "AUTOTEST", "LINKED", "9", {}}));
}

}  // namespace
}  // namespace qv
