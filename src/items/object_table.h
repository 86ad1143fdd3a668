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
