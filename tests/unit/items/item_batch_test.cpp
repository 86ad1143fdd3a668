// A batch of writes: the writes are made at once, their notifications (DDE
// pushes, automation events, the observer's copies) wait for the batch's
// end and then come in the order of the writes, one per write.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "items/database.h"
#include "items/items_lock.h"
#include "items_fakes.h"

namespace qv {
namespace {

using ::testing::ElementsAre;
using testing::FakeAutomation;
using testing::FakeDdeLayer;
using testing::FakeObjectTable;
using testing::FakePoster;
using ::testing::IsEmpty;
using testing::TItemChange;
using testing::TPush;

struct TSeen {
  std::string Key, Value;
  double TimeStamp = 0;
  friend bool operator==(const TSeen& a, const TSeen& b) {
    return a.Key == b.Key && a.Value == b.Value;
  }
  friend void PrintTo(const TSeen& seen, std::ostream* out) {
    *out << seen.Key << "=" << seen.Value;
  }
};

// Records the changes and how they came: one call per change or a batch.
class TRecordingObserver : public IItemObserver {
 public:
  void ItemPublished(std::string_view key, std::string_view value, double timeStamp) override {
    std::lock_guard<std::mutex> guard(lock_);
    Seen.push_back({std::string(key), std::string(value), timeStamp});
    Calls.push_back(1);
  }
  void ItemsPublished(std::span<const TPublishedItem> changes) override {
    std::lock_guard<std::mutex> guard(lock_);
    for (const TPublishedItem& c : changes) {
      Seen.push_back({std::string(c.Key), std::string(c.Value), c.TimeStamp});
    }
    Calls.push_back(changes.size());
  }
  std::vector<TSeen> Seen;
  std::vector<std::size_t> Calls;  // changes per call

 private:
  std::mutex lock_;
};

class ItemBatchTest : public ::testing::Test {
 protected:
  FakeClock clock;
  FakeDdeLayer dde;
  FakePoster poster;
  FakeObjectTable objects;
  FakeAutomation automation;
  TRecordingObserver observer;
  TVIDidadaDatabase db{1024, &dde, 1024, clock, &objects, "{APP-ID}", TDatabaseSeams{&poster}};

