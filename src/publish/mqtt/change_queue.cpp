#include "publish/mqtt/change_queue.h"

#include <algorithm>
#include <utility>

namespace qv {

TChangeQueue::TChangeQueue(std::size_t limit) : limit_(std::max<std::size_t>(limit, 1)) {}

bool TChangeQueue::Push(std::string_view key, std::string_view value, double timeStamp) {
  std::lock_guard guard(mutex_);
  const bool wasEmpty = size_ == 0;
  if (size_ == limit_) DropOldestLocked();
  if (size_ == slots_.size()) {
    // The ring is full but below its bound: grow it, the oldest first.
    std::rotate(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(head_), slots_.end());
    head_ = 0;
    slots_.resize(std::min(limit_, std::max<std::size_t>(16, slots_.size() * 2)));
  }
  TItemChange& slot = slots_[(head_ + size_) % slots_.size()];
  slot.Key.assign(key);
  slot.Value.assign(value);
  slot.TimeStamp = timeStamp;
  ++size_;
  return wasEmpty;
}

bool TChangeQueue::Pop(TItemChange& out) {
  std::lock_guard guard(mutex_);
  if (size_ == 0) return false;
  TItemChange& slot = slots_[head_];
  std::swap(out.Key, slot.Key);
  std::swap(out.Value, slot.Value);
  out.TimeStamp = slot.TimeStamp;
  head_ = (head_ + 1) % slots_.size();
  --size_;
  return true;
}

void TChangeQueue::DropOldestLocked() {
  head_ = (head_ + 1) % slots_.size();
  --size_;
  ++dropped_;
}

void TChangeQueue::SetLimit(std::size_t limit) {
  std::lock_guard guard(mutex_);
  limit = std::max<std::size_t>(limit, 1);
  while (size_ > limit) DropOldestLocked();
  if (limit < slots_.size()) {
    // Keep the survivors at the front of a ring of the new size.
    std::rotate(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(head_), slots_.end());
    head_ = 0;
    slots_.resize(limit);
  }
  limit_ = limit;
}

void TChangeQueue::Clear() {
  std::lock_guard guard(mutex_);
  head_ = 0;
  size_ = 0;
}

std::size_t TChangeQueue::Size() const {
  std::lock_guard guard(mutex_);
  return size_;
}

std::size_t TChangeQueue::Limit() const {
  std::lock_guard guard(mutex_);
  return limit_;
}

std::uint64_t TChangeQueue::Dropped() const {
  std::lock_guard guard(mutex_);
  return dropped_;
}

std::uint64_t TChangeQueue::TakeUnreportedDrops() {
  std::lock_guard guard(mutex_);
  const std::uint64_t fresh = dropped_ - reported_;
  reported_ = dropped_;
  return fresh;
}

}  // namespace qv
