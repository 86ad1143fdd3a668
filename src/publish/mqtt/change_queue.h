#pragma once
// The bounded queue of item changes between the writer (the decoding
// thread) and the broker connection's thread.  First in, first out, so the
// changes of one item leave in the order they were made.  When the queue
// is full, a new change pushes out the oldest one, and every change pushed
// out is counted.  Thread-safe.
//
// The changes are packed one after the other into blocks of bytes (a
// header, the key, the value), so that a change costs the writer one short
// lock and a copy of its bytes, and the blocks are reused, so a steady
// stream of changes allocates nothing.  The reader takes a whole block at
// a time (a batch) under one lock.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "items/item_observer.h"

namespace qv {

// A change as a batch hands it out: its texts point into the batch's
// block and stay valid until the batch takes its next block.
struct TItemChange {
  std::string_view Key;
  std::string_view Value;
  double TimeStamp = 0;  // local days since 1899-12-30
};

// A block of packed changes.
struct TChangeBlock {
  explicit TChangeBlock(std::size_t capacity);
  std::unique_ptr<char[]> Bytes;
  std::size_t Capacity;
  std::size_t Used = 0;  // bytes written
  std::size_t Read = 0;  // bytes of changes taken
  // Changes after Read that were dropped: the writer only counts them,
  // the reader steps over them (so a drop reads nothing on the writer's
  // thread).
  std::size_t Dropped = 0;
  std::size_t Count = 0;  // changes after those, up to Used
};

// Changes taken out of the queue at once, read in order by one thread.
class TChangeBatch {
 public:
  // The next change; false when the batch is spent.
  bool Next(TItemChange& out);
  // Changes not read yet.
  std::size_t Left() const { return left_; }

 private:
  friend class TChangeQueue;
  std::unique_ptr<TChangeBlock> block_;
  std::size_t read_ = 0;
  std::size_t skip_ = 0;  // dropped changes still to step over
  std::size_t left_ = 0;
};

class TChangeQueue {
 public:
  // Bytes of a block; a change larger than that gets a block of its own.
  static constexpr std::size_t kBlockBytes = 32768;
  // Spent blocks kept for reuse.
  static constexpr std::size_t kSpareBlocks = 8;

  explicit TChangeQueue(std::size_t limit);

  // Adds a change, dropping the oldest when the queue holds `Limit()`.
  // True when the queue was empty before (a waiting sender needs waking).
  bool Push(std::string_view key, std::string_view value, double timeStamp);
  // Adds the changes in order under one hold of the lock, as Push would
  // one by one.  True when the queue was empty before.
  bool Push(std::span<const TPublishedItem> changes);
  // Gives `batch`'s block back and fills it with the oldest block of
  // changes; false (and `batch` empty) when the queue is empty.  The
  // changes taken no longer count as queued and can no longer be dropped.
  bool TakeBatch(TChangeBatch& batch);

  // A new bound; when the queue holds more, the oldest are dropped.
  void SetLimit(std::size_t limit);
  // Empties the queue without counting drops.
  void Clear();

  std::size_t Size() const;
  std::size_t Limit() const;
  // Changes dropped since the queue was made.
  std::uint64_t Dropped() const;
  // Changes dropped since the last call.
  std::uint64_t TakeUnreportedDrops();

 private:
  void PushLocked(std::string_view key, std::string_view value, double timeStamp);
  void DropOldestLocked();
  // Drops the `count` oldest changes (fewer when fewer are queued).
  void DropOldestLocked(std::size_t count);
  TChangeBlock& BlockForLocked(std::size_t bytes);
  void RecycleLocked(std::unique_ptr<TChangeBlock> block);

  mutable std::mutex mutex_;
  std::deque<std::unique_ptr<TChangeBlock>> blocks_;  // oldest first
  std::vector<std::unique_ptr<TChangeBlock>> spare_;
  std::size_t size_ = 0;
  std::size_t limit_;
  std::uint64_t dropped_ = 0;
  std::uint64_t reported_ = 0;
};

}  // namespace qv
