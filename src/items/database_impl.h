#pragma once
// The item table without a lock: items sorted by key (case-insensitive,
// folding only 'a'..'z'), locate-or-create, eviction when the table is
// full, and the DDE half of the change notification.
#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/dialogs.h"
#include "base/main_thread.h"
#include "base/prefetch.h"
#include "items/advise_queue.h"
#include "items/collection.h"
#include "items/data_item.h"
#include "items/dde_layer.h"

namespace qv {

// Compares two item keys as zero-terminated byte strings (the end of a
// view, or an embedded zero byte, ends a key), folding 'a'..'z' to upper
// case and comparing every other byte by value.
int CompareItemKeys(std::string_view key1, std::string_view key2);
// A hash of a key as that comparison sees it: keys that compare equal hash
// equal.
std::uint64_t HashItemKey(std::string_view key);
// Whether CompareItemKeys(key1, key2) == 0, worked out a word at a time.
bool SameItemKey(std::string_view key1, std::string_view key2);

// Where the item of one key was found, kept by a writer that stores under
// the same key again and again (the decoder), so that the next store skips
// the look-up.  The table checks it at every use: it is taken only while no
// item has left the table since it was found (and only by the table that
// found it); otherwise the key is looked up again.
class TItemRef {
 public:
  TItemRef() = default;
  explicit TItemRef(std::string key) : key_(std::move(key)) {}
  const std::string& Key() const { return key_; }
  // A new key forgets the item found for the old one.
  void SetKey(std::string_view key) {
    key_.assign(key);
    item_ = nullptr;
    generation_ = 0;
  }
  // Asks the processor to bring the item found last into its cache ahead
  // of a use, so that the fetches of several items overlap.  Only a hint:
  // nothing is read, and an item that has left the table since is harmless.
  // The head, the key and a value of usual length span up to two lines.
  void Prefetch() const { PrefetchBytes(item_, 128); }

 private:
  friend class TQVDataBaseImpl;
  std::string key_;
  TDataItem* item_ = nullptr;
  std::uint64_t generation_ = 0;  // the table's generation when found (0: none)
};

// The further seams a database talks to; any may be absent.
struct TDatabaseSeams {
  // Runs the delivery of advise data queued on other threads, and the
  // "Memory Problem" question that another thread's write asks.
  IMainThreadPoster* MainThread = nullptr;
  // Shows "Memory Problem" when the table is full (on the main thread
  // only); absent answers Ignore.
  IDialogs* Dialogs = nullptr;
  // Abort in "Memory Problem" asks the main window to close.
  ICloseRequester* CloseRequester = nullptr;
};

// Entries at which eviction starts: the collection's maximum less 128.
inline constexpr std::uint32_t DefaultEvictLimit = MaxCollectionSize - 128;
// Items probed before an eviction gives up and asks the user.
inline constexpr int EvictionProbes = 20000;

class TQVDataBaseImpl final : public TSortedCollection<TDataItem, std::string_view> {
 public:
  // The thread that constructs the table is the main thread.
  TQVDataBaseImpl(int capacity, IDdeLayer* dde, int growBy, const IClock& clock,
                  const TDatabaseSeams& seams);
  ~TQVDataBaseImpl() override;

  bool AutoCreate = false;
  std::uint32_t EvictLimit = DefaultEvictLimit;
  std::string DefaultValue;
  std::string ServiceName;  // the DDE layer's first service, read at construction
  std::string Topic;

  int Compare(std::string_view key1, std::string_view key2) const override {
    return CompareItemKeys(key1, key2);
  }
  bool Search(std::string_view key, int& index) const override;
  // Inserts in key order; a key already present leaves the table alone and
  // the object is handed back.
  std::unique_ptr<TDataItem> Insert(std::unique_ptr<TDataItem> item) override;
  std::string_view KeyOf(const TDataItem* item) const override { return item->Key(); }
  // The DDE half of the change notification; false when the item is missing.
  virtual bool ItemChanged(std::string_view key);
  // The DDE half of the change notification for an item already found;
  // `key` is the name as the caller spelt it.
  void NotifyDde(const TDataItem& item, std::string_view key);
  // Whether a change of `item` is pushed to DDE clients.
  bool Advised(const TDataItem& item) const { return item.AdviseCount > 0 && dde_ != nullptr; }
  // Pushes a value to the DDE clients with an advise link: on the main
  // thread at once (false), from other threads into the advise queue
  // (true: PostDrain is due once the changes delivered together are in).
  // Needs no lock.
  bool PushAdvise(std::string_view service, std::string_view topic, std::string_view key,
                  std::string_view value);
  // Has the main thread deliver the advise queue.
  void PostDrain();

