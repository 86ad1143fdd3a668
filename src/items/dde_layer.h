#pragma once
// What the item database needs from the DDE service layer: the name of its
// first registered service and the advise push of an item's new value.
#include <cstddef>
#include <string>
#include <vector>

namespace qv {

// An item whose advise data was dropped.
struct TLostAdvise {
  std::string Service;
  std::string Topic;
  std::string Item;
};

class IDdeLayer {
 public:
  virtual ~IDdeLayer() = default;
  // The name of the first registered service; empty when there is none.
  virtual std::string FirstServiceName() const = 0;
  // Stores `value` as the item's server data and sends it to every client
  // that holds an advise link on (service, topic, item).  Called on the
  // main thread only.
  virtual void SetServerItemData(const std::string& service, const std::string& topic,
                                 const std::string& item, const std::string& value) = 0;
  // Advise data queued by other threads was dropped because the advise
  // queue was full: `dropped` values of the items in `lost` (all of them,
  // unless `incomplete`: then more items lost values than are listed).
  // The clients holding links on them have missed values.  Main thread.
  virtual void AdviseLost(const std::vector<TLostAdvise>& lost, bool incomplete,
                          std::size_t dropped) {
    (void)lost;
    (void)incomplete;
    (void)dropped;
  }
};

}  // namespace qv
