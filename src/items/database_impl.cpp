#include "items/database_impl.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <utility>

namespace qv {

int CompareItemKeys(std::string_view key1, std::string_view key2) {
  const std::size_t n1 = key1.size();
  const std::size_t n2 = key2.size();
  for (std::size_t i = 0;; ++i) {
    unsigned c1 = i < n1 ? static_cast<unsigned char>(key1[i]) : 0u;
    unsigned c2 = i < n2 ? static_cast<unsigned char>(key2[i]) : 0u;
    if (c1 - 'a' < 26u) c1 -= 'a' - 'A';
    if (c2 - 'a' < 26u) c2 -= 'a' - 'A';
    if (c1 != c2) return static_cast<int>(c1) - static_cast<int>(c2);
    if (c1 == 0) return 0;
  }
}

TQVDataBaseImpl::TQVDataBaseImpl(int capacity, IDdeLayer* dde, int growBy, const IClock& clock,
                                 const TDatabaseSeams& seams)
    : TSortedCollection(capacity, growBy),
      dde_(dde),
      clock_(clock),
      seams_(seams),
      mainThread_(std::this_thread::get_id()),
      queue_(std::make_shared<TAdviseQueue>(dde)) {
  if (dde_ != nullptr) ServiceName = dde_->FirstServiceName();
}

TQVDataBaseImpl::~TQVDataBaseImpl() {
  queue_->Detach();
}

namespace {

// Folds the bytes 'a'..'z' of a word of eight bytes to upper case, all at
// once; other bytes stay as they are.
std::uint64_t FoldWord(std::uint64_t x) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  const std::uint64_t low7 = x & ~kHigh;
  const std::uint64_t atLeastA = low7 + kOnes * (0x80 - 'a');
  const std::uint64_t aboveZ = low7 + kOnes * (0x80 - 'z' - 1);
  const std::uint64_t lower = atLeastA & ~aboveZ & ~x & kHigh;
  return x - (lower >> 2);  // 0x80 >> 2 is the case bit 0x20
}

// The top bit of each zero byte of a word set.  Bytes above a zero byte
// may be flagged wrongly; the lowest flag is always right.
std::uint64_t ZeroByteFlags(std::uint64_t x) {
  return (x - 0x0101010101010101u) & ~x & 0x8080808080808080u;
}

bool HasZeroByte(std::uint64_t x) {
  return ZeroByteFlags(x) != 0;
}

// The word with its first byte as the most significant.
std::uint64_t BigEndianWord(const unsigned char* bytes) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  return word;
}

// Spreads the bits of a word over all of it (the finaliser of MurmurHash3).
std::uint64_t Mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDu;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53u;
  h ^= h >> 33;
  return h;
}

// The next word of a key (at most eight bytes from `bytes`, `n` left) with
// the bytes from the key's end on set to zero; `ended` tells whether the
// key ends within it (its end, or a zero byte).  `wordBefore` tells that
// the eight bytes before `bytes + n` belong to the key, so that a short
// last part may be read as the end of a whole word.
inline std::uint64_t KeyWord(const unsigned char* bytes, std::size_t n, bool wordBefore,
                             bool& ended) {
  std::uint64_t word = 0;
  std::size_t valid = sizeof word;
  if (n >= sizeof word) {
    std::memcpy(&word, bytes, sizeof word);
    ended = false;
  } else {
    // Bytes past the end are first filled with ones, so that only the
    // key's own zero bytes are seen as one.
    if (std::endian::native == std::endian::little && wordBefore && n > 0) {
      std::memcpy(&word, bytes + n - sizeof word, sizeof word);
      word = (word >> (8 * (sizeof word - n))) | (~std::uint64_t{0} << (8 * n));
    } else {
      unsigned char padded[sizeof word];
      std::memset(padded, 0xFF, sizeof padded);
      for (std::size_t i = 0; i < n; ++i) padded[i] = bytes[i];
      std::memcpy(&word, padded, sizeof word);
    }
    valid = n;
    ended = true;
  }
  const std::uint64_t zeroFlags = ZeroByteFlags(word);
  if (zeroFlags != 0) {
    if constexpr (std::endian::native == std::endian::little) {
      // The lowest flagged byte is the first zero byte.
      valid = static_cast<std::size_t>(std::countr_zero(zeroFlags)) / 8;
    } else {
      valid = static_cast<std::size_t>(
          static_cast<const unsigned char*>(std::memchr(bytes, 0, valid)) - bytes);
    }
    ended = true;
  }
  if (valid < sizeof word) {
    if constexpr (std::endian::native == std::endian::little) {
      word &= (std::uint64_t{1} << (8 * valid)) - 1;
    } else {
      word &= ~(~std::uint64_t{0} >> (8 * valid));
    }
  }
  return word;
}

}  // namespace

