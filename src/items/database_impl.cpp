#include "items/database_impl.h"

#include <algorithm>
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

TQVDataBaseImpl::TKeyPrefix TQVDataBaseImpl::PrefixOf(std::string_view key) {
  std::uint64_t part[2] = {0, 0};
  const std::size_t n = std::min<std::size_t>(key.size(), 16);
  for (std::size_t i = 0; i < n; ++i) {
    unsigned c = static_cast<unsigned char>(key[i]);
    if (c == 0) break;
    if (c - 'a' < 26u) c -= 'a' - 'A';
    part[i / 8] |= static_cast<std::uint64_t>(c) << (56 - 8 * (i % 8));
  }
  return TKeyPrefix{part[0], part[1]};
}

void TQVDataBaseImpl::EntryInserted(int index) {
  prefixes_.insert(prefixes_.begin() + index,
                   PrefixOf(items_[static_cast<std::size_t>(index)]->Key));
}

void TQVDataBaseImpl::EntryRemoved(int index) {
  prefixes_.erase(prefixes_.begin() + index);
}

bool TQVDataBaseImpl::Search(std::string_view key, int& index) const {
  if (Duplicates) {
    return SearchWith(key, index, CompareItemKeys,
                      [](const TDataItem* item) { return std::string_view(item->Key); });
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
    } else {
      c = CompareItemKeys(items_[static_cast<std::size_t>(middle)]->Key, key);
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
  int index = 0;
  return Search(key, index) ? items_[static_cast<std::size_t>(index)] : nullptr;
}

TDataItem* TQVDataBaseImpl::LocateOrCreate(std::string_view key) {
  if (static_cast<std::uint32_t>(Count()) >= EvictLimit) Evict();
  int index = 0;
  if (Search(key, index)) return items_[static_cast<std::size_t>(index)];
  if (!AutoCreate) return nullptr;
  const double now = Now();
  auto item = std::make_unique<TDataItem>(std::string(key), now);
  item->SetValue(DefaultValue, now);
  TDataItem* created = item.get();
  InsertAt(index, std::move(item));
  return created;
}

void TQVDataBaseImpl::Evict() {
  for (;;) {
    int probes = EvictionProbes;
    while (static_cast<std::uint64_t>(Count()) + 128 >= EvictLimit && probes > 0 && Count() > 0) {
      // Only the low 16 bits of the drawn index are used, so with more
      // than 65,536 items the candidates are the first 65,536 in key order.
      const auto drawn =
          static_cast<std::uint32_t>(random_() % static_cast<std::uint32_t>(Count()));
      const int index = static_cast<int>(drawn & 0xFFFFu);
      if (items_[static_cast<std::size_t>(index)]->Changed) {
        --probes;
      } else {
        FreeItem(DeleteAt(index));
      }
    }
    if (probes > 0) return;
    if (seams_.Dialogs == nullptr) return;
    const TDialogAnswer answer = seams_.Dialogs->MessageBox(
        TDialogKind::Error, "Application running out of database memory.",
        TDialogButtons::AbortRetryIgnore, "Memory Problem");
    if (answer == TDialogAnswer::Ignore) return;
    if (answer == TDialogAnswer::Abort && seams_.CloseRequester != nullptr) {
      seams_.CloseRequester->RequestClose();
    }
    // Abort and Retry start again.
  }
}

bool TQVDataBaseImpl::ItemChanged(std::string_view key) {
  const TDataItem* item = Find(key);
  if (item == nullptr) return false;
  if (item->AdviseCount > 0 && dde_ != nullptr) {
    if (OnMainThread()) {
      dde_->SetServerItemData(ServiceName, Topic, std::string(key), item->Value);
    } else {
      queue_->Append(TDDEItem{ServiceName, Topic, std::string(key), item->Value});
      if (seams_.MainThread != nullptr) {
        std::weak_ptr<TAdviseQueue> queue = queue_;
        seams_.MainThread->PostToMainThread([queue] {
          if (auto alive = queue.lock()) alive->Drain();
        });
      }
    }
  }
  return true;
}

}  // namespace qv
