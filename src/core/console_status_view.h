#pragma once
// The status box of the command-line tools: every new status line is written
// to a stream (standard error unless told otherwise) as it arrives.
#include <iosfwd>

#include "core/status_sink.h"

namespace qv {

class TConsoleStatusView : public IStatusView {
 public:
  TConsoleStatusView();  // writes to std::cerr
  explicit TConsoleStatusView(std::ostream& out) : out_(out) {}
  void StatusLineAdded(const std::string& line) override;
  void StatusLinesTrimmed(std::size_t /*count*/) override {}
  void StatusCleared() override {}

 private:
  std::ostream& out_;
};

}  // namespace qv
