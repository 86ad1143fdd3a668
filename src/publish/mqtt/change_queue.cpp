#include "publish/mqtt/change_queue.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace qv {

namespace {

// A packed change: the key's and the value's length, the time stamp, the
// key's and the value's bytes, padded to a multiple of 8 bytes.
struct TRecordHeader {
  std::uint32_t KeySize;
  std::uint32_t ValueSize;
  double TimeStamp;
};
constexpr std::size_t kHeaderBytes = sizeof(TRecordHeader);
static_assert(kHeaderBytes == 16);

constexpr std::size_t Padded(std::size_t bytes) {
  return (bytes + 7) & ~std::size_t{7};
}

TRecordHeader HeaderAt(const char* at) {
  TRecordHeader header;
  std::memcpy(&header, at, kHeaderBytes);
  return header;
}

std::size_t RecordBytes(const TRecordHeader& header) {
  return kHeaderBytes + Padded(std::size_t{header.KeySize} + header.ValueSize);
}

}  // namespace

TChangeBlock::TChangeBlock(std::size_t capacity) : Bytes(new char[capacity]), Capacity(capacity) {}

bool TChangeBatch::Next(TItemChange& out) {
  if (left_ == 0) return false;
  for (; skip_ > 0; --skip_) read_ += RecordBytes(HeaderAt(block_->Bytes.get() + read_));
  const char* at = block_->Bytes.get() + read_;
  const TRecordHeader header = HeaderAt(at);
  out.Key = std::string_view(at + kHeaderBytes, header.KeySize);
  out.Value = std::string_view(at + kHeaderBytes + header.KeySize, header.ValueSize);
  out.TimeStamp = header.TimeStamp;
  read_ += RecordBytes(header);
  --left_;
  return true;
}

TChangeQueue::TChangeQueue(std::size_t limit) : limit_(std::max<std::size_t>(limit, 1)) {}

bool TChangeQueue::Push(std::string_view key, std::string_view value, double timeStamp) {
  std::lock_guard guard(mutex_);
  const bool wasEmpty = size_ == 0;
  PushLocked(key, value, timeStamp);
  return wasEmpty;
}

bool TChangeQueue::Push(std::span<const TPublishedItem> changes) {
  std::lock_guard guard(mutex_);
  const bool wasEmpty = size_ == 0;
  // What pushing them one by one would drop, dropped first: the oldest
  // queued changes, and the batch's own first ones when it alone is
  // larger than the bound.
  const std::size_t skipped = changes.size() > limit_ ? changes.size() - limit_ : 0;
  const std::size_t incoming = changes.size() - skipped;
  if (size_ + incoming > limit_) DropOldestLocked(size_ + incoming - limit_);
  dropped_ += skipped;
  for (const TPublishedItem& change : changes.subspan(skipped)) {
    PushLocked(change.Key, change.Value, change.TimeStamp);
  }
  return wasEmpty && !changes.empty();
}

void TChangeQueue::PushLocked(std::string_view key, std::string_view value, double timeStamp) {
  // Keys and values longer than 4 GB do not exist in the item database;
  // cut rather than wrap if one ever did.
  const auto keySize = static_cast<std::uint32_t>(std::min<std::size_t>(key.size(), UINT32_MAX));
  const auto valueSize =
      static_cast<std::uint32_t>(std::min<std::size_t>(value.size(), UINT32_MAX));
  const TRecordHeader header{keySize, valueSize, timeStamp};
  const std::size_t bytes = RecordBytes(header);
  if (size_ == limit_) DropOldestLocked();
  TChangeBlock& block = BlockForLocked(bytes);
  char* at = block.Bytes.get() + block.Used;
  std::memcpy(at, &header, kHeaderBytes);
  std::memcpy(at + kHeaderBytes, key.data(), keySize);
  std::memcpy(at + kHeaderBytes + keySize, value.data(), valueSize);
  block.Used += bytes;
  ++block.Count;
  ++size_;
}

TChangeBlock& TChangeQueue::BlockForLocked(std::size_t bytes) {
  if (!blocks_.empty()) {
    TChangeBlock& tail = *blocks_.back();
    if (tail.Count > 0) {
      if (tail.Capacity - tail.Used >= bytes) return tail;
    } else if (tail.Capacity >= bytes) {
      tail.Used = tail.Read = tail.Dropped = 0;  // the only block, all dropped: start again
      return tail;
    } else {
      // The only block, empty and too small: never leave it in front.
      RecycleLocked(std::move(blocks_.back()));
      blocks_.pop_back();
    }
  }
  if (bytes <= kBlockBytes && !spare_.empty()) {
    blocks_.push_back(std::move(spare_.back()));
    spare_.pop_back();
  } else {
    blocks_.push_back(std::make_unique<TChangeBlock>(std::max(bytes, kBlockBytes)));
  }
  return *blocks_.back();
}

void TChangeQueue::RecycleLocked(std::unique_ptr<TChangeBlock> block) {
  if (!block || block->Capacity != kBlockBytes || spare_.size() >= kSpareBlocks) return;
  block->Used = block->Read = block->Dropped = block->Count = 0;
  spare_.push_back(std::move(block));
}

void TChangeQueue::DropOldestLocked(std::size_t count) {
  while (count > 0 && size_ > 0) {
    TChangeBlock& head = *blocks_.front();
    if (head.Count <= count && blocks_.size() > 1) {
      // A whole block at once, without reading its changes.
      count -= head.Count;
      size_ -= head.Count;
      dropped_ += head.Count;
      RecycleLocked(std::move(blocks_.front()));
      blocks_.pop_front();
    } else {
      DropOldestLocked();
      --count;
    }
  }
}

void TChangeQueue::DropOldestLocked() {
  TChangeBlock& head = *blocks_.front();
  ++head.Dropped;
  --head.Count;
  --size_;
  ++dropped_;
  if (head.Count == 0 && blocks_.size() > 1) {
    RecycleLocked(std::move(blocks_.front()));
    blocks_.pop_front();
  }
}

bool TChangeQueue::TakeBatch(TChangeBatch& batch) {
  std::lock_guard guard(mutex_);
  RecycleLocked(std::move(batch.block_));
  batch.block_.reset();
  batch.read_ = 0;
  batch.skip_ = 0;
  batch.left_ = 0;
  while (!blocks_.empty()) {
    std::unique_ptr<TChangeBlock> block = std::move(blocks_.front());
    blocks_.pop_front();
    if (block->Count == 0) {
      RecycleLocked(std::move(block));
      continue;
    }
    size_ -= block->Count;
    batch.read_ = block->Read;
    batch.skip_ = block->Dropped;
    batch.left_ = block->Count;
    batch.block_ = std::move(block);
    return true;
  }
  return false;
}

void TChangeQueue::SetLimit(std::size_t limit) {
  std::lock_guard guard(mutex_);
  limit_ = std::max<std::size_t>(limit, 1);
  while (size_ > limit_) DropOldestLocked();
}

void TChangeQueue::Clear() {
  std::lock_guard guard(mutex_);
  while (!blocks_.empty()) {
    RecycleLocked(std::move(blocks_.front()));
    blocks_.pop_front();
  }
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