std::uint64_t HashItemKey(std::string_view key) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(key.data());
  std::size_t n = key.size();
  std::uint64_t h = 0x9E3779B97F4A7C15u;
  const auto step = [&h](std::uint64_t word) {
    h = std::rotl((h ^ FoldWord(word)) * 0x9FB21C651E98DF25u, 31);
  };
  // Whole words without a zero byte, then the word in which the key ends
  // (hashing every word through KeyWord takes a tenth more instructions).
  for (; n >= 8; bytes += 8, n -= 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    if (HasZeroByte(word)) break;
    step(word);
  }
  bool ended = false;
  step(KeyWord(bytes, n, key.size() >= 8, ended));
  return Mix(h);
}

bool SameItemKey(std::string_view key1, std::string_view key2) {
  const auto* bytes1 = reinterpret_cast<const unsigned char*>(key1.data());
  const auto* bytes2 = reinterpret_cast<const unsigned char*>(key2.data());
  std::size_t n1 = key1.size();
  std::size_t n2 = key2.size();
  for (;;) {
    bool ended1 = false;
    bool ended2 = false;
    const std::uint64_t word1 = KeyWord(bytes1, n1, key1.size() >= 8, ended1);
    const std::uint64_t word2 = KeyWord(bytes2, n2, key2.size() >= 8, ended2);
    if (FoldWord(word1) != FoldWord(word2)) return false;
    // A word ends its key exactly when it holds a zero byte, so equal
    // words end both keys or neither.
    if (ended1 || ended2) return true;
    bytes1 += 8;
    bytes2 += 8;
    n1 -= 8;
    n2 -= 8;
  }
}

TQVDataBaseImpl::TKeyPrefix TQVDataBaseImpl::PrefixOf(std::string_view key) {
  unsigned char bytes[16] = {};
  const std::size_t n = std::min<std::size_t>(key.size(), sizeof bytes);
  std::memcpy(bytes, key.data(), n);
  std::uint64_t high = BigEndianWord(bytes);
  std::uint64_t low = BigEndianWord(bytes + 8);
  // A zero byte ends the key: the bytes after it count as zero.
  if (n < sizeof bytes || HasZeroByte(high) || HasZeroByte(low)) {
    if (void* zero = std::memchr(bytes, 0, n)) {
      const auto at = static_cast<std::size_t>(static_cast<unsigned char*>(zero) - bytes);
      std::memset(bytes + at, 0, sizeof bytes - at);
      high = BigEndianWord(bytes);
      low = BigEndianWord(bytes + 8);
    }
  }
  return TKeyPrefix{FoldWord(high), FoldWord(low)};
}

void TQVDataBaseImpl::EntryInserted(int index) {
  TDataItem* item = items_[static_cast<std::size_t>(index)];
  prefixes_.insert(prefixes_.begin() + index, PrefixOf(item->Key()));
  IndexAdd(item);
  CountChanged();
}

void TQVDataBaseImpl::EntryRemoved(int index, const TDataItem* item) {
  generation_ = NewGeneration();
  prefixes_.erase(prefixes_.begin() + index);
  IndexRemove(item);
  CountChanged();
}

void TQVDataBaseImpl::EntriesCleared() {
  generation_ = NewGeneration();
  prefixes_.clear();
  slots_.clear();
  indexed_ = 0;
  unindexed_ = 0;
  CountChanged();
}

TDataItem* TQVDataBaseImpl::IndexFind(std::string_view key) const {
  if (slots_.empty()) return nullptr;
  const std::uint64_t hash = HashItemKey(key);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const TSlot slot = slots_[i];
    TDataItem* item = slot.Item();
    if (item == nullptr) return nullptr;
    // Callers mostly spell a key as it was first spelt: the byte-wise
    // check settles those at once.
    if (slot.TagMatches(hash) && (item->Key() == key || SameItemKey(item->Key(), key))) {
      return item;
    }
  }
}

void TQVDataBaseImpl::IndexAdd(TDataItem* item) {
  if (!TSlot::Fits(item)) {
    ++unindexed_;
    return;
  }
  if ((indexed_ + 1) * 8 > slots_.size() * 7) {
    // Twice the slots, every entry placed again.
    std::vector<TSlot> old(std::max<std::size_t>(16, slots_.size() * 2));
    old.swap(slots_);
    for (const TSlot& slot : old) {
      if (slot.Item() != nullptr) slots_[FreeSlot(HashItemKey(slot.Item()->Key()))] = slot;
    }
  }
  const std::uint64_t hash = HashItemKey(item->Key());
  slots_[FreeSlot(hash)] = TSlot{hash, item};
  ++indexed_;
}

std::size_t TQVDataBaseImpl::FreeSlot(std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  while (slots_[i].Item() != nullptr) i = (i + 1) & mask;
  return i;
}

