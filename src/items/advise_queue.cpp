#include "items/advise_queue.h"

#include <utility>

namespace qv {

void TAdviseQueue::Append(TDDEItem entry) {
  std::lock_guard<std::mutex> guard(lock_);
  if (dde_ != nullptr) entries_.push_back(std::move(entry));
}

std::size_t TAdviseQueue::Drain() {
  // One entry at a time, so that a drain started while the DDE layer runs
  // events (a nested drain) still delivers in arrival order.
  std::size_t delivered = 0;
  for (;;) {
    TDDEItem entry;
    IDdeLayer* dde = nullptr;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (entries_.empty() || dde_ == nullptr) return delivered;
      entry = std::move(entries_.front());
      entries_.pop_front();
      dde = dde_;
    }
    dde->SetServerItemData(entry.Service, entry.Topic, entry.Item, entry.Value);
    ++delivered;
  }
}

void TAdviseQueue::Detach() {
  std::lock_guard<std::mutex> guard(lock_);
  dde_ = nullptr;
  entries_.clear();
}

std::size_t TAdviseQueue::Size() const {
  std::lock_guard<std::mutex> guard(lock_);
  return entries_.size();
}

}  // namespace qv
