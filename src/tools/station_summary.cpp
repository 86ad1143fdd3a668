/*
 * Runs the station summary's searches over a DCP text file. GetResults and NextMessage set the
 * flags that shape a scan (counters reset or not, stop after the first match or not) and call
 * ScanRawFile, which chooses where to resume, marks the scan running for as long as it lasts and
 * calls Scan. Scan reads records from the resume offset and passes each whose SatID field equals
 * the ID, ignoring case, to ProcessMatch. It remembers the offset just past the first match, so
 * the next NextMessage continues after it.
 */
#include "tools/station_summary.h"

#include <cctype>
#include <filesystem>
#include <fstream>

#include "base/stamp.h"
#include "base/text_utils.h"

namespace qv {
namespace {

// The user interface runs after every this many bytes of a scan.
constexpr std::uint64_t kPumpEveryBytes = 64 * 1024;

// Clears the running flag however the scan ends.
class TRunningScope {
 public:
  // Setting the flag here and undoing it in the destructor keeps the view's controls right on
  // every return path of Scan, early error returns included.
  TRunningScope(bool& running, IStationSummaryView& view) : running_(running), view_(view) {
    running_ = true;
    view_.ScanRunning(true);
  }
  ~TRunningScope() {
    running_ = false;
    view_.ScanRunning(false);
  }
  TRunningScope(const TRunningScope&) = delete;
  TRunningScope& operator=(const TRunningScope&) = delete;

 private:
  bool& running_;
  IStationSummaryView& view_;
};

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string CharText(char c) {
  return c == 0 ? std::string() : std::string(1, c);
}

}  // namespace

// The entries follow the header's order of static texts; Actual Length is measured from the raw
// record, while Message Length is the message's own text.
std::vector<std::string> SummaryFieldTexts(const TDcpMessage& m, std::string_view record) {
  return {StampText(m.TransmitTime),
          CharText(m.FailureCode),
          m.SignalStrength,
          std::to_string(m.FreqOffset()),
          std::to_string(m.ModulationValue()),
          CharText(m.DataQuality),
          m.Channel,
          CharText(m.Spacecraft),
          m.MessageLengthText(),
          std::to_string(DcpActualLength(record)),
          std::to_string(m.Parity),
          m.BufferEmpty ? "1" : "0"};
}

TFileDialogOptions RawFileDialogOptions(const std::string& rawFileDirectory) {
  TFileDialogOptions o;
  o.Title = "Select Raw file";
  o.Filter = "Raw Files (*.Raw,*.Xrw)|*.Raw;*.Xrw|Text Files (*.Txt)|*.Txt|All Files (*.*)|*.*";
  o.DefaultExt = "*.Raw";
  o.InitialDir = rawFileDirectory;
  return o;
}

TStationSummary::TStationSummary(TToolCaches& caches, IDialogs& dialogs, const IClock& clock,
                                 IStationSummaryView& view, int gmtOffset)
    : caches_(caches), dialogs_(dialogs), clock_(clock), view_(view), gmtOffset_(gmtOffset) {}

void TStationSummary::Say(TDialogKind kind, const std::string& text) {
  dialogs_.MessageBox(kind, text, TDialogButtons::Ok, kStationSummaryCaption);
}

TSummaryControls TStationSummary::Controls() const {
  TSummaryControls c;
  // Example: Custom chosen, Get Results run and no scan running gives the custom edit and Next
  // enabled and the combo disabled; a running scan turns every selection control off.
  const bool list = source_ == TSummaryIdSource::Stations || source_ == TSummaryIdSource::SatIDs;
  c.ComboEnabled = list && !running_;
  c.CustomEditEnabled = source_ == TSummaryIdSource::Custom && !running_;
  c.SelectionEnabled = !running_;
  c.NextEnabled = resultsShown_ && !running_;
  c.ResultsCaption = running_ ? kStopSearchCaption : kGetResultsCaption;
  return c;
}

void TStationSummary::Reset() {
  source_.reset();
  resultsShown_ = false;
  stopRequested_ = false;
  searchId_.clear();
  counters_ = {};
  resumeOffset_ = 0;
  resumeFile_.clear();
  resumeId_.clear();
}

std::vector<std::string> TStationSummary::ChooseSource(TSummaryIdSource source,
                                                       const std::string& customText) {
  source_ = source;
  switch (source) {
    case TSummaryIdSource::Stations: {
      std::vector<std::string> list = caches_.StationNames();
      // For Stations the first name goes through SelectEntry, which asks the setup for its SatID
      // and may warn; an empty list leaves the previous ID, and Custom takes its text without the
      // 8-character check.
      if (!list.empty()) SelectEntry(source, list.front());
      return list;
    }
    case TSummaryIdSource::SatIDs: {
      std::vector<std::string> list = caches_.SatIDs();
      if (!list.empty()) searchId_ = list.front();
      return list;
    }
    case TSummaryIdSource::Custom:
      searchId_ = customText;
      return {};
  }
  return {};
}

void TStationSummary::SelectEntry(TSummaryIdSource source, const std::string& entry) {
  if (source == TSummaryIdSource::SatIDs) {
    searchId_ = entry;
    return;
  }
  // Custom is ignored here; a station without a SatID keeps the previous ID and shows a warning.
  if (source != TSummaryIdSource::Stations) return;
  if (auto id = caches_.SatIDOf(entry)) {
    searchId_ = *id;
  } else {
    dialogs_.MessageBox(TDialogKind::Warning, "Error 429: No Satellite ID configured for " + entry,
                        TDialogButtons::Ok, kStationSummaryCaption);
  }
}

bool TStationSummary::LeaveCustomID(const std::string& text) {
  if (text.size() == 8) {
    searchId_ = text;
    return true;
  }
  Say(TDialogKind::Error, "Error 433: Satellite ID must be 8 characters in length");
  return false;
}

void TStationSummary::GetResults(const std::string& file) {
  if (running_) {
    RequestStop();
    return;
  }
  if (searchId_.empty()) {
    Say(TDialogKind::Information, "Please select/highlight a Station/Sat ID");
    return;
  }
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    Say(TDialogKind::Error, file + " does not exist");
    return;
  }
  // Counting starts from the file's beginning; the first match is shown and its end remembered,
  // and the whole file is scanned rather than stopping there.
  showCounters_ = true;
  counters_ = {};
  resumeOffset_ = 0;
  firstMatchPending_ = true;
  stopAfterMatch_ = false;
  resultsShown_ = true;
  view_.ShowSearchID(Upper(searchId_));
  ScanRawFile(file);
}

