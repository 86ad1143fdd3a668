#pragma once
// Advise data produced on a thread other than the main thread waits here
// until the main thread hands it to the DDE layer, in arrival order.
//
// The queue is bounded, so a main thread that stops draining never makes
// a writer wait or grow memory without end: past the bound a value is
// dropped and its item remembered, and the next drain tells the DDE layer
// which items lost values (AdviseLost), so that it can end the links that
// missed them instead of letting them go on with a gap.
#include <cstddef>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "items/dde_layer.h"

namespace qv {

struct TDDEItem {
  std::string Service;
  std::string Topic;
  std::string Item;
  std::string Value;
};

class TAdviseQueue {
 public:
  // Entries held before values are dropped.
  static constexpr std::size_t kDefaultBound = 100000;
  // Distinct lost items remembered between two drains.
  static constexpr std::size_t kMaxLostItems = 4096;

  explicit TAdviseQueue(IDdeLayer* dde) : dde_(dde) {}

  // Queues the entry; when the queue is full the entry is dropped and its
  // item remembered as lost.  Never blocks beyond the queue's own lock.
  void Append(TDDEItem entry);
  // On the main thread: gives every queued entry, oldest first, to the
  // DDE layer and drops it; then reports the items that lost values.
  // Returns how many were delivered.
  std::size_t Drain();
  // The DDE layer is going away: queued and later entries are dropped.
  void Detach();
  std::size_t Size() const;
  void SetBound(std::size_t bound);
  // Values dropped since the start.
  std::size_t DroppedTotal() const;

 private:
  mutable std::mutex lock_;
  std::deque<TDDEItem> entries_;
  IDdeLayer* dde_;
  std::size_t bound_ = kDefaultBound;
  std::size_t dropped_ = 0;  // since the last drain
  std::size_t droppedTotal_ = 0;
  std::set<std::string> lostKeys_;  // service, topic and item, upper-cased
  std::vector<TLostAdvise> lost_;
  bool lostIncomplete_ = false;
};

}  // namespace qv
