#pragma once
// Where every part of the decoder reports its work: the status-message
// sink.  The application's sink stamps, bounds and logs the lines
// (TStatusSink); other parts only see this interface, so they are tested
// with a recording fake.
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/dialogs.h"
#include "base/status_sink.h"

namespace qv {

// The caption and hint of a detail level ("Low", "Error messages only"...);
// empty for a level outside 0..2.
std::string DetailLevelName(int level);
std::string DetailLevelHint(int level);

// What shows the status box (the window's box, the console): told of every
// line put on top and of every trim at the bottom.
class IStatusView {
 public:
  virtual ~IStatusView() = default;
  // `line` (time stamp, four spaces, text, full stop) is now the first line.
  virtual void StatusLineAdded(const std::string& line) = 0;
  // The last `count` lines were deleted from the bottom of the box.
  virtual void StatusLinesTrimmed(std::size_t count) = 0;
  // The box was emptied.
  virtual void StatusCleared() = 0;
};

// The application's status sink: the bounded status box (newest line first),
// the pause switch, the detail level, the trace file and the status log.
class TStatusSink : public IStatusSink {
 public:
  // The box holds at most kMaxLines lines; the message that finds it full
  // first trims it to kTrimmedLines.
  static constexpr std::size_t kMaxLines = 640;
  static constexpr std::size_t kTrimmedLines = 511;
  static constexpr const char* kTraceFile = "DecoderStatus.LOG";
  static constexpr const char* kDdeDebugLogFile = "DecoderDDEMNGR.LOG";

  // `homeDir` holds the trace files and is where the status-log chooser
  // opens.
  TStatusSink(const IClock& clock, IDialogs& dialogs, std::string homeDir);

  // Stamps the message, puts it on top of the box and appends it to the
  // trace file and the status log when they are on.  Dropped while paused.
  void AddStatusMessage(const std::string& text) override;
  int DetailLevel() const override { return detailLevel_; }
  bool Tracing() const override { return tracing_; }

  // 0 Low, 1 Med (the start value), 2 High; other values are ignored.
  void SetDetailLevel(int level);

  bool PauseStatus() const { return pauseStatus_; }
  void SetPauseStatus(bool paused) { pauseStatus_ = paused; }
  // "Resume Status" while paused, "Pause Status" otherwise.
  std::string PauseButtonCaption() const;

  // Tracing on: status lines are appended to DecoderStatus.LOG in the home
  // directory and the raw-record header trace is produced; the debug-log
  // hook is told to switch the DDE manager's log to DecoderDDEMNGR.LOG.
  // Off: the hook is told to stop; the trace file name is kept.
  void SetTracing(bool on);
  const std::string& TraceFileName() const { return traceFileName_; }
  // Called with (true, log file path) when tracing goes on and (false, "")
  // when it goes off.
  void SetDebugLogSwitch(std::function<void(bool on, const std::string& logFile)> hook) {
    debugLogSwitch_ = std::move(hook);
  }

  // The "Log Status Messages" command: toggles the check mark; switching on
  // asks for the file (and whether to overwrite an existing one) through
  // the dialogs.  Returns the check mark afterwards.
  bool ToggleLogStatus();
  bool LogStatus() const { return logStatus_; }
  const std::string& StatusLogFileName() const { return statusLogFileName_; }

  // "Clear Status Messages": empties the box.
  void ClearStatus();

  // The box, newest line first.
  const std::deque<std::string>& Lines() const { return lines_; }

  // The status line of `text` as it is shown and logged now.
  std::string StatusLine(const std::string& text) const;

  // Views are told of later changes; they are not owned.
  void AddView(IStatusView* view);
  void RemoveView(IStatusView* view);

 private:
  void InsertLine(const std::string& line);
  // Appends `line` + CR LF to `file`; on failure the box gets the write
  // error line.
  void AppendToFile(const std::string& file, const std::string& line);

  const IClock& clock_;
  IDialogs& dialogs_;
  std::string homeDir_;
  std::deque<std::string> lines_;
  std::vector<IStatusView*> views_;
  int detailLevel_ = dlMed;
  bool pauseStatus_ = false;
  bool tracing_ = false;
  std::string traceFileName_;
  bool logStatus_ = false;
  std::string statusLogFileName_;
  std::function<void(bool, const std::string&)> debugLogSwitch_;
};

}  // namespace qv