void TQVDataBaseImpl::IndexRemove(const TDataItem* item) {
  if (!TSlot::Fits(item)) {
    --unindexed_;
    return;
  }
  if (slots_.empty()) return;
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = HashItemKey(item->Key()) & mask;
  while (slots_[i].Item() != item) {
    if (slots_[i].Item() == nullptr) return;  // not indexed
    i = (i + 1) & mask;
  }
  // Backward-shift deletion: later slots of the same run move up into the
  // hole when their home slot does not lie between the hole and them.
  for (std::size_t j = (i + 1) & mask; slots_[j].Item() != nullptr; j = (j + 1) & mask) {
    const std::size_t home = HashItemKey(slots_[j].Item()->Key()) & mask;
    const bool homeBetween = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (!homeBetween) {
      slots_[i] = slots_[j];
      i = j;
    }
  }
  slots_[i] = TSlot{};
  --indexed_;
}

bool TQVDataBaseImpl::EntryBefore(const TKeyPrefix& prefix1, const TDataItem* item1,
                                  const TKeyPrefix& prefix2, const TDataItem* item2) {
  if (prefix1.High != prefix2.High) return prefix1.High < prefix2.High;
  if (prefix1.Low != prefix2.Low) return prefix1.Low < prefix2.Low;
  return CompareItemKeys(item1->Key(), item2->Key()) < 0;
}

void TQVDataBaseImpl::Add(std::unique_ptr<TDataItem> item) {
  if (!Duplicates && TSlot::Fits(item.get())) {
    AppendUnplaced(std::move(item));
    return;
  }
  int index = 0;
  (void)Search(item->Key(), index);
  InsertAt(index, std::move(item));
}

void TQVDataBaseImpl::PlaceEntries() {
  // The unplaced entries sorted by themselves, then merged into the placed
  // ones from the back: placed entries above the first new key move up,
  // those below it stay where they are.  Keys are all distinct here (an
  // entry is only appended when the index does not hold its key).
  struct TEntry {
    TKeyPrefix Prefix;
    TDataItem* Item;
  };
  const std::size_t total = items_.size();
  const std::size_t placed = total - static_cast<std::size_t>(unplaced_);
  std::vector<TEntry> added;
  added.reserve(total - placed);
  for (std::size_t i = placed; i < total; ++i) added.push_back({prefixes_[i], items_[i]});
  std::sort(added.begin(), added.end(), [](const TEntry& a, const TEntry& b) {
    return EntryBefore(a.Prefix, a.Item, b.Prefix, b.Item);
  });
  std::size_t from = placed;  // placed entries not yet moved: [0, from)
  std::size_t to = total;     // [to, total) is final
  for (std::size_t left = added.size(); left > 0;) {
    const TEntry& next = added[left - 1];
    --to;
    if (from > 0 && EntryBefore(next.Prefix, next.Item, prefixes_[from - 1], items_[from - 1])) {
      --from;
      items_[to] = items_[from];
      prefixes_[to] = prefixes_[from];
    } else {
      --left;
      items_[to] = next.Item;
      prefixes_[to] = next.Prefix;
    }
  }
  unplaced_ = 0;
}

bool TQVDataBaseImpl::Search(std::string_view key, int& index) const {
  Settle();
  if (Duplicates) {
    return SearchWith(key, index, CompareItemKeys,
                      [](const TDataItem* item) { return item->Key(); });
  }
  // The first entry not below the key: a branch-free search over the
  // prefixes narrows it to the entries whose prefix equals the key's, and
  // only those few compare whole keys.  For distinct keys this gives the
  // same answer as the plain binary search.
  const TKeyPrefix wanted = PrefixOf(key);
  const auto below = [&wanted](const TKeyPrefix& p) {
    return p.High < wanted.High || (p.High == wanted.High && p.Low < wanted.Low);
  };
  const TKeyPrefix* base = prefixes_.data();
  std::size_t n = prefixes_.size();
  while (n > 1) {
    const std::size_t half = n / 2;
    base = below(base[half - 1]) ? base + half : base;
    n -= half;
  }
  std::size_t low = static_cast<std::size_t>(base - prefixes_.data());
  if (n == 1 && below(*base)) ++low;
  // Among the entries from there on, the plain binary search, which
  // compares whole keys only where the prefixes are equal.
  int first = static_cast<int>(low);
  int last = Count() - 1;
  bool found = false;
  while (first <= last) {
    const int middle = first + (last - first) / 2;
    const TKeyPrefix& p = prefixes_[static_cast<std::size_t>(middle)];
    int c = 0;
    if (p.High != wanted.High || p.Low != wanted.Low) {
      c = below(p) ? -1 : 1;
    } else if ((wanted.Low & 0xFF) != 0) {
      // A last prefix byte other than zero: both keys have sixteen equal
      // bytes without a zero among them, so only the rest is compared.
      c = CompareItemKeys(items_[static_cast<std::size_t>(middle)]->Key().substr(16),
                          key.substr(16));
    } else {
      c = CompareItemKeys(items_[static_cast<std::size_t>(middle)]->Key(), key);
    }
    if (c < 0) {
      first = middle + 1;
    } else {
      last = middle - 1;
      if (c == 0) {
        found = true;
        first = middle;
      }
    }
  }
  index = first;
  return found;
}

