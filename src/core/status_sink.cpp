/*
 * Implements the application's status sink. Each message is stamped by StatusLine and put at the
 * front of a bounded deque, and every registered view is told of it. The line may also be appended
 * to the trace file and the status log. The pause switch drops a message before any of that
 * happens. Write errors go into the box through InsertLine rather than AddStatusMessage, so they
 * are never logged to a file and cannot start another failing write.
 */
#include "core/status_sink.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/format.h"
#include "base/stamp.h"

namespace qv {
namespace {

// Joins the name to the home directory with exactly one slash. An empty home gives the bare name,
// which is relative to the working directory.
std::string InHome(const std::string& homeDir, const char* name) {
  if (homeDir.empty()) return name;
  if (homeDir.back() == '/') return homeDir + name;
  return homeDir + "/" + name;
}

}  // namespace

std::string DetailLevelName(int level) {
  switch (level) {
    case dlLow:
      return "Low";
    case dlMed:
      return "Med";
    case dlHigh:
      return "High";
    default:
      return "";
  }
}

std::string DetailLevelHint(int level) {
  switch (level) {
    case dlLow:
      return "Error messages only";
    case dlMed:
      return "Warnings and error messages only";
    case dlHigh:
      return "Status, warning and error messages only";
    default:
      return "";
  }
}

TStatusSink::TStatusSink(const IClock& clock, IDialogs& dialogs, std::string homeDir)
    : clock_(clock), dialogs_(dialogs), homeDir_(std::move(homeDir)) {}

// The %j stamp, four spaces, the text and a full stop: "abc" becomes stamp + "    abc.".
std::string TStatusSink::StatusLine(const std::string& text) const {
  return FormatText("%j", {NowStamp(clock_)}) + "    " + text + ".";
}

void TStatusSink::AddStatusMessage(const std::string& text) {
  if (pauseStatus_) return;
  std::string line = StatusLine(text);
  InsertLine(line);
  // Pause is checked above, so a paused message reaches neither file.
  if (tracing_) AppendToFile(traceFileName_, line);
  if (logStatus_) AppendToFile(statusLogFileName_, line);
}

void TStatusSink::InsertLine(const std::string& line) {
  // At 640 lines the box is cut to its newest 511 before the line is added. Views first hear of
  // 129 trimmed lines, then of the new line, which leaves 512.
  if (lines_.size() >= kMaxLines) {
    std::size_t count = lines_.size() - kTrimmedLines;
    lines_.resize(kTrimmedLines);
    for (IStatusView* view : views_) view->StatusLinesTrimmed(count);
  }
  lines_.push_front(line);
  for (IStatusView* view : views_) view->StatusLineAdded(line);
}

void TStatusSink::AppendToFile(const std::string& file, const std::string& line) {
  bool ok = false;
  // The file is opened and closed for each line, so no handle stays open. A failed open, a short
  // write or a failed close each count as failure.
  if (std::FILE* f = std::fopen(file.c_str(), "ab")) {
    std::string record = line + "\r\n";
    ok = std::fwrite(record.data(), 1, record.size(), f) == record.size();
    ok = (std::fclose(f) == 0) && ok;
  }
  if (!ok) InsertLine(StatusLine("ERROR: Unable to write status message to " + file));
}

void TStatusSink::SetDetailLevel(int level) {
  // A level outside dlLow..dlHigh leaves the current level unchanged.
  if (level >= dlLow && level <= dlHigh) detailLevel_ = level;
}

std::string TStatusSink::PauseButtonCaption() const {
  return pauseStatus_ ? "Resume Status" : "Pause Status";
}

void TStatusSink::SetTracing(bool on) {
  tracing_ = on;
  if (on) {
    traceFileName_ = InHome(homeDir_, kTraceFile);
    // The trace path is set again each time tracing goes on, and the hook is optional.
    if (debugLogSwitch_) debugLogSwitch_(true, InHome(homeDir_, kDdeDebugLogFile));
  } else if (debugLogSwitch_) {
    debugLogSwitch_(false, "");
  }
}

bool TStatusSink::ToggleLogStatus() {
  if (logStatus_) {
    logStatus_ = false;
    return false;
  }
  TFileDialogOptions options;
  options.Title = "Log Status Messages";
  options.Filter = "Log Files|*.log|All Files|*.*";
  options.DefaultExt = "log";
  options.InitialDir = homeDir_;
  std::optional<std::string> chosen = dialogs_.OpenFile(options);
  // A cancelled chooser leaves logging off.
  if (!chosen) return false;
  std::error_code ec;
  namespace fs = std::filesystem;
  // When exists() fails it reads as missing, and the chosen name is taken without asking.
  if (!fs::exists(*chosen, ec)) {
    statusLogFileName_ = *chosen;
    logStatus_ = true;
    return true;
  }
  TDialogAnswer answer = dialogs_.MessageBox(TDialogKind::Confirmation,
                                             *chosen + " exists.  Do you wish to overwrite file?",
                                             TDialogButtons::YesNo, "Log Status Messages");
  // Any answer but Yes leaves logging off and keeps the file.
  if (answer != TDialogAnswer::Yes) return false;
  // Only a file is deleted; a folder of that name makes the command fail.
  if (fs::is_directory(*chosen, ec) || !fs::remove(*chosen, ec) || ec) return false;
  statusLogFileName_ = *chosen;
  logStatus_ = true;
  return true;
}

void TStatusSink::ClearStatus() {
  lines_.clear();
  for (IStatusView* view : views_) view->StatusCleared();
}

void TStatusSink::AddView(IStatusView* view) {
  // Null and duplicate views are ignored, so each view hears of each change once.
  if (view != nullptr && std::find(views_.begin(), views_.end(), view) == views_.end()) {
    views_.push_back(view);
  }
}

void TStatusSink::RemoveView(IStatusView* view) {
  // Removes every copy of the pointer; a view that was never added is simply not found.
  views_.erase(std::remove(views_.begin(), views_.end(), view), views_.end());
}

}  // namespace qv
