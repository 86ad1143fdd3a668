/*
 * Keeps a bounded queue of timestamped key/value changes, packed into byte blocks, with every
 * public operation under mutex_. Push appends changes as groups: a varint count and table size,
 * then a table of per-change varint lengths carrying a timestamp only when it differs from the
 * previous change's, then the key and value texts. When the bound is passed, the oldest changes
 * are dropped only by moving counts from a block's Count to its Dropped. TakeBatch hands the front
 * block to a TChangeBatch, which decodes it and steps over the dropped entries first. Emptied
 * standard-size blocks go back to a capped spare pool.
 */
#include "publish/mqtt/change_queue.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace qv {

namespace {

// The group's two leading varints take at most this many bytes.
constexpr std::size_t kGroupHeadBytes = 20;

// Counts the bytes of n as a base-128 varint with seven bits a byte: 127 takes 1, and 128 and 300
// take 2.
std::size_t VarintBytes(std::size_t n) {
  std::size_t bytes = 1;
  for (; n >= 0x80; n >>= 7) ++bytes;
  return bytes;
}

// Writes the low seven bits first and sets the top bit on every byte but the last, so 300 becomes
// 0xAC 0x02; the caller must have room for VarintBytes(n) bytes.
char* PutVarint(char* at, std::size_t n) {
  for (; n >= 0x80; n >>= 7) *at++ = static_cast<char>((n & 0x7F) | 0x80);
  *at++ = static_cast<char>(n);
  return at;
}

// Decodes PutVarint's form and moves `at` past it: 0xAC 0x02 gives 44 | 2<<7 = 300. There is no
// end check.
std::size_t GetVarint(const char*& at) {
  std::size_t n = 0;
  for (unsigned shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*at++);
    n |= static_cast<std::size_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return n;
  }
}

// Compared as bytes: the same stamp, whatever the double holds.
bool SameTime(double a, double b) {
  // Bitwise, so +0.0 and -0.0 count as different stamps.
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// A change's entry in a group's table.
std::size_t EntryBytes(const TPublishedItem& change, bool timeFollows) {
  // The head is the key size doubled plus the time flag; since doubling gives an even number, the
  // flag never changes its byte count, so the +1 is exact either way. A 64-byte key gives 128 or
  // 129, two bytes each.
  return VarintBytes(change.Key.size() * 2 + 1) + VarintBytes(change.Value.size()) +
         (timeFollows ? sizeof(double) : 0);
}

// How many of `changes` go in `room` bytes as one group, with the bytes
// of its table and texts and whether the texts already lie one after the
// other.
struct TGroupSize {
  std::size_t Count = 0;
  std::size_t TableBytes = 0;
  std::size_t TextBytes = 0;
  bool Together = true;
};

// Takes changes from the front while the group head, table and texts still fit in room, so a room
// of 0 gives Count 0. Together stays true only while each value follows its own key and each key
// starts where the previous value ended, letting PushLocked copy every text with one memcpy.
TGroupSize MeasureGroup(std::span<const TPublishedItem> changes, std::size_t room) {
  TGroupSize g;
  const char* end = nullptr;
  for (const TPublishedItem& change : changes) {
    const bool timeFollows =
        g.Count == 0 || !SameTime(change.TimeStamp, changes[g.Count - 1].TimeStamp);
    const std::size_t entry = EntryBytes(change, timeFollows);
    const std::size_t text = change.Key.size() + change.Value.size();
    if (kGroupHeadBytes + g.TableBytes + entry + g.TextBytes + text > room) break;
    g.Together = g.Together && (g.Count == 0 || change.Key.data() == end) &&
                 change.Value.data() == change.Key.data() + change.Key.size();
    end = change.Value.data() + change.Value.size();
    g.TableBytes += entry;
    g.TextBytes += text;
    ++g.Count;
  }
  return g;
}

}  // namespace

TChangeBlock::TChangeBlock(std::size_t capacity) : Bytes(new char[capacity]), Capacity(capacity) {}

