#include "items/database_impl.h"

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

bool TQVDataBaseImpl::Search(std::string_view key, int& index) const {
  return SearchWith(key, index, CompareItemKeys,
                    [](const TDataItem* item) { return std::string_view(item->Key); });
}

TDataItem* TQVDataBaseImpl::Find(std::string_view key) const {
  int index = 0;
  return Search(key, index) ? items_[static_cast<std::size_t>(index)].get() : nullptr;
}

TDataItem* TQVDataBaseImpl::LocateOrCreate(std::string_view key) {
  if (static_cast<std::uint32_t>(Count()) >= EvictLimit) Evict();
  int index = 0;
  if (Search(key, index)) return items_[static_cast<std::size_t>(index)].get();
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