TDataItem* TQVDataBaseImpl::Find(std::string_view key) const {
  if (!Duplicates) {
    if (TDataItem* found = IndexFind(key)) return found;
    if (unindexed_ == 0) return nullptr;
  }
  // With duplicate keys the first in key order is the one meant.
  int index = 0;
  return Search(key, index) ? items_[static_cast<std::size_t>(index)] : nullptr;
}

std::uint64_t TQVDataBaseImpl::NewGeneration() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// A full table goes on inserting here: the operator has been asked, if at
// all, before the lock was taken (TQVDataBase), never under it.
TDataItem* TQVDataBaseImpl::LocateOrCreate(std::string_view key, std::size_t valueSize) {
  if (static_cast<std::uint32_t>(Count()) >= EvictLimit) (void)Evict();
  return FindOrCreate(key, valueSize);
}

TDataItem* TQVDataBaseImpl::LocateOrCreate(TItemRef& ref, std::size_t valueSize) {
  if (static_cast<std::uint32_t>(Count()) >= EvictLimit) (void)Evict();
  // With duplicate keys an item inserted later may be the first of its key.
  if (ref.generation_ == generation_ && !Duplicates) return ref.item_;
  TDataItem* item = FindOrCreate(ref.key_, valueSize);
  ref.item_ = item;
  ref.generation_ = item != nullptr ? generation_ : 0;
  return item;
}

TDataItem* TQVDataBaseImpl::FindOrCreate(std::string_view key, std::size_t valueSize) {
  if (TDataItem* found = Find(key)) return found;
  if (!AutoCreate) return nullptr;
  auto item = TDataItem::Create(key, Now(), DefaultValue, valueSize);
  // A default other than empty counts as a stored change.
  item->Changed = !DefaultValue.empty();
  TDataItem* created = item.get();
  Add(std::move(item));
  return created;
}

std::unique_ptr<TDataItem> TQVDataBaseImpl::Insert(std::unique_ptr<TDataItem> item) {
  if (Duplicates) return TSortedCollection::Insert(std::move(item));
  if (Find(item->Key()) != nullptr) return item;
  Add(std::move(item));
  return nullptr;
}

bool TQVDataBaseImpl::RoomLeft() {
  return static_cast<std::uint32_t>(Count()) < EvictLimit || Evict();
}

bool TQVDataBaseImpl::Evict() {
  Settle();
  int probes = EvictionProbes;
  while (static_cast<std::uint64_t>(Count()) + 128 >= EvictLimit && probes > 0 && Count() > 0) {
    // Only the low 16 bits of the drawn index are used, so with more
    // than 65,536 items the candidates are the first 65,536 in key order.
    const auto drawn = static_cast<std::uint32_t>(random_() % static_cast<std::uint32_t>(Count()));
    const int index = static_cast<int>(drawn & 0xFFFFu);
    const TDataItem* item = items_[static_cast<std::size_t>(index)];
    // A changed value is kept, and so is an item a client refers to: its
    // links and handles would otherwise lead to an empty item made anew.
    if (item->Changed || item->Referenced()) {
      --probes;
    } else {
      FreeItem(DeleteAt(index));
    }
  }
  return probes > 0;
}

bool TQVDataBaseImpl::ItemChanged(std::string_view key) {
  const TDataItem* item = Find(key);
  if (item == nullptr) return false;
  NotifyDde(*item, key);
  return true;
}

void TQVDataBaseImpl::NotifyDde(const TDataItem& item, std::string_view key) {
  if (Advised(item) && PushAdvise(ServiceName, Topic, key, item.Value())) PostDrain();
}

bool TQVDataBaseImpl::PushAdvise(std::string_view service, std::string_view topic,
                                 std::string_view key, std::string_view value) {
  if (OnMainThread()) {
    dde_->SetServerItemData(std::string(service), std::string(topic), std::string(key),
                            std::string(value));
    return false;
  }
  queue_->Append(
      TDDEItem{std::string(service), std::string(topic), std::string(key), std::string(value)});
  return true;
}

void TQVDataBaseImpl::PostDrain() {
  if (seams_.MainThread == nullptr) return;
  std::weak_ptr<TAdviseQueue> queue = queue_;
  seams_.MainThread->PostToMainThread([queue] {
    if (auto alive = queue.lock()) alive->Drain();
  });
}

}  // namespace qv
