/*
 * Turns the operator's channel or station choice into a report run that is appended to a workbook.
 * Choose, SelectEntry and the custom-edit handlers set choice_, comboText_, selectionText_ and the
 * custom texts, and CreateReport checks these before calling ReadQualityLog. ReadQualityLog
 * streams the quality file, keeps the lines that TQualitySelection accepts and folds them into
 * TQualityStats, processing pending events as it goes so that a click can set stopRequested_.
 * WriteReport loads any existing workbook, appends the run through WriteReportRun, records the new
 * rows for LastRunRows and saves the sheet with the charts from ReportCharts. stopRequested_ is
 * checked at every stage, and while running_ is set, CreateReport only requests a stop.
 */
#include "tools/performance_report.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>

#include "base/stamp.h"
#include "base/text_utils.h"
#include "tools/crlf_line_reader.h"

namespace qv {
namespace {

constexpr const char* kCaption = "Station Summary";
// Byte intervals for the read loop: pending events are processed once at least 64 KiB more has
// been read, and progress is reported once at least 1 MiB (1,048,576 bytes) more has been read.
constexpr std::uint64_t kPumpEveryBytes = 64 * 1024;
constexpr std::uint64_t kProgressEveryBytes = 1 << 20;

// Each byte is cast to unsigned char before toupper, because passing a negative char value for
// bytes above 127 is undefined.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The whole text must parse as a 64-bit integer. A leading '-' is accepted; '+', spaces and
// trailing characters are rejected, so "12a" and "" both fail.
bool IsInteger(std::string_view text) {
  if (text.empty()) return false;
  std::int64_t v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// The column order must match WriteStationRow's writes: 2 leading columns, an optional "Channel",
// then 21 more, for 23 columns in channel mode.
const char* const kHeaderBefore[] = {"Station", "NESDIS ID"};
const char* const kHeaderAfter[] = {
    "Time of Last Msg", "Msg Rcv",          "Msg Cln",   "Len Min",   "Len Max",    "Len Last",
    "Tot Parity",       "Tot Buffer Empty", "Pwr Min",   "Pwr Max",   "Pwr Last",   "Freq Min",
    "Freq Max",         "Freq Last",        "Modul Min", "Modul Max", "Modul Last", "DQ Normal",
    "DQ Fair",          "DQ Poor",          "DQ Last"};

// The header goes two rows below the last used row, which leaves one blank row. ReportCharts finds
// headers by "Station" in column 1 and "NESDIS ID" in column 2.
void WriteHeader(TSheet& sheet, bool channelMode) {
  const std::uint32_t row = sheet.LastUsedRow() + 2;
  std::uint32_t column = 1;
  for (const char* t : kHeaderBefore) sheet.SetText(row, column++, t);
  if (channelMode) sheet.SetText(row, column++, "Channel");
  for (const char* t : kHeaderAfter) sheet.SetText(row, column++, t);
}

void WriteStationRow(TSheet& sheet, bool channelMode, const TStationStats& s) {
  // Each lambda advances the column even when it skips a cell, so a missing value leaves a gap and
  // does not shift later values under the wrong header.
  const std::uint32_t row = sheet.LastUsedRow() + 1;
  std::uint32_t column = 1;
  // A value of -999 is "no value": its cell stays empty.
  auto integer = [&](std::int32_t v) {
    if (v != -999) sheet.SetNumber(row, column, v);
    ++column;
  };
  auto real = [&](float v) {
    if (v != kNoValue) sheet.SetReal(row, column, v);
    ++column;
  };
  auto text = [&](const std::string& v) {
    if (!v.empty()) sheet.SetText(row, column, v);
    ++column;
  };
  sheet.SetText(row, column++, s.Name);
  text(s.SatID);
  if (channelMode) text(s.Channel);
  // A stamp of 0 means no SatID line was seen; IsLater in quality_log.cpp also treats 0 as unset.
  text(s.TimeOfLastMsg != 0 ? StampText(s.TimeOfLastMsg) : std::string());
  for (const std::int32_t v :
       {s.MsgRcv, s.MsgCln, s.LenMin, s.LenMax, s.LenLast, s.TotParity, s.TotBufferEmpty}) {
    integer(v);
  }
  for (const TRealStat* r : {&s.Pwr, &s.Freq, &s.Modul}) {
    real(r->Min);
    real(r->Max);
    real(r->Last);
  }
  for (const std::int32_t v : {s.DQNormal, s.DQFair, s.DQPoor}) integer(v);
  text(s.DQLast);
}

// Names are compared in lower case, and the stable sort keeps the existing order of names that
// differ only in case.
void SortByName(std::vector<TStationStats>& stats) {
  std::stable_sort(stats.begin(), stats.end(), [](const TStationStats& a, const TStationStats& b) {
    return Lower(a.Name) < Lower(b.Name);
  });
}

// equivalent reports an error when either path does not exist, for example a report file that has
// not been created yet. In that case the weakly_canonical forms of the two paths are compared.
bool SamePath(const std::string& a, const std::string& b) {
  std::error_code ec;
  if (std::filesystem::equivalent(a, b, ec)) return true;
  return std::filesystem::weakly_canonical(a, ec) == std::filesystem::weakly_canonical(b, ec);
}

}  // namespace

TFileDialogOptions QualityFileDialogOptions(const std::string& qualityDirectory) {
  TFileDialogOptions o;
  o.Title = "Select Raw file";
  o.Filter = "Log Files (*.Log)|*.Log|Text Files (*.Txt)|*.Txt|All Files (*.*)|*.*";
  o.DefaultExt = "*.Log";
  o.InitialDir = qualityDirectory;
  return o;
}

// Any of these falls back to programDirectory: an exception from GetParameter, no answer,
// kNoParameter, an empty answer, or a path that is not an existing directory.
std::string ReportQualityDirectory(ISetupServer& server, const std::string& programDirectory) {
  std::optional<std::string> answer;
  try {
    answer = server.GetParameter("Decoder,QualityPath");
  } catch (...) {
    return programDirectory;
  }
  std::error_code ec;
  if (!answer || *answer == kNoParameter || answer->empty() ||
      !std::filesystem::is_directory(*answer, ec)) {
    return programDirectory;
  }
  return *answer;
}

TPerformanceReport::TPerformanceReport(TToolCaches& caches, IDialogs& dialogs, IEventPump& pump,
                                       IWorkbookStore& store, IPerformanceReportView& view)
    : caches_(caches), dialogs_(dialogs), pump_(pump), store_(store), view_(view) {}

// Every message from the report uses the report caption and an OK button only.
void TPerformanceReport::Say(TDialogKind kind, const std::string& text) {
  dialogs_.MessageBox(kind, text, TDialogButtons::Ok, kCaption);
}

// caption_ and the custom texts are not touched, so after a run Controls still returns the last
// caption.
void TPerformanceReport::Reset() {
  chosen_ = false;
  choice_ = TReportChoice::ListChannels;
  selectionText_.clear();
  comboText_.clear();
  stopRequested_ = false;
}

// Until Choose has been called since Reset, every control is disabled. The combo box is enabled
// only for the list and "All" choices.
TReportControls TPerformanceReport::Controls() const {
  TReportControls c;
  const bool custom =
      choice_ == TReportChoice::CustomChannel || choice_ == TReportChoice::CustomStation;
  c.ComboEnabled = chosen_ && !custom;
  c.CustomChannelEnabled = chosen_ && choice_ == TReportChoice::CustomChannel;
  c.CustomStationEnabled = chosen_ && choice_ == TReportChoice::CustomStation;
  c.ButtonCaption = caption_;
  return c;
}

// List choices select the first entry. For example, ListStations with names {"Abc","Def"} sets
// both comboText_ and selectionText_ to "Abc". "All" choices set comboText_ but leave
// selectionText_ as it was. Custom choices return an empty list and keep both texts.
std::vector<std::string> TPerformanceReport::Choose(TReportChoice choice) {
  choice_ = choice;
  chosen_ = true;
  std::vector<std::string> list;
  switch (choice) {
    case TReportChoice::ListChannels:
    case TReportChoice::AllChannels:
      list = caches_.Channels();
      break;
    case TReportChoice::ListStations:
    case TReportChoice::AllStations:
      list = caches_.StationNames();
      break;
    case TReportChoice::CustomChannel:
    case TReportChoice::CustomStation:
      return {};
  }
  comboText_ = list.empty() ? std::string() : list.front();
  const bool all = choice == TReportChoice::AllChannels || choice == TReportChoice::AllStations;
  if (!all && !list.empty()) selectionText_ = list.front();
  return list;
}

void TPerformanceReport::SelectEntry(const std::string& text) {
  comboText_ = text;
  selectionText_ = text;
}

// The text is stored even when it is rejected. Leading zeros are removed only for the check, so
// "007" is taken as "007", while "000" has nothing left after the zeros and is rejected.
bool TPerformanceReport::LeaveCustomChannel(const std::string& text) {
  customChannel_ = text;
  const std::size_t first = text.find_first_not_of('0');
  if (first == std::string::npos || !IsInteger(std::string_view(text).substr(first))) {
    Say(TDialogKind::Error, "Error 435: Invalid channel number");
    return false;
  }
  selectionText_ = text;
  return true;
}

bool TPerformanceReport::LeaveCustomStation(const std::string& text) {
  customStation_ = text;
  if (text.empty()) {
    Say(TDialogKind::Error, "Error 436: Invalid station");
    return false;
  }
  selectionText_ = text;
  return true;
}

std::string TPerformanceReport::ReportFileFor(const std::string& qualityFile) {
  // Only the last extension is replaced: "day.Log" becomes "day.xlsx", and a name without an
  // extension gets ".xlsx" added.
  return std::filesystem::path(qualityFile).replace_extension(".xlsx").string();
}

// List choices use comboText_ rather than selectionText_. Channel choices copy the selection into
// Channels and set ChannelMode. Station choices leave Channels empty.
TPerformanceReport::TSelection TPerformanceReport::BuildSelection() {
  TSelection s;
  switch (choice_) {
    case TReportChoice::AllChannels:
      s.Selection = caches_.Channels();
      s.ChannelMode = true;
      s.Channels = s.Selection;
      break;
    case TReportChoice::AllStations:
      s.Selection = caches_.StationNames();
      break;
    case TReportChoice::ListChannels:
      s.Selection = {comboText_};
      s.ChannelMode = true;
      s.Channels = s.Selection;
      break;
    case TReportChoice::ListStations:
      s.Selection = {comboText_};
      break;
    case TReportChoice::CustomChannel:
      s.Selection = {customChannel_};
      s.ChannelMode = true;
      s.Channels = s.Selection;
      break;
    case TReportChoice::CustomStation:
      s.Selection = {customStation_};
      break;
  }
  return s;
}

TReportOutcome TPerformanceReport::CreateReport(const std::string& qualityFile) {
  // A click while a run is going on, for example one delivered during a pumped event, only sets
  // the stop request.
  if (running_) {
    RequestStop();
    return TReportOutcome::NotStarted;
  }
  stopRequested_ = false;
  const bool all = choice_ == TReportChoice::AllChannels || choice_ == TReportChoice::AllStations;
  // "All" choices need no selection text.
  if (selectionText_.empty() && !all) {
    Say(TDialogKind::Information, "Please select/highlight a Channel/Sat ID");
    return TReportOutcome::NotStarted;
  }
  std::error_code ec;
  // An error while checking the path is treated the same as a missing file.
  if (!std::filesystem::exists(qualityFile, ec)) {
    Say(TDialogKind::Error, qualityFile + " does not exist");
    return TReportOutcome::NotStarted;
  }
  const std::string reportFile =
      ReportFileOverride.empty() ? ReportFileFor(qualityFile) : ReportFileOverride;
  view_.ReportLabel(kReportFilePrefix + reportFile);
  // Confirmation is asked only when the store reports that the workbook exists. Cancel leaves the
  // run NotStarted and running_ unchanged.
  if (store_.Exists(reportFile) &&
      dialogs_.MessageBox(TDialogKind::Information,
                          reportFile + " exists. New report will be appended. Continue?",
                          TDialogButtons::OkCancel, kCaption) != TDialogAnswer::Ok) {
    return TReportOutcome::NotStarted;
  }
  // Running from here: a click while the window catches up stops this run
  // instead of starting a second one inside it.
  running_ = true;
  // The previous run's results are cleared first, so a run that fails or finds no data leaves them
  // empty.
  lastStats_.clear();
  lastRunRows_.clear();
  caption_ = kStopReportCaption;
  view_.ReportButton(caption_);
  // Pending events are processed so the view can show the "Stop Report" caption before the long
  // read begins.
  pump_.ProcessPendingEvents();
  TReportOutcome outcome = TReportOutcome::Failed;
  try {
    // An exception is shown in the label and the outcome stays Failed. NotStarted and Failed keep
    // whatever label was set before.
    outcome = ReadQualityLog(qualityFile, reportFile);
  } catch (const std::exception& e) {
    view_.ReportLabel(std::string("Performance report failed: ") + e.what());
  }
  switch (outcome) {
    case TReportOutcome::Finished:
      view_.ReportLabel(kReportFilePrefix + reportFile + " finished.");
      break;
    case TReportOutcome::Stopped:
      view_.ReportLabel(kReportFilePrefix + reportFile + " stopped.");
      break;
    case TReportOutcome::NoData:
      view_.ReportLabel(kReportFilePrefix + reportFile + " not written: no data.");
      break;
    default:
      break;
  }
  // running_ and the caption are restored after every outcome of the run, including a caught
  // exception.
  running_ = false;
  caption_ = kGetReportCaption;
  view_.ReportButton(caption_);
  return outcome;
}

TReportOutcome TPerformanceReport::ReadQualityLog(const std::string& qualityFile,
                                                  const std::string& reportFile) {
  const TSelection selection = BuildSelection();
  // TQualitySelection compares in lower case, so "abc" in the selection matches "ABC" in the log.
  const TQualitySelection chosen(selection.ChannelMode, selection.Selection);
  pump_.ProcessPendingEvents();

  // The quality file is only read.
  std::ifstream in(qualityFile, std::ios::binary);
  if (!in) {
    view_.ReportLabel("Unable to open quality file.");
    return TReportOutcome::Failed;
  }
  std::error_code ec;
  const std::uint64_t size = std::filesystem::file_size(qualityFile, ec);
  view_.ReportLabel("Reading quality log data....");
  TCrLfLineReader lines(in);
  TQualityStats stats;
  TQualityLine parsed;
  std::string line;
  std::uint64_t nextPump = kPumpEveryBytes;
  std::uint64_t nextProgress = kProgressEveryBytes;
  bool processing = false;
  while (!stopRequested_ && lines.ReadLine(line)) {
    // Only a trailing CR LF pair is removed. A lone line end is still cut off by ParseQualityLine.
    if (line.size() >= 2 && line[line.size() - 2] == '\r' && line.back() == '\n') {
      line.resize(line.size() - 2);
    }
    // Lines that do not parse or are not selected are skipped but still count toward the byte
    // offset.
    if (ParseQualityLine(line, parsed) && chosen.Selected(parsed)) {
      if (!processing) {
        view_.ReportLabel("Processing quality log data....");
        processing = true;
      }
      stats.Accumulate(parsed);
    }
    // The next threshold is measured from the current offset. For example, an offset of 70000 at a
    // threshold of 65536 moves the next threshold to 135536, so one long line triggers one pump,
    // not several. Progress is checked only when a pump happens.
    if (lines.Offset() >= nextPump) {
      pump_.ProcessPendingEvents();
      nextPump = lines.Offset() + kPumpEveryBytes;
      if (lines.Offset() >= nextProgress) {
        view_.ReportProgress(lines.Offset(), size);
        nextProgress = lines.Offset() + kProgressEveryBytes;
      }
    }
  }
  // A read failure is reported even when a stop was also requested.
  if (lines.Failed()) {
    view_.ReportLabel("Error reading quality file.");
    return TReportOutcome::Failed;
  }
  if (stopRequested_) return TReportOutcome::Stopped;
  // The final progress uses the end offset, so the view sees the whole file as read.
  view_.ReportProgress(lines.Offset(), size);
  view_.ReportLabel("Creating Performance Report File " + reportFile + "...");
  if (stats.Empty()) {
    Say(TDialogKind::Error, "Error 434: No data.  No performance analysis generated");
    return TReportOutcome::NoData;
  }
  return WriteReport(qualityFile, reportFile, selection, stats);
}

TReportOutcome TPerformanceReport::WriteReport(const std::string& qualityFile,
                                               const std::string& reportFile,
                                               const TSelection& selection, TQualityStats& stats) {
  // A stop that arrives between reading and writing leaves the workbook untouched.
  if (stopRequested_) return TReportOutcome::Stopped;
  TSheet sheet;
  std::string error;
  // The run is refused when the report path resolves to the quality file itself, which
  // ReportFileOverride could cause, or when an existing workbook fails to load. A new file starts
  // as an empty sheet.
  if (SamePath(reportFile, qualityFile) ||
      (store_.Exists(reportFile) && !store_.Load(reportFile, sheet, error))) {
    Say(TDialogKind::Error, "Error 100: Unable to open file " + reportFile);
    return TReportOutcome::Failed;
  }
  std::vector<TStationStats> rows = stats.Stations();
  SortByName(rows);
  // lastStats_ takes a copy before WriteReportRun, which erases rows from `rows` in channel mode.
  lastStats_ = rows;
  // Rows up to `before` belong to earlier runs. An empty sheet counts as 0.
  const std::uint32_t before = sheet.Rows().empty() ? 0 : sheet.LastUsedRow();
  // stopRequested_ is passed by reference, so a stop set by an event pumped during the write is
  // seen before the next row.
  WriteReportRun(sheet, qualityFile, selection.ChannelMode, selection.Channels, rows,
                 stopRequested_, pump_, view_);
  TSheet run;
  // Only rows below `before` are copied: numbers as numbers, every other cell kind as text. These
  // texts become LastRunRows.
  for (const auto& [row, cells] : sheet.Rows()) {
    if (row <= before) continue;
    for (const auto& [column, cell] : cells) {
      if (cell.Kind == TCell::TKind::Number) {
        run.SetNumber(row, column, cell.Number);
      } else {
        run.SetText(row, column, cell.Text);
      }
    }
  }
  lastRunRows_ = SheetRowTexts(run);
  // The whole sheet is saved with charts rebuilt for every run on it, not only this one.
  if (!store_.Save(reportFile, sheet, ReportCharts(sheet), error)) {
    view_.ReportLabel("Unable to write performance report file " + reportFile + ": " + error);
    return TReportOutcome::Failed;
  }
  // A run stopped during the write still saves the rows written so far and reports Stopped.
  return stopRequested_ ? TReportOutcome::Stopped : TReportOutcome::Finished;
}

void WriteReportRun(TSheet& sheet, const std::string& qualityFile, bool channelMode,
                    const std::vector<std::string>& channels, std::vector<TStationStats>& stats,
                    const bool& stop, IEventPump& pump, IPerformanceReportView& view) {
  const std::uint32_t last = sheet.LastUsedRow();
  // The title goes in column 5, where ReportCharts looks for it. It is placed in row 2 when the
  // last used row is 1, else two rows below the last used row.
  sheet.SetText(last == 1 ? 2 : last + 2, 5,
                "GOES DDRGS Performance Analysis for " + Upper(qualityFile));
  SortByName(stats);
  // Each channel gets a "Channel c" line in column 7, a header and its stations. A written row is
  // erased, so a channel listed twice gets only an empty header the second time, and stations
  // whose channel is not listed are never written.
  if (channelMode) {
    for (const std::string& c : channels) {
      if (stop) break;
      view.ReportLabel("Writing data for channel " + c + "...");
      sheet.SetText(sheet.LastUsedRow() + 2, 7, "Channel " + c);
      WriteHeader(sheet, true);
      // erase returns the next element, so the loop advances only on a skip. The stop flag is
      // tested before each row.
      for (auto it = stats.begin(); it != stats.end() && !stop;) {
        if (it->Channel != c) {
          ++it;
          continue;
        }
        WriteStationRow(sheet, true, *it);
        it = stats.erase(it);
        pump.ProcessPendingEvents();
      }
    }
    return;
  }
  // Station mode writes one header and every station, in sorted order.
  WriteHeader(sheet, false);
  for (const TStationStats& s : stats) {
    if (stop) break;
    WriteStationRow(sheet, false, s);
    pump.ProcessPendingEvents();
  }
}

std::vector<TChartSpec> ReportCharts(const TSheet& sheet) {
  std::vector<TChartSpec> charts;
  std::string title;
  std::string channel;
  const auto& rows = sheet.Rows();
  // Rows are visited in order of row number. The title and channel seen most recently apply to
  // each header found after them.
  for (auto it = rows.begin(); it != rows.end(); ++it) {
    const auto text = [&](std::uint32_t column) -> const std::string* {
      const auto c = it->second.find(column);
      return c != it->second.end() && c->second.Kind == TCell::TKind::Text ? &c->second.Text
                                                                           : nullptr;
    };
    if (const std::string* t = text(5);
        t && t->rfind("GOES DDRGS Performance Analysis for ", 0) == 0) {
      // 36 is the length of the "GOES DDRGS Performance Analysis for " prefix, so the title is the
      // upper-cased quality file path. A new title clears the channel of the previous run.
      title = t->substr(36);
      channel.clear();
    }
    if (const std::string* t = text(7); t && t->rfind("Channel ", 0) == 0) channel = *t;
    const std::string* first = text(1);
    const std::string* second = text(2);
    if (!first || *first != "Station" || !second || *second != "NESDIS ID") continue;
    TChartSpec chart;
    // A header with no title above it gets the title "Messages".
    chart.Title = title.empty() ? "Messages" : title;
    if (!channel.empty()) chart.Title += ", " + channel;
    // The series are the header columns titled "Msg Rcv" or "Msg Cln", whatever their position.
    for (const auto& [column, cell] : it->second) {
      if (cell.Kind == TCell::TKind::Text && (cell.Text == "Msg Rcv" || cell.Text == "Msg Cln")) {
        chart.Series.push_back({cell.Text, column});
      }
    }
    // The station rows: the rows right below the header with a name.
    std::uint32_t row = it->first;
    auto next = std::next(it);
    // Station rows are the rows with consecutive numbers that have a column 1 cell. The blank row
    // before the next block ends them: a header at row 5 with stations in rows 6 to 9 and row 10
    // empty gives rows 6 to 9.
    while (next != rows.end() && next->first == row + 1 && next->second.count(1) != 0) {
      row = next->first;
      ++next;
    }
    // A header with no station rows, or with neither series column, gets no chart.
    if (row == it->first || chart.Series.empty()) continue;
    chart.FirstRow = it->first + 1;
    chart.LastRow = row;
    charts.push_back(std::move(chart));
  }
  return charts;
}

}  // namespace qv
