#pragma once
// Where every part of the decoder reports its work: the interface of the
// status-message sink.  The application's sink (core's TStatusSink) stamps,
// bounds and logs the lines; the lower layers only see this interface, so
// they are tested with a recording fake.
#include <string>

namespace qv {

// What callers test before emitting progress messages.
enum TDetailLevel : int { dlLow = 0, dlMed = 1, dlHigh = 2 };

class IStatusSink {
 public:
  virtual ~IStatusSink() = default;
  // Adds one message (without its time stamp and final full stop).
  virtual void AddStatusMessage(const std::string& text) = 0;
  // 0 Low, 1 Med, 2 High.
  virtual int DetailLevel() const = 0;
  // True while tracing is on (the raw-record header trace is produced).
  virtual bool Tracing() const = 0;
};

}  // namespace qv