  // The item with this key, or nullptr (never creates).
  TDataItem* Find(std::string_view key) const;
  // The item with this key; created (after an eviction when the table is
  // full) when AutoCreate is on, else nullptr.  A new item has room for a
  // value of `valueSize` bytes.
  TDataItem* LocateOrCreate(std::string_view key, std::size_t valueSize = 0);
  // The same for the key of `ref`, taking the item found before when it is
  // still in the table; `ref` then holds the item found.
  TDataItem* LocateOrCreate(TItemRef& ref, std::size_t valueSize = 0);
  // Whether the table has reached EvictLimit; may be read without the lock.
  bool AtLimit() const { return atLimit_.load(std::memory_order_relaxed); }
  // Below EvictLimit, or an eviction made room (the lock held); false when
  // the probes found nothing to let go of: the table is full.
  bool RoomLeft();
  void SetEvictLimit(std::uint32_t limit) {
    EvictLimit = limit;
    CountChanged();
  }
  // A number that the table has had only since the last time an item left
  // it (a removal, an eviction, a clear): no other table ever has it, and
  // this one never has it again once an item leaves.
  std::uint64_t Generation() const { return generation_; }
  // The current local time as an item time stamp.
  double Now() const { return clock_.LocalNowValue(); }
  // Delivers advise data queued by other threads (main thread only).
  std::size_t DrainAdviseQueue() { return queue_->Drain(); }
  std::size_t QueuedAdviseCount() const { return queue_->Size(); }
  void SetAdviseQueueBound(std::size_t bound) { queue_->SetBound(bound); }

 private:
  // The first 16 bytes of a key as the comparison sees them (letters
  // folded, zero from the end or an embedded zero byte on), as two
  // big-endian numbers: keys whose prefixes differ compare as these do.
  struct TKeyPrefix {
    std::uint64_t High = 0;
    std::uint64_t Low = 0;
  };
  static TKeyPrefix PrefixOf(std::string_view key);
  // Whether the entry (prefix, item) sorts before the entry (other, item2).
  static bool EntryBefore(const TKeyPrefix& prefix1, const TDataItem* item1,
                          const TKeyPrefix& prefix2, const TDataItem* item2);
  // Adds a new item whose key is not held yet.  An item the hash index
  // holds is appended and put in order only when the order is next read
  // (items are found through the index, so a new item costs no shift of
  // the table); any other is inserted at its place at once.
  void Add(std::unique_ptr<TDataItem> item);
  void PlaceEntries() override;
  void EntryInserted(int index) override;
  void EntryRemoved(int index, const TDataItem* item) override;
  void EntriesCleared() override;

  // The hash index: every entry's item by the hash of its key, in open
  // addressing with linear probing (empty slots have no item).  A slot is
  // one word: the top 16 bits of the hash over the item's address, which
  // fits in the low 48 bits.  The tag spares reading most items whose key
  // is not the one sought; the rest of the hash is worked out again from
  // the item when a slot moves.
  class TSlot {
   public:
    static constexpr std::uint64_t kAddressBits = (std::uint64_t{1} << 48) - 1;
    TSlot() = default;
    TSlot(std::uint64_t hash, TDataItem* item)
        : word_((hash & ~kAddressBits) | reinterpret_cast<std::uintptr_t>(item)) {}
    static bool Fits(const TDataItem* item) {
      return (reinterpret_cast<std::uintptr_t>(item) & ~kAddressBits) == 0;
    }
    TDataItem* Item() const { return reinterpret_cast<TDataItem*>(word_ & kAddressBits); }
    bool TagMatches(std::uint64_t hash) const { return ((word_ ^ hash) & ~kAddressBits) == 0; }

   private:
    std::uint64_t word_ = 0;
  };
  static_assert(sizeof(void*) == sizeof(std::uint64_t), "slots hold 64-bit addresses");
  TDataItem* IndexFind(std::string_view key) const;
  void IndexAdd(TDataItem* item);
  // The first empty slot from the home slot of `hash` on.
  std::size_t FreeSlot(std::uint64_t hash) const;
  void IndexRemove(const TDataItem* item);

  // LocateOrCreate without making room first.
  TDataItem* FindOrCreate(std::string_view key, std::size_t valueSize);
  // Lets unchanged items nobody refers to go until Count + 128 is below
  // EvictLimit; false when the probes ran out first.
  bool Evict();
  void CountChanged() {
    atLimit_.store(static_cast<std::uint32_t>(Count()) >= EvictLimit, std::memory_order_relaxed);
  }
  // A generation no table has had yet.
  static std::uint64_t NewGeneration();
  bool OnMainThread() const { return std::this_thread::get_id() == mainThread_; }

  IDdeLayer* dde_;
  const IClock& clock_;
  TDatabaseSeams seams_;
  std::thread::id mainThread_;
  std::shared_ptr<TAdviseQueue> queue_;
  std::minstd_rand random_;
  // The prefix of every entry's key, beside the entries (also those not
  // yet placed), so that most steps of a search for an insertion point stay
  // in one contiguous array.
  std::vector<TKeyPrefix> prefixes_;
  // A power of two slots (or none), at most seven eighths in use.
  std::vector<TSlot> slots_;
  std::size_t indexed_ = 0;
  // Entries left out of the index because their address does not fit a
  // slot; while there are any, a key the index lacks is searched for.
  std::size_t unindexed_ = 0;
  std::uint64_t generation_ = NewGeneration();
  std::atomic<bool> atLimit_{false};
};

}  // namespace qv