// At a group's start, reads the count and table size and points entry_ at the table and text_ just
// past it. An entry without its own stamp keeps time_ from the last stamped one. After the group's
// last entry, text_ has passed its texts, which is where the next group begins. The views point
// into the block.
void TChangeBatch::Read(TItemChange& out) {
  const char* base = block_->Bytes.get();
  if (groupLeft_ == 0) {
    const char* at = base + group_;
    groupLeft_ = GetVarint(at);
    const std::size_t tableBytes = GetVarint(at);
    entry_ = static_cast<std::size_t>(at - base);
    text_ = entry_ + tableBytes;
  }
  const char* at = base + entry_;
  const std::size_t head = GetVarint(at);
  const std::size_t valueSize = GetVarint(at);
  if (head & 1) {
    std::memcpy(&time_, at, sizeof time_);
    at += sizeof time_;
  }
  entry_ = static_cast<std::size_t>(at - base);
  const std::size_t keySize = head >> 1;
  out.Key = std::string_view(base + text_, keySize);
  out.Value = std::string_view(base + text_ + keySize, valueSize);
  out.TimeStamp = time_;
  text_ += keySize + valueSize;
  if (--groupLeft_ == 0) group_ = text_;
}

// Dropped entries are decoded, not skipped by offset, because entries vary in length and a later
// entry may inherit a dropped one's stamp.
bool TChangeBatch::Next(TItemChange& out) {
  if (left_ == 0) return false;
  for (; skip_ > 0; --skip_) Read(out);  // dropped: stepped over
  Read(out);
  --left_;
  return true;
}

TChangeQueue::TChangeQueue(std::size_t limit) : limit_(std::max<std::size_t>(limit, 1)) {}

bool TChangeQueue::Push(std::string_view key, std::string_view value, double timeStamp) {
  const TPublishedItem change{key, value, timeStamp};
  return Push(std::span<const TPublishedItem>(&change, 1));
}

// Returns true only when the queue was empty and a change came in. With bound 100, 30 queued and
// 120 pushed, the batch's first 20 are skipped, the 30 queued are dropped and 100 are stored, so
// dropped_ grows by 50.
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
  PushLocked(changes.subspan(skipped));
  return wasEmpty && !changes.empty();
}

// Each pass writes one group. When nothing fits in the tail, the new block holds at least the
// first change, being sized for it and never smaller than kBlockBytes, so every pass makes
// progress.
void TChangeQueue::PushLocked(std::span<const TPublishedItem> changes) {
  while (!changes.empty()) {
    // As many as fit in the tail block, else in a new one (of a change's
    // size when one alone is larger than a block).
    TChangeBlock* block = TailLocked();
    TGroupSize g = MeasureGroup(changes, block != nullptr ? block->Capacity - block->Used : 0);
    if (g.Count == 0) {
      const TPublishedItem& first = changes.front();
      block = &NewBlockLocked(kGroupHeadBytes + EntryBytes(first, true) + first.Key.size() +
                              first.Value.size());
      g = MeasureGroup(changes, block->Capacity);
    }
    char* at = block->Bytes.get() + block->Used;
    at = PutVarint(at, g.Count);
    at = PutVarint(at, g.TableBytes);
    for (std::size_t i = 0; i < g.Count; ++i) {
      const TPublishedItem& change = changes[i];
      // This must match MeasureGroup's choice, or the table would not be TableBytes long.
      const bool timeFollows = i == 0 || !SameTime(change.TimeStamp, changes[i - 1].TimeStamp);
      at = PutVarint(at, change.Key.size() * 2 + (timeFollows ? 1 : 0));
      at = PutVarint(at, change.Value.size());
      if (timeFollows) {
        std::memcpy(at, &change.TimeStamp, sizeof change.TimeStamp);
        at += sizeof change.TimeStamp;
      }
    }
    if (g.Together) {
      // The database's batch: its texts in one copy.
      if (g.TextBytes > 0) std::memcpy(at, changes.front().Key.data(), g.TextBytes);
      at += g.TextBytes;
    } else {
      for (const TPublishedItem& change : changes.first(g.Count)) {
        if (!change.Key.empty()) std::memcpy(at, change.Key.data(), change.Key.size());
        at += change.Key.size();
        if (!change.Value.empty()) std::memcpy(at, change.Value.data(), change.Value.size());
        at += change.Value.size();
      }
    }
    block->Used = static_cast<std::size_t>(at - block->Bytes.get());
    block->Count += g.Count;
    size_ += g.Count;
    changes = changes.subspan(g.Count);
  }
}

TChangeBlock* TChangeQueue::TailLocked() {
  if (blocks_.empty()) return nullptr;
  TChangeBlock& tail = *blocks_.back();
  // Dropped must be reset along with Used, or a reader would skip the new entries written over the
  // old ones.
  if (tail.Count == 0) {
    // The only block, all dropped (or never written): start it again.
    tail.Used = tail.Dropped = 0;
  }
  return &tail;
}

