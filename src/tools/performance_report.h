#pragma once
// The performance report: reads a quality log, keeps the lines of the
// chosen channels or stations, gathers per-station statistics and appends
// them to the report workbook next to the quality file (title, per channel
// a "Channel c" line, a header row and one row per station), then draws a
// chart of every report run on the workbook's chart sheet.  The window is
// a thin view: it forwards choices, shows the label and the button caption
// it is given, and sets the stop request; every message goes through
// IDialogs.
#include <cstdint>
#include <string>
#include <vector>

#include "base/dialogs.h"
#include "base/event_pump.h"
#include "tools/quality_log.h"
#include "tools/tool_caches.h"
#include "tools/workbook.h"

namespace qv {

inline constexpr const char* kReportFilePrefix = "Performance Report File:   ";
// The report button's captions: before the first run, after a run, and
// while a run goes on (a click then stops it).
inline constexpr const char* kCreateReportCaption = "Create Report";
inline constexpr const char* kGetReportCaption = "Get Report";
inline constexpr const char* kStopReportCaption = "Stop Report";

enum class TReportChoice {
  ListChannels,
  ListStations,
  CustomChannel,
  CustomStation,
  AllChannels,
  AllStations
};

// How a report run ended.
enum class TReportOutcome {
  NotStarted,  // no selection, no quality file, or the append was declined
  Finished,    // the workbook was written
  NoData,      // no line was selected (Error 434)
  Stopped,     // the operator stopped it (rows written so far are kept)
  Failed,      // the quality file or the workbook could not be read or written
};

// What the lower half's controls allow.
struct TReportControls {
  bool ComboEnabled = false;          // a list or "All" choice is made
  bool CustomChannelEnabled = false;  // "Custom Channel"
  bool CustomStationEnabled = false;  // "Custom Station"
  std::string ButtonCaption = kCreateReportCaption;
  friend bool operator==(const TReportControls&, const TReportControls&) = default;
};

// The quality file chooser of the report's "Browse": it starts in the
// quality directory.
TFileDialogOptions QualityFileDialogOptions(const std::string& qualityDirectory);
// Where the quality file chooser starts: the setup's "Decoder,QualityPath"
// when it names an existing directory, else `programDirectory` (also when
// the setup cannot be asked).
std::string ReportQualityDirectory(ISetupServer& server, const std::string& programDirectory);

class IPerformanceReportView {
 public:
  virtual ~IPerformanceReportView() = default;
  virtual void ReportLabel(const std::string& text) = 0;
  virtual void ReportButton(const std::string& caption) = 0;
  // Every few hundred kilobytes of the quality file.
  virtual void ReportProgress(std::uint64_t /*done*/, std::uint64_t /*size*/) {}
};

class TPerformanceReport {
 public:
  TPerformanceReport(TToolCaches& caches, IDialogs& dialogs, IEventPump& pump,
                     IWorkbookStore& store, IPerformanceReportView& view);

  // The radio buttons: the list the combo box shows (its first entry is
  // selected); the selection text follows the rules of each choice.
  std::vector<std::string> Choose(TReportChoice choice);
  // A click on a combo box entry.
  void SelectEntry(const std::string& text);
  // What the operator types into the custom edits, and leaving them: a
  // channel must be an integer once its leading zeros are removed (Error
  // 435), a station must not be empty (Error 436).  True when taken.
  void SetCustomChannelText(const std::string& text) { customChannel_ = text; }
  void SetCustomStationText(const std::string& text) { customStation_ = text; }
  bool LeaveCustomChannel(const std::string& text);
  bool LeaveCustomStation(const std::string& text);

  // "Create Report" on a quality file; while a run is going on, the same
  // button stops it (RequestStop).
  TReportOutcome CreateReport(const std::string& qualityFile);
  void RequestStop() { stopRequested_ = true; }
  bool Running() const { return running_; }

  const std::string& SelectionText() const { return selectionText_; }
  TReportChoice Choice() const { return choice_; }
  // The window was shown: no choice, no selection, no stop request.
  void Reset();
  // The enabled state and the button's caption now.
  TReportControls Controls() const;
  // The workbook of a quality file: its name with the extension ".xlsx".
  static std::string ReportFileFor(const std::string& qualityFile);
  // Where the report goes instead (empty: next to the quality file).
  std::string ReportFileOverride;
  // The statistics of the last run (for listings), sorted by station.
  const std::vector<TStationStats>& LastStats() const { return lastStats_; }
  // What the last run appended to the workbook: its title, channel lines,
  // header rows and station rows, as texts (empty rows left out).
  const std::vector<std::vector<std::string>>& LastRunRows() const { return lastRunRows_; }

 private:
  struct TSelection {
    std::vector<std::string> Selection;
    bool ChannelMode = false;
    std::vector<std::string> Channels;
  };
  TSelection BuildSelection();
  TReportOutcome ReadQualityLog(const std::string& qualityFile, const std::string& reportFile);
  TReportOutcome WriteReport(const std::string& qualityFile, const std::string& reportFile,
                             const TSelection& selection, TQualityStats& stats);
  void Say(TDialogKind kind, const std::string& text);

  TToolCaches& caches_;
  IDialogs& dialogs_;
  IEventPump& pump_;
  IWorkbookStore& store_;
  IPerformanceReportView& view_;
  TReportChoice choice_ = TReportChoice::ListChannels;
  std::string selectionText_;
  std::string comboText_;
  std::string customChannel_;
  std::string customStation_;
  bool stopRequested_ = false;
  bool running_ = false;
  std::vector<TStationStats> lastStats_;
  std::vector<std::vector<std::string>> lastRunRows_;
  bool chosen_ = false;  // a radio button was chosen since the window was shown
  const char* caption_ = kCreateReportCaption;
};

// Writes one report run below the sheet's last used row, as the report
// does: the title, then per channel (channel mode) or once (station mode)
// the header row and the stations' rows.  `stats` loses the rows written
// in channel mode.  `stop` is tested after every row.
void WriteReportRun(TSheet& sheet, const std::string& qualityFile, bool channelMode,
                    const std::vector<std::string>& channels, std::vector<TStationStats>& stats,
                    const bool& stop, IEventPump& pump, IPerformanceReportView& view);

// The charts of every report run on a sheet: per header row, a bar chart of
// "Msg Rcv" and "Msg Cln" over the station rows below it.
std::vector<TChartSpec> ReportCharts(const TSheet& sheet);

}  // namespace qv