void TStationSummary::NextMessage(const std::string& file) {
  if (running_) return;
  // The counters are neither reset nor shown, and the scan ends at the first match past the resume
  // offset.
  showCounters_ = false;
  firstMatchPending_ = true;
  stopAfterMatch_ = true;
  ScanRawFile(file);
}

void TStationSummary::ScanRawFile(const std::string& file) {
  // An offset belongs to the file and the ID it was found for.
  if (file != resumeFile_ || !SameTextIgnoringCase(searchId_, resumeId_)) resumeOffset_ = 0;
  resumeFile_ = file;
  resumeId_ = searchId_;
  currentYear_ = clock_.LocalNow().Year;
  // A stop left over from an earlier scan must not end this one at its first check.
  stopRequested_ = false;
  const TRunningScope running(running_, view_);
  // The ID of this scan: a choice made while it runs applies to the next.
  Scan(file, searchId_);
}

void TStationSummary::Scan(const std::string& file, const std::string& id) {
  // The file is only read.
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    Say(TDialogKind::Error, "Error 100: Unable to open file " + file);
    return;
  }
  std::uint64_t size = 0;
  if (Progress || pump_ != nullptr) {
    std::error_code ec;
    size = std::filesystem::file_size(file, ec);
  }
  TDcpTextReader reader(in, resumeOffset_, BufferSize);
  // An exhausted file resets the offset so the next scan starts from the beginning.
  if (reader.AtEnd()) {
    Say(TDialogKind::Information, "No more data to read in file " + file);
    resumeOffset_ = 0;
    return;
  }
  std::string record;
  // Thresholds count from the starting offset: with ProgressStep at 4 MiB and a resume at byte
  // 1000, the first report comes once the reader passes byte 4195304.
  std::uint64_t nextProgress = reader.Offset() + ProgressStep;
  std::uint64_t nextPump = reader.Offset() + kPumpEveryBytes;
  for (;;) {
    const auto read = reader.Next(record);
    if (read == TDcpTextReader::TRead::Failed) {
      Say(TDialogKind::Error, "Error 101: Unable to read file " + file);
      return;
    }
    if (read == TDcpTextReader::TRead::End) break;
    if (Progress && reader.Offset() >= nextProgress) {
      Progress(reader.Offset(), size);
      nextProgress = reader.Offset() + ProgressStep;
    }
    if (pump_ != nullptr && reader.Offset() >= nextPump) {
      pump_->ProcessPendingEvents();
      nextPump = reader.Offset() + kPumpEveryBytes;
      // The stop flag is looked at here, after the pumped events had their chance to call
      // RequestStop, and again after each match below.
      if (stopRequested_) return;
    }
    if (!SameTextIgnoringCase(DcpSatIDField(record), id)) continue;
    ProcessMatch(record);
    // firstMatchPending_ is still true while ProcessMatch handles the first match, so the view
    // shows that record; clearing it afterwards keeps later matches from being shown.
    if (firstMatchPending_) {
      resumeOffset_ = reader.Offset();
      firstMatchPending_ = false;
    }
    if (stopAfterMatch_ || stopRequested_) return;
  }
  // Not reached after a stop or an error, so this final report comes only when the file was read
  // to its end.
  if (Progress) Progress(reader.Offset(), size);
  // NextMessage does not reset TotalMessages, so this depends on what earlier scans counted too.
  if (counters_.TotalMessages == 0) Say(TDialogKind::Information, "No messages found");
}

void TStationSummary::ProcessMatch(std::string_view record) {
  // Each warning adds to BadMessages besides the parity count, so a record with an invalid time
  // and parity 0 adds one to both GoodMessages and BadMessages.
  ++counters_.TotalMessages;
  TDcpMessage m = ReadDcpMessage(record, currentYear_, gmtOffset_);
  auto warn = [&](const char* text) {
    dialogs_.MessageBox(TDialogKind::Warning, text + std::string(record), TDialogButtons::Ok,
                        kStationSummaryCaption);
    ++counters_.BadMessages;
  };
  if (!m.TimeValid) {
    warn("Error 430: Invalid date/time in message - ");
    m.TransmitTime = 0;
  }
  if (!m.HeaderValid) warn("Error 431: Errors in header for - ");
  if (m.Parity == 0) {
    ++counters_.GoodMessages;
  } else {
    ++counters_.BadMessages;
  }
  // An end-of-transmission mark counts only when the length read.
  if (!m.Length) {
    warn("Error 432: Errors in message data length - ");
  } else if (m.Eot) {
    ++counters_.TotalEOTs;
  }
  if (firstMatchPending_) view_.ShowMessage(m, record);
  if (showCounters_) view_.ShowCounters(counters_);
  view_.MessageProcessed(m, record);
}

}  // namespace qv
