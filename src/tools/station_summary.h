#pragma once
// The station summary: finds one station's messages in a DCP text file,
// counts them (total, good, bad, end-of-transmission marks) and shows one
// message at a time ("Next Message").  The window is a thin view over this
// object: it forwards the operator's choices and shows what the view
// interface is given; every message goes through IDialogs.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/dialogs.h"
#include "base/event_pump.h"
#include "tools/dcp_text.h"
#include "tools/tool_caches.h"

namespace qv {

inline constexpr const char* kStationSummaryCaption = "Station Summary";
// The results button's captions: at rest, and while a scan runs (a click
// then stops the scan).
inline constexpr const char* kGetResultsCaption = "Get Results";
inline constexpr const char* kStopSearchCaption = "Stop Search";

struct TSummaryCounters {
  std::uint32_t TotalMessages = 0;
  std::uint32_t GoodMessages = 0;
  std::uint32_t BadMessages = 0;
  std::uint32_t TotalEOTs = 0;
  friend bool operator==(const TSummaryCounters&, const TSummaryCounters&) = default;
};

// What the window shows.
class IStationSummaryView {
 public:
  virtual ~IStationSummaryView() = default;
  // The record to show and its fields (the first match of a scan).
  virtual void ShowMessage(const TDcpMessage& message, std::string_view record) = 0;
  // The four counters, after every matching record of "Get Results".
  virtual void ShowCounters(const TSummaryCounters& counters) = 0;
  // Every matching record, shown or not (for listings).
  virtual void MessageProcessed(const TDcpMessage& /*message*/, std::string_view /*record*/) {}
  // "Get Results" began: the ID searched for, in upper case.
  virtual void ShowSearchID(const std::string& /*id*/) {}
  // A scan began (true) or ended (false): the controls follow Controls().
  virtual void ScanRunning(bool /*running*/) {}
};

// How the search ID is chosen.
enum class TSummaryIdSource { Stations, SatIDs, Custom };

// What the upper half's controls allow.
struct TSummaryControls {
  bool ComboEnabled = false;       // a list source is chosen
  bool CustomEditEnabled = false;  // "Custom" is chosen
  bool SelectionEnabled = true;    // the radio buttons, the file edit and Browse
  bool NextEnabled = false;        // after the first "Get Results", not while scanning
  std::string ResultsCaption = kGetResultsCaption;
  friend bool operator==(const TSummaryControls&, const TSummaryControls&) = default;
};

// The value texts of a shown record, in the order of the window's static
// texts: Transmit Time, Failure Code, Signal Strength, Freq Offset,
// Modulation, Data Quality, Channel, GOES Spacecraft, Message Length,
// Actual Length, Parity, Buffer Empty.
std::vector<std::string> SummaryFieldTexts(const TDcpMessage& message, std::string_view record);

// The raw file chooser of "Browse": it starts in the receiver's raw file
// directory.
TFileDialogOptions RawFileDialogOptions(const std::string& rawFileDirectory);

class TStationSummary {
 public:
  // `gmtOffset`: hours GMT is ahead of local time (general setup).
  TStationSummary(TToolCaches& caches, IDialogs& dialogs, const IClock& clock,
                  IStationSummaryView& view, int gmtOffset);

  // The list the combo box shows for a source (empty for Custom); the
  // first entry is selected as a click on it would (Stations, SatIDs).
  std::vector<std::string> ChooseSource(TSummaryIdSource source,
                                        const std::string& customText = {});
  // A click on the combo box's entry while `source` is chosen.
  void SelectEntry(TSummaryIdSource source, const std::string& entry);
  // The operator leaves the custom ID edit: an ID of 8 characters is taken,
  // any other shows Error 433.  True when taken.
  bool LeaveCustomID(const std::string& text);

  // "Get Results": counts every message of the ID in `file` and shows the
  // first.  "Next Message": shows the next one after the one shown.  While
  // a scan runs, "Get Results" stops it and "Next Message" does nothing.
  void GetResults(const std::string& file);
  void NextMessage(const std::string& file);
  // Ends the running scan at its next check (a few kilobytes on); what was
  // counted and shown so far stays.
  void RequestStop() { stopRequested_ = true; }
  bool Running() const { return running_; }
  // The enabled state and captions of the controls now.
  TSummaryControls Controls() const;
  // Lets the user interface run every few kilobytes of a scan (nothing
  // runs without it).
  void SetPump(IEventPump* pump) { pump_ = pump; }

  const std::string& SearchID() const { return searchId_; }
  void SetSearchID(const std::string& id) { searchId_ = id; }
  std::uint64_t ResumeOffset() const { return resumeOffset_; }
  const TSummaryCounters& Counters() const { return counters_; }
  // The window was shown: the selection and the counters start afresh.
  void Reset();

  // For big files: called every ProgressStep bytes with the bytes read and
  // the file's size, and at the end of the scan.
  std::function<void(std::uint64_t done, std::uint64_t size)> Progress;
  std::uint64_t ProgressStep = 4 << 20;
  // The read buffer (tests use tiny ones).
  std::size_t BufferSize = 256 * 1024;

 private:
  void ScanRawFile(const std::string& file);
  void Scan(const std::string& file, const std::string& id);
  void ProcessMatch(std::string_view record);
  void Say(TDialogKind kind, const std::string& text);

  TToolCaches& caches_;
  IDialogs& dialogs_;
  const IClock& clock_;
  IStationSummaryView& view_;
  int gmtOffset_;
  std::string searchId_;
  std::uint64_t resumeOffset_ = 0;
  std::string resumeFile_;  // the file and ID that resumeOffset_ belongs to
  std::string resumeId_;
  bool firstMatchPending_ = false;
  bool stopAfterMatch_ = false;
  bool showCounters_ = false;
  int currentYear_ = 2000;
  TSummaryCounters counters_;
  IEventPump* pump_ = nullptr;
  std::optional<TSummaryIdSource> source_;  // nothing until a radio button is chosen
  bool resultsShown_ = false;               // "Get Results" has run
  bool running_ = false;
  bool stopRequested_ = false;
};

}  // namespace qv
