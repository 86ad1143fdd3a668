#pragma once
// What the item database needs from the DDE service layer: the name of its
// first registered service and the advise push of an item's new value.
#include <string>

namespace qv {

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
};

}  // namespace qv
