#pragma once
// The thread-safe item database (TQVDataBase): every operation holds the
// database's re-entrant lock for its whole duration.  TVIDidadaDatabase,
// the decoder's own database, adds the automation clients' item-change
// events to the change notification.
//
// The change notification of a write (the DDE advise push, the automation
// event of a linked item, the observer's copy) is delivered after the lock
// is released, never while it is held.  Outside a batch it is delivered
// before the write returns.  While a batch is open (TItemBatch, the writes
// of one decoded message), the notifications of every write to the
// database wait and are delivered together when the batch ends or is
// flushed, in the order the writes were made, one per write with the value
// that write stored; the writes themselves are made at once, so every
// read, also within the batch, sees them.  The writes of a batch are
// stamped with one time read from the clock at its first write (read again
// after each flush).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "items/data_item.h"
#include "items/database_impl.h"
#include "items/dde_layer.h"
#include "items/full_table_question.h"
#include "items/item_files.h"
#include "items/item_observer.h"
#include "items/items_lock.h"
#include "items/object_table.h"
#include "items/progress_window.h"

namespace qv {

// A copy of one item's fields.
struct TItemState {
  std::string Key;
  std::string Value;
  bool Changed = false;
  bool IsTemplate = false;
  double TimeStamp = 0;
  std::int32_t AdviseCount = 0;
  std::vector<std::string> Links;
  int Holds = 0;  // OPC group items that hold the item
};

class TQVDataBase {
 public:
  // The constructing thread is the main thread.  The database joins the
  // process-wide registry until it is destroyed.
  TQVDataBase(int initialCapacity, IDdeLayer* dde, int growBy, const IClock& clock,
              TDatabaseSeams seams = {});
  TQVDataBase(const TQVDataBase&) = delete;
  TQVDataBase& operator=(const TQVDataBase&) = delete;
  virtual ~TQVDataBase();

  virtual int Compare(std::string_view key1, std::string_view key2) const;
  virtual std::string_view KeyOf(const TDataItem* item) const;
  // The change notification: pushes the item's value to DDE clients with an
  // advise link (on the main thread at once, from other threads through
  // the advise queue).  False when the item does not exist.  In a batch
  // the pushes wait for the batch's end, and a linked item's automation
  // event is not answered for (true).
  virtual bool ItemChanged(const std::string& key);

  // Adds an item with an empty value; an existing key is left as it is.
  // False only on failure.
  bool AddItem(const std::string& key);
  bool ItemExists(std::string_view key) const;
  // Locate-or-create, then store the value (no notification).
  bool SetValue(std::string_view key, std::string_view value);
  // SetValue, then the change notification, under one hold of the lock and
  // with one look-up.  False when the value could not be stored, else what
  // the notification answers.
  bool PutValue(std::string_view key, std::string_view value);
  // PutValue and GetValue for the key of `ref`, which keeps the item found
  // for the next call (items/database_impl.h); the same in every other way.
  bool PutValue(TItemRef& ref, std::string_view value);
  // PutValue for the key of `ref` unless `keep`, asked with the item's
  // current value, answers true; the item is located (or created) once and
  // the test and the store happen under one hold of the lock.  True when
  // the value was stored and the change signalled.
  bool PutValueUnless(TItemRef& ref, std::string_view value,
                      const std::function<bool(std::string_view current)>& keep);
  // SetValue with auto-create switched on (empty default) for this write
  // only: the switch and the default are as before afterwards.
  bool SetValueCreating(std::string_view key, std::string_view value);
  bool GetValue(std::string_view key, std::string& value);
  bool GetValue(TItemRef& ref, std::string& value);
  bool GetValueAndTime(std::string_view key, std::string& value, double& timeStamp);
  void SetAutoCreate(bool enabled, const std::string& defaultValue);
  bool AddItemLink(std::string_view key, const std::string& appId);
  // True when the item exists and has links; `links` is set only then.
  bool GetItemLinks(std::string_view key, std::vector<std::string>& links) const;
  bool AdviseStart(std::string_view key);
  // False when the item is missing or its count dropped below 0.
  bool AdviseStop(std::string_view key);
  // An OPC group item's hold on an existing item (search only): a held
  // item is never evicted.  False when the item is missing.
  bool HoldItem(std::string_view key);
  // Gives back one hold; nothing when the item is missing or not held.
  void ReleaseItem(std::string_view key);
  void SetTopic(const std::string& topic);
  std::string GetTopic() const;
  void Clear();

