#pragma once
// The bounded queue of item changes between the writers (the decoding
// thread, mostly) and the broker connection's thread.  First in, first
// out, so the changes of one item leave in the order they were made.  When
// the queue is full, a new change pushes out the oldest one, and every
// change pushed out is counted.  Thread-safe.
//
// The writer's share is kept as small as it can be: a batch of changes (a
// decoded message's) is queued under one hold of the lock as one group of
// records packed into a block of bytes, without allocating and without
// formatting (topics and payloads are made on the connection's thread):
//
//   varint     the number of changes in the group
//   varint     the bytes of the table that follows
//   table      for each change: a varint of the key's length times two,
//              plus one when a time stamp follows (always for the first
//              change; else the change before's holds), a varint of the
//              value's length, and the time stamp (8 bytes, a double)
//   text       each change's key and value, one after the other
//
// The database hands a batch over with its texts already one after the
// other; they are then copied with one copy, else change by change.  A
// batch that does not fit in the tail block goes on as a new group in a
// new block.
//
// A full queue drops its oldest changes by counting them in their block
// (nothing of them is read or written on the writer's thread); the reader
// steps over them.  Spent blocks are kept for reuse, as many as a full
// queue needs (up to 16 MB), so a steady stream of changes, the broker away
// or slower than the writer, allocates nothing once the queue has filled.
// The reader takes a whole block at a time (a batch) under one lock.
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
  // The first changes that were dropped: the writer only counts them, the
  // reader steps over them.
  std::size_t Dropped = 0;
  std::size_t Count = 0;  // changes after those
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
  // Reads the next change of the block into `out`.
  void Read(TItemChange& out);

  std::unique_ptr<TChangeBlock> block_;
  std::size_t group_ = 0;      // where the next group starts
  std::size_t entry_ = 0;      // the next change's entry in the group's table
  std::size_t text_ = 0;       // the next change's key and value
  std::size_t groupLeft_ = 0;  // changes of the group not read yet
  std::size_t skip_ = 0;       // dropped changes still to step over
  std::size_t left_ = 0;
  double time_ = 0;
};

class TChangeQueue {
 public:
  // Bytes of a block; a change larger than that gets a block of its own.
  static constexpr std::size_t kBlockBytes = 32768;
  // Spent blocks kept for reuse: as many as a full queue of changes of
  // about kReuseBytes bytes each needs, from 8 to kMaxSpareBlocks.
  static constexpr std::size_t kReuseBytes = 40;
  static constexpr std::size_t kMaxSpareBlocks = 512;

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
  // Makes (and touches) the blocks that a full queue needs, so that the
  // writer's first fill neither allocates nor faults in fresh memory;
  // with false, frees the blocks kept for reuse.
  void Reserve(bool on);

  std::size_t Size() const;
  std::size_t Limit() const;
  // Changes dropped since the queue was made.
  std::uint64_t Dropped() const;
  // Changes dropped since the last call.
  std::uint64_t TakeUnreportedDrops();

 private:
  void PushLocked(std::span<const TPublishedItem> changes);
  // The tail block when it may take more changes, else nullptr.
  TChangeBlock* TailLocked();
  // A new tail block of at least `bytes`.
  TChangeBlock& NewBlockLocked(std::size_t bytes);
  // Drops the `count` oldest changes (fewer when fewer are queued).
  void DropOldestLocked(std::size_t count);
  void RecycleLocked(std::unique_ptr<TChangeBlock> block);
  std::size_t SpareBlocksLocked() const;

  mutable std::mutex mutex_;
  std::deque<std::unique_ptr<TChangeBlock>> blocks_;  // oldest first
  std::vector<std::unique_ptr<TChangeBlock>> spare_;
  std::size_t size_ = 0;
  std::size_t limit_;
  std::uint64_t dropped_ = 0;
  std::uint64_t reported_ = 0;
};

}  // namespace qv
