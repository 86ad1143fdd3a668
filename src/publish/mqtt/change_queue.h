#pragma once
// The bounded queue of item changes between the writer (the decoding
// thread) and the broker connection's thread.  First in, first out, so the
// changes of one item leave in the order they were made.  When the queue
// is full, a new change pushes out the oldest one, and every change pushed
// out is counted.  Thread-safe; its slots are reused, so a steady stream
// of changes allocates nothing.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct TItemChange {
  std::string Key;
  std::string Value;
  double TimeStamp = 0;  // local days since 1899-12-30
};

class TChangeQueue {
 public:
  explicit TChangeQueue(std::size_t limit);

  // Adds a change, dropping the oldest when the queue holds `Limit()`.
  // True when the queue was empty before (a waiting sender needs waking).
  bool Push(std::string_view key, std::string_view value, double timeStamp);
  // Takes the oldest change into `out` (whose buffers are reused); false
  // when the queue is empty.
  bool Pop(TItemChange& out);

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
  void DropOldestLocked();

  mutable std::mutex mutex_;
  std::vector<TItemChange> slots_;  // a ring; grows up to limit_ slots
  std::size_t head_ = 0;            // the oldest change
  std::size_t size_ = 0;
  std::size_t limit_;
  std::uint64_t dropped_ = 0;
  std::uint64_t reported_ = 0;
};

}  // namespace qv