  // Writes the settings file and its item file.  The pair is replaced only
  // when both are complete; on failure the previous pair stays, false is
  // returned and `error` says why.  `progress` (may be null) shows the
  // percentage in its caption.
  bool SaveToFile(const std::string& fileName, IProgressWindow* progress,
                  std::string* error = nullptr);
  // Replaces the contents with what the files hold (as much as is readable).
  void LoadFromFile(const std::string& fileName);
  // The same from the files' texts; `itemText` null when there is no item file.
  void LoadFromTexts(std::string_view settingsText, const std::string* itemText);

  // Further views for tools, tests and the registry functions.
  int Count() const;
  std::vector<std::string> Keys() const;  // in key order
  std::optional<TItemState> ItemState(std::string_view key) const;
  std::string ServiceName() const;
  // Main thread: delivers advise data queued by other threads now.
  std::size_t DrainAdviseQueue();
  std::size_t QueuedAdviseCount() const;
  // Advise data queued by other threads past this many entries is dropped
  // and reported to the DDE layer at the next drain (TAdviseQueue).
  void SetAdviseQueueBound(std::size_t bound);
  // The table size at which eviction starts (tests use a small one).
  void SetEvictLimit(std::uint32_t limit);
  // The file steps of a save (tests make one fail).
  void SetSaveFileSteps(TSaveFileSteps steps);
  // Every change that ItemChanged or PutValue publishes is also handed to
  // `observer` (nullptr: none), outside the lock.  Attach before writers
  // start and detach before the observer goes away.
  void SetItemObserver(IItemObserver* observer) { observer_.store(observer); }
  // The observer now attached (nullptr: none), so a second one can chain.
  IItemObserver* ItemObserver() const { return observer_.load(); }

  // Delivers the notifications that the open batch holds so far, and has
  // its next write read the clock again; nothing without a batch.  A
  // writer flushes before it lets other work run (events, dialogs), so no
  // notification waits on that work and its writes keep their time.
  void FlushBatch();

 protected:
  // The change notification for an item already found (the lock held);
  // `key` is the name as the caller spelt it.  ItemChanged and PutValue
  // both end here.  It notes the DDE advise push, which is delivered
  // with the rest of the change's notification once the lock is released.
  virtual bool NotifyChanged(const TDataItem& item, std::string_view key);
  // The change of an item with links, raised after the lock is released
  // (so a slow client never holds the database), in the order of the
  // writer's changes, with the item's time stamp; false when it could not
  // be raised.
  virtual bool PublishLinked(const std::string& key, const std::string& value, double timeStamp);

  mutable std::recursive_mutex Lock;
  std::unique_ptr<TQVDataBaseImpl> Items;

 private:
  // Locate-or-create, then store the value (the lock held); the item, or
  // nullptr when there is none to store in.
  TDataItem* StoreValue(std::string_view key, std::string_view value, double now);
  TDataItem* StoreValue(TItemRef& ref, std::string_view value, double now);
  // StoreValue unless `keep` answers true for the current value (then
  // nullptr, as for a missing item).
  TDataItem* StoreValueUnless(TItemRef& ref, std::string_view value,
                              const std::function<bool(std::string_view)>& keep, double now);
  // PutValue's store and notification of the item just stored.
  template <class Key>
  bool Put(Key& key, std::string_view value,
           const std::function<bool(std::string_view current)>* keep = nullptr);

  // Notifications of changes not delivered yet (database.cpp).
  class TChanges;
  friend class TItemBatch;
  friend class TItemWriteHold;
  // The time stamp of a change written now (the lock held).
  double ChangeTime();
  // Where the notification of a change goes (the lock held): the open
  // batch's list, else `own`, taken from the thread's spare lists.
  TChanges& ChangesFor(std::unique_ptr<TChanges>& own);
  // Notes the change of `item` (the lock held) in the open batch's list,
  // else in `own` (taken when someone hears of it), and runs
  // NotifyChanged.
  bool Record(std::unique_ptr<TChanges>& own, const TDataItem& item, std::string_view key);
  // Delivers `changes` (the lock released); false when a linked change
  // could not be raised.
  bool Deliver(TChanges& changes);
  static std::vector<std::unique_ptr<TChanges>>& SpareChanges();
  static std::unique_ptr<TChanges> TakeSpareChanges();
  static void KeepSpareChanges(std::unique_ptr<TChanges> changes);
  // Opens and closes a batch (TItemBatch).
  void BeginBatch();
  void EndBatch();
  // EndBatch's part under the lock: the notifications to deliver once it
  // is released (none while an outer batch stays open).
  std::unique_ptr<TChanges> CloseBatchLocked();
  // Delivers `done` (the lock released: a closed batch's notifications or
  // a single write's) and keeps its buffers for the thread's next changes;
  // false when a linked change could not be raised (true for none).
  bool DeliverDone(std::unique_ptr<TChanges> done);

