#pragma once
// A status sink for tests: keeps every message as it was given (no stamp,
// no full stop) and answers the detail level and tracing switch it is set to.
#include <string>
#include <vector>

#include "core/status_sink.h"

namespace qv {

class TRecordingStatusSink : public IStatusSink {
 public:
  void AddStatusMessage(const std::string& text) override { Messages.push_back(text); }
  int DetailLevel() const override { return Level; }
  bool Tracing() const override { return TracingOn; }

  std::vector<std::string> Messages;
  int Level = dlMed;
  bool TracingOn = false;
};

}  // namespace qv