TChangeBlock& TChangeQueue::NewBlockLocked(std::size_t bytes) {
  if (!blocks_.empty() && blocks_.back()->Count == 0) {
    // The only block, empty and too small: never leave it in front.
    RecycleLocked(std::move(blocks_.back()));
    blocks_.pop_back();
  }
  if (bytes <= kBlockBytes && !spare_.empty()) {
    blocks_.push_back(std::move(spare_.back()));
    spare_.pop_back();
  } else {
    blocks_.push_back(std::make_unique<TChangeBlock>(std::max(bytes, kBlockBytes)));
  }
  return *blocks_.back();
}

std::size_t TChangeQueue::SpareBlocksLocked() const {
  // The cap is limit_ divided by kBlockBytes / kReuseBytes, plus one, kept between 8 and
  // kMaxSpareBlocks; std::clamp needs kMaxSpareBlocks to be at least 8.
  const std::size_t full = limit_ / (kBlockBytes / kReuseBytes) + 1;
  return std::clamp<std::size_t>(full, 8, kMaxSpareBlocks);
}

void TChangeQueue::RecycleLocked(std::unique_ptr<TChangeBlock> block) {
  // Oversized or null blocks, and any beyond the cap, are freed when `block` goes out of scope.
  if (!block || block->Capacity != kBlockBytes || spare_.size() >= SpareBlocksLocked()) return;
  block->Used = block->Dropped = block->Count = 0;
  spare_.push_back(std::move(block));
}

// With 10 changes in the front block and a count of 15, all 10 go and that block is recycled, then
// 5 go from the next. The bytes stay, for the reader to step over.
void TChangeQueue::DropOldestLocked(std::size_t count) {
  while (count > 0 && size_ > 0) {
    TChangeBlock& head = *blocks_.front();
    const std::size_t n = std::min(count, head.Count);
    head.Dropped += n;
    head.Count -= n;
    size_ -= n;
    dropped_ += n;
    count -= n;
    // An emptied block goes, unless it is the only one (the writer's).
    if (head.Count == 0 && blocks_.size() > 1) {
      RecycleLocked(std::move(blocks_.front()));
      blocks_.pop_front();
    }
  }
}

// Takes the whole front block, the tail included. The previous batch's block is recycled first, so
// views it gave out must not be used after this call. Returns false when no block holds live
// changes.
bool TChangeQueue::TakeBatch(TChangeBatch& batch) {
  std::lock_guard guard(mutex_);
  RecycleLocked(std::move(batch.block_));
  batch = TChangeBatch();
  while (!blocks_.empty()) {
    std::unique_ptr<TChangeBlock> block = std::move(blocks_.front());
    blocks_.pop_front();
    if (block->Count == 0) {
      RecycleLocked(std::move(block));
      continue;
    }
    size_ -= block->Count;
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
  if (size_ > limit_) DropOldestLocked(size_ - limit_);
  while (spare_.size() > SpareBlocksLocked()) spare_.pop_back();
}

// Cleared changes are not counted in dropped_.
void TChangeQueue::Clear() {
  std::lock_guard guard(mutex_);
  while (!blocks_.empty()) {
    RecycleLocked(std::move(blocks_.front()));
    blocks_.pop_front();
  }
  size_ = 0;
}

void TChangeQueue::Reserve(bool on) {
  std::size_t wanted = 0;
  {
    std::lock_guard guard(mutex_);
    if (!on) {
      spare_.clear();
      return;
    }
    const std::size_t held = blocks_.size() + spare_.size();
    const std::size_t needed = SpareBlocksLocked();
    wanted = needed > held ? needed - held : 0;
  }
  // Made outside the lock: the writer goes on meanwhile.
  std::vector<std::unique_ptr<TChangeBlock>> made;
  made.reserve(wanted);
  for (std::size_t i = 0; i < wanted; ++i) {
    auto block = std::make_unique<TChangeBlock>(kBlockBytes);
    std::memset(block->Bytes.get(), 0, block->Capacity);
    made.push_back(std::move(block));
  }
  // The cap is checked again under the lock, since the pool may have grown meanwhile; blocks left
  // in `made` are freed on return.
  std::lock_guard guard(mutex_);
  for (auto& block : made) {
    if (spare_.size() >= SpareBlocksLocked()) break;
    spare_.push_back(std::move(block));
  }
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

// With dropped_ at 12 and reported_ at 5, returns 7 and sets reported_ to 12.
std::uint64_t TChangeQueue::TakeUnreportedDrops() {
  std::lock_guard guard(mutex_);
  const std::uint64_t fresh = dropped_ - reported_;
  reported_ = dropped_;
  return fresh;
}

}  // namespace qv
