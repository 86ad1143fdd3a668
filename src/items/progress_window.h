#pragma once
// The window whose caption shows the progress of a long save.
#include <string>

namespace qv {

class IProgressWindow {
 public:
  virtual ~IProgressWindow() = default;
  virtual std::string Caption() const = 0;
  // Sets the caption and repaints the window at once.
  virtual void SetCaption(const std::string& caption) = 0;
};

}  // namespace qv
