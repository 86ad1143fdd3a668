#pragma once
// Advise data produced on a thread other than the main thread waits here
// until the main thread hands it to the DDE layer, in arrival order.
#include <deque>
#include <mutex>
#include <string>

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
  explicit TAdviseQueue(IDdeLayer* dde) : dde_(dde) {}

  void Append(TDDEItem entry);
  // On the main thread: gives every queued entry, oldest first, to the
  // DDE layer and drops it.  Returns how many were delivered.
  std::size_t Drain();
  // The DDE layer is going away: queued and later entries are dropped.
  void Detach();
  std::size_t Size() const;

 private:
  mutable std::mutex lock_;
  std::deque<TDDEItem> entries_;
  IDdeLayer* dde_;
};

}  // namespace qv