  // When the table is at its limit: evicts, and while that finds no room
  // asks "Memory Problem" (Retry and Abort try again, Ignore goes on).
  // Called by every operation that may add an item, before it takes the
  // lock; a thread that holds a database lock is not asked.
  void MakeRoomFirst();

  std::unique_ptr<TFullTableQuestion> question_;
  TSaveFileSteps saveSteps_;
  std::atomic<IItemObserver*> observer_{nullptr};
  // The open batch (guarded by Lock): how many TItemBatch objects hold it,
  // its notifications and its time stamp.
  int batchDepth_ = 0;
  std::unique_ptr<TChanges> batchChanges_;
  bool batchTimeKnown_ = false;
  double batchTime_ = 0;
  // The list that NotifyChanged notes the DDE push in (guarded by Lock).
  TChanges* recording_ = nullptr;
};

// A batch of writes: while one is open, the notifications of every write
// to the database wait and are delivered when the last open batch ends (or
// at FlushBatch), in the order of the writes (see above).  The decoder
// opens one for each message.  Batches may nest; a batch opened on one
// thread also collects the writes of other threads to the same database,
// so that the notifications of each item stay in the order of its writes.
class TItemBatch {
 public:
  explicit TItemBatch(TQVDataBase& database) : database_(database) { database_.BeginBatch(); }
  ~TItemBatch() { database_.EndBatch(); }
  TItemBatch(const TItemBatch&) = delete;
  TItemBatch& operator=(const TItemBatch&) = delete;

 private:
  TQVDataBase& database_;
};

// A few writes made together under one hold of the database's lock: each
// write inside takes the lock again as its holder, which costs the
// processor far less than taking it afresh (the decoder holds it over a
// sensor's last update and value, and over a record's items).  Only around
// writes that wait for nothing else (no setup look-up, no event loop):
// other threads wait for the database while it is held.  The hold is also
// a batch: the writes' notifications are delivered when it ends, after the
// lock is released.  A full table is dealt with (and the operator asked)
// when the hold begins; the writes inside evict what they must and go on.
class TItemWriteHold {
 public:
  explicit TItemWriteHold(TQVDataBase& database) : database_(database) {
    if (database_.Items->AtLimit()) database_.MakeRoomFirst();
    lock_.emplace(database_.Lock);
    // Inside an open batch (the decoder's message) the writes are told
    // with the batch's; else the hold is a batch of its own.
    if (database_.batchDepth_ == 0) OpenBatch();
  }
  ~TItemWriteHold() {
    if (ownBatch_) CloseBatch();
  }
  TItemWriteHold(const TItemWriteHold&) = delete;
  TItemWriteHold& operator=(const TItemWriteHold&) = delete;

 private:
  void OpenBatch();
  // Closes the hold's batch, releases the lock and delivers the batch.
  void CloseBatch();

  TQVDataBase& database_;
  std::optional<TItemsLock> lock_;
  bool ownBatch_ = false;
};

class TVIDidadaDatabase : public TQVDataBase {
 public:
  // `objects` (may be null: no active object) finds the automation object;
  // `appId` is the program's own AppID that the item-change call carries.
  TVIDidadaDatabase(int initialCapacity, IDdeLayer* dde, int growBy, const IClock& clock,
                    IObjectTable* objects, std::string appId, TDatabaseSeams seams = {});

 protected:
  // The automation clients' item-change event for linked items; false
  // when no automation object is active or the call failed.
  bool PublishLinked(const std::string& key, const std::string& value, double timeStamp) override;

 private:
  IObjectTable* objects_;
  std::string appId_;
};

}  // namespace qv