  void SetUp() override {
    db.SetTopic("BATCH");
    db.SetAutoCreate(true, "");
    db.SetItemObserver(&observer);
    objects.Active = &automation;
  }
  void TearDown() override { db.SetItemObserver(nullptr); }
  std::string Value(const std::string& key) {
    std::string value;
    db.GetValue(key, value);
    return value;
  }
  double Stamp(const std::string& key) {
    return db.ItemState(key).value_or(TItemState{}).TimeStamp;
  }
};

TEST_F(ItemBatchTest, NotificationsComeAtTheEndInWriteOrderOnePerWrite) {
  db.AdviseStart("A");
  db.AdviseStart("B");
  db.AddItemLink("B", "{CLIENT}");
  {
    const TItemBatch batch(db);
    EXPECT_TRUE(db.PutValue("A", "1"));
    EXPECT_TRUE(db.PutValue("b", "2"));  // spelt otherwise than first
    EXPECT_TRUE(db.PutValue("C", "3"));  // nobody advised: the observer only
    EXPECT_TRUE(db.PutValue("A", "4"));  // written twice: told twice
    db.SetValue("B", "5");
    EXPECT_TRUE(db.ItemChanged("B"));
    // The writes are there at once; their notifications wait.
    EXPECT_EQ(Value("A"), "4");
    EXPECT_EQ(Value("B"), "5");
    EXPECT_THAT(observer.Seen, IsEmpty());
    EXPECT_THAT(dde.Pushes, IsEmpty());
    EXPECT_THAT(automation.Changes, IsEmpty());
  }
  EXPECT_THAT(observer.Seen, ElementsAre(TSeen{"A", "1"}, TSeen{"B", "2"}, TSeen{"C", "3"},
                                         TSeen{"A", "4"}, TSeen{"B", "5"}));
  EXPECT_THAT(observer.Calls, ElementsAre(5u));  // handed over together
  EXPECT_THAT(dde.Pushes, ElementsAre(TPush{"VIDidada", "BATCH", "A", "1", {}},
                                      TPush{"VIDidada", "BATCH", "b", "2", {}},
                                      TPush{"VIDidada", "BATCH", "A", "4", {}},
                                      TPush{"VIDidada", "BATCH", "B", "5", {}}));
  EXPECT_THAT(automation.Changes,
              ElementsAre(TItemChange{"{APP-ID}", "b", "2"}, TItemChange{"{APP-ID}", "B", "5"}));
  // Outside a batch each write is told before it returns, one at a time.
  EXPECT_TRUE(db.PutValue("A", "6"));
  EXPECT_EQ(observer.Seen.back(), (TSeen{"A", "6"}));
  EXPECT_THAT(observer.Calls, ElementsAre(5u, 1u));
  EXPECT_EQ(dde.Pushes.size(), 5u);
}

TEST_F(ItemBatchTest, FlushDeliversWhatCameSoFarAndNestedBatchesEndWithTheOutermost) {
  {
    const TItemBatch outer(db);
    db.PutValue("A", "1");
    {
      const TItemBatch inner(db);
      db.PutValue("B", "2");
    }
    EXPECT_THAT(observer.Seen, IsEmpty());
    db.FlushBatch();
    EXPECT_THAT(observer.Seen, ElementsAre(TSeen{"A", "1"}, TSeen{"B", "2"}));
    db.PutValue("A", "3");
    db.FlushBatch();
    db.FlushBatch();  // nothing new: nothing told
    db.PutValue("A", "4");
    EXPECT_EQ(observer.Seen.size(), 3u);
  }
  EXPECT_THAT(observer.Seen,
              ElementsAre(TSeen{"A", "1"}, TSeen{"B", "2"}, TSeen{"A", "3"}, TSeen{"A", "4"}));
  EXPECT_THAT(observer.Calls, ElementsAre(2u, 1u, 1u));
  db.FlushBatch();  // no batch: nothing happens
  EXPECT_EQ(observer.Seen.size(), 4u);
}

TEST_F(ItemBatchTest, ABatchStampsItsWritesWithTheTimeOfItsFirstWriteUntilFlushed) {
  const double start = clock.LocalNowValue();
  {
    const TItemBatch batch(db);
    clock.Advance(5);
    const double first = clock.LocalNowValue();
    db.PutValue("A", "1");
    clock.Advance(3);
    db.PutValue("B", "1");
    EXPECT_EQ(Stamp("A"), first);
    EXPECT_EQ(Stamp("B"), first);
    db.FlushBatch();
    clock.Advance(60000);
    db.PutValue("C", "1");
    EXPECT_EQ(Stamp("C"), clock.LocalNowValue());
  }
  EXPECT_GT(Stamp("A"), start);
  // The told copies carry the stamps stored.
  ASSERT_EQ(observer.Seen.size(), 3u);
  EXPECT_EQ(observer.Seen[0].TimeStamp, Stamp("A"));
  EXPECT_EQ(observer.Seen[2].TimeStamp, Stamp("C"));
  clock.Advance(7);
  db.PutValue("D", "1");
  EXPECT_EQ(Stamp("D"), clock.LocalNowValue());
}

TEST_F(ItemBatchTest, AFailingWriterStillTellsWhatItWrote) {
  db.AdviseStart("A");
  try {
    const TItemBatch batch(db);
    db.PutValue("A", "1");
    db.PutValue("B", "2");
    throw std::runtime_error("the message broke off");
  } catch (const std::runtime_error&) {
  }
  EXPECT_THAT(observer.Seen, ElementsAre(TSeen{"A", "1"}, TSeen{"B", "2"}));
  EXPECT_THAT(dde.Pushes, ElementsAre(TPush{"VIDidada", "BATCH", "A", "1", {}}));
}

// While a batch is open between writes the lock is free: another thread
// reads and writes at once, sees the batch's writes, and its own write's
// notification joins the batch in its place, so each item's notifications
// stay in the order of its writes.
TEST_F(ItemBatchTest, OtherThreadsAreNotHeldAndTheirChangesKeepTheirPlace) {
  {
    const TItemBatch batch(db);
    db.PutValue("A", "1");
    auto other = std::async(std::launch::async, [this] {
      std::string seen;
      db.GetValue("A", seen);
      db.PutValue("A", "2");
      return seen;
    });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "a reader on another thread was held by the open batch";
    EXPECT_EQ(other.get(), "1");
    db.PutValue("A", "3");
    EXPECT_THAT(observer.Seen, IsEmpty());
  }
  EXPECT_THAT(observer.Seen, ElementsAre(TSeen{"A", "1"}, TSeen{"A", "2"}, TSeen{"A", "3"}));
  EXPECT_EQ(Value("A"), "3");
}

// Advise data of a batch delivered off the main thread goes through the
// advise queue, in order, with one wake-up of the main thread.
TEST_F(ItemBatchTest, AdviseDataFromAnotherThreadIsQueuedInOrderWithOneWakeUp) {
  db.AdviseStart("A");
  db.AdviseStart("B");
  std::thread([this] {
    const TItemBatch batch(db);
    db.PutValue("A", "1");
    db.PutValue("B", "2");
    db.PutValue("A", "3");
  }).join();
  EXPECT_THAT(dde.Pushes, IsEmpty());
  EXPECT_EQ(poster.Pending(), 1u);
  poster.RunAll();
  EXPECT_THAT(dde.Pushes, ElementsAre(TPush{"VIDidada", "BATCH", "A", "1", {}},
                                      TPush{"VIDidada", "BATCH", "B", "2", {}},
                                      TPush{"VIDidada", "BATCH", "A", "3", {}}));
}

// The observer's copies of a batch live in one buffer that grows as the
// batch does: however it grows, and whatever other notifications are noted
// between them, every copy comes out as written.
TEST_F(ItemBatchTest, CopiesStayWholeWhileTheBatchOutgrowsItsBuffer) {
  db.AdviseStart("ADVISED");
  db.AddItemLink("LINKED", "{CLIENT}");
  struct TCase {
    const char* Name;
    int Writes;
    std::size_t FirstSize;  // the first value's length; each next one is longer by Step
    std::size_t Step;
  };
  const TCase cases[] = {
      {"short values, many writes", 3000, 1, 0},
      {"values longer each time", 300, 1, 37},
      {"one huge value among small ones", 4, 1, 1 << 20},
      {"empty values", 50, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    observer.Seen.clear();
    std::vector<TSeen> expected;
    {
      const TItemBatch batch(db);
      for (int i = 0; i < c.Writes; ++i) {
        // Every fifth write also has an entry of its own (DDE or a link).
        const std::string key = i % 10 == 0   ? "ADVISED"
                                : i % 10 == 5 ? "LINKED"
                                              : "K" + std::to_string(i % 97);
        const std::size_t size = c.FirstSize + c.Step * static_cast<std::size_t>(i);
        std::string value(size, static_cast<char>('a' + i % 26));
        if (!value.empty()) value.front() = static_cast<char>('0' + i % 10);
        ASSERT_TRUE(db.PutValue(key, value));
        expected.push_back({key, value});
      }
    }
    EXPECT_EQ(observer.Seen, expected);
  }
}

// A write hold: writes made together under one hold of the lock.  Their
// notifications come when the hold ends, with the lock free again (the
// observer may use the database, from any thread); inside an open batch
// they wait for the batch.
TEST_F(ItemBatchTest, AWriteHoldTellsItsWritesOnceItsLockIsFree) {
  std::vector<bool> lockHeldWhenTold;
  std::vector<bool> otherThreadGotIn;
  class TProbe : public IItemObserver {
   public:
    explicit TProbe(TQVDataBase& database, std::vector<bool>& held, std::vector<bool>& gotIn)
        : database_(database), held_(held), gotIn_(gotIn) {}
    void ItemPublished(std::string_view, std::string_view, double) override { Check(); }
    void ItemsPublished(std::span<const TPublishedItem>) override { Check(); }

   private:
    void Check() {
      held_.push_back(TItemsLock::HeldByThisThread());
      auto other = std::async(std::launch::async, [this] { return database_.ItemExists("A"); });
      gotIn_.push_back(other.wait_for(std::chrono::seconds(10)) == std::future_status::ready &&
                       other.get());
    }
    TQVDataBase& database_;
    std::vector<bool>& held_;
    std::vector<bool>& gotIn_;
  } probe(db, lockHeldWhenTold, otherThreadGotIn);
  db.SetItemObserver(&probe);
  db.AddItemLink("B", "{CLIENT}");
  {
    const TItemWriteHold hold(db);
    EXPECT_TRUE(TItemsLock::HeldByThisThread());
    db.PutValue("A", "1");
    db.PutValue("B", "2");
    EXPECT_EQ(Value("A"), "1");  // written at once
    EXPECT_THAT(lockHeldWhenTold, IsEmpty());
    EXPECT_THAT(automation.Changes, IsEmpty());
  }
  EXPECT_FALSE(TItemsLock::HeldByThisThread());
  EXPECT_THAT(lockHeldWhenTold, ElementsAre(false));  // one call for both
  EXPECT_THAT(otherThreadGotIn, ElementsAre(true));
  EXPECT_THAT(automation.Changes, ElementsAre(TItemChange{"{APP-ID}", "B", "2"}));
  {
    const TItemBatch batch(db);
    {
      const TItemWriteHold hold(db);
      db.PutValue("A", "3");
    }
    EXPECT_EQ(lockHeldWhenTold.size(), 1u);  // the batch is still open
    db.PutValue("A", "4");
  }
  EXPECT_THAT(lockHeldWhenTold, ElementsAre(false, false));
  db.SetItemObserver(&observer);
}

}  // namespace
}  // namespace qv
