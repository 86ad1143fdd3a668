#pragma once
// The running-object table as the item database sees it: the active
// automation object, which raises item-change events for its clients.
#include <string>

namespace qv {

class IAutomationObject {
 public:
  virtual ~IAutomationObject() = default;
  // Raises the item-change event on every connected client; false when the
  // call failed.
  virtual bool SetItemChange(const std::string& appId, const std::string& item,
                             const std::string& data) = 0;
  // The same for a change the database published: `timeStamp` is the
  // item's local time stamp (days since 1899-12-30), which the event may
  // carry beside the three texts.
  virtual bool SetItemChangeAt(const std::string& appId, const std::string& item,
                               const std::string& data, double /*timeStamp*/) {
    return SetItemChange(appId, item, data);
  }
};

class IObjectTable {
 public:
  virtual ~IObjectTable() = default;
  // The active automation object, or nullptr for "no active object".
  virtual IAutomationObject* ActiveAutomationObject() = 0;
};

// The table before any automation object exists.
class TEmptyObjectTable : public IObjectTable {
 public:
  IAutomationObject* ActiveAutomationObject() override { return nullptr; }
};

}  // namespace qv
