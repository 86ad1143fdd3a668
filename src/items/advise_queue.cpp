#include "items/advise_queue.h"

#include <utility>

namespace qv {

namespace {

std::string LostKey(const TDDEItem& entry) {
  std::string key = entry.Service + '\n' + entry.Topic + '\n' + entry.Item;
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

}  // namespace

void TAdviseQueue::Append(TDDEItem entry) {
  std::lock_guard<std::mutex> guard(lock_);
  if (dde_ == nullptr) return;
  if (entries_.size() < bound_) {
    entries_.push_back(std::move(entry));
    return;
  }
  ++dropped_;
  ++droppedTotal_;
  if (lostIncomplete_) return;
  if (lostKeys_.size() >= kMaxLostItems) {
    lostIncomplete_ = true;
    return;
  }
  if (lostKeys_.insert(LostKey(entry)).second) {
    lost_.push_back(
        TLostAdvise{std::move(entry.Service), std::move(entry.Topic), std::move(entry.Item)});
  }
}

std::size_t TAdviseQueue::Drain() {
  // One entry at a time, so that a drain started while the DDE layer runs
  // events (a nested drain) still delivers in arrival order.  The layer is
  // called without the lock: writers go on meanwhile.
  std::size_t delivered = 0;
  for (;;) {
    TDDEItem entry;
    IDdeLayer* dde = nullptr;
    std::vector<TLostAdvise> lost;
    bool incomplete = false;
    std::size_t dropped = 0;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (dde_ == nullptr) return delivered;
      dde = dde_;
      if (entries_.empty()) {
        if (dropped_ == 0) return delivered;
        // Everything kept has gone out: now the loss.
        lost.swap(lost_);
        incomplete = lostIncomplete_;
        dropped = dropped_;
        lostKeys_.clear();
        lostIncomplete_ = false;
        dropped_ = 0;
      } else {
        entry = std::move(entries_.front());
        entries_.pop_front();
      }
    }
    if (dropped != 0) {
      dde->AdviseLost(lost, incomplete, dropped);
      return delivered;
    }
    dde->SetServerItemData(entry.Service, entry.Topic, entry.Item, entry.Value);
    ++delivered;
  }
}

void TAdviseQueue::Detach() {
  std::lock_guard<std::mutex> guard(lock_);
  dde_ = nullptr;
  entries_.clear();
  lost_.clear();
  lostKeys_.clear();
  dropped_ = 0;
}

std::size_t TAdviseQueue::Size() const {
  std::lock_guard<std::mutex> guard(lock_);
  return entries_.size();
}

void TAdviseQueue::SetBound(std::size_t bound) {
  std::lock_guard<std::mutex> guard(lock_);
  bound_ = bound;
}

std::size_t TAdviseQueue::DroppedTotal() const {
  std::lock_guard<std::mutex> guard(lock_);
  return droppedTotal_;
}

}  // namespace qv
