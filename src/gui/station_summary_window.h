#pragma once
// "Station Summary": the operators' window over the station summary (upper
// half: one platform's messages in a DCP text file) and the performance
// report (lower half, "Performance Report": a quality log summarised into
// the report workbook).  A thin view: every choice goes to the cores, and
// the controls' enabled state, captions and texts are what the cores say.
// Long scans and reports keep the window running; the results button
// becomes "Stop Search" and the report button "Stop Report", and a close
// while one runs stops it first.
#include <QtWidgets/QWidget>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/dialogs.h"
#include "base/event_pump.h"
#include "setup/setup_server.h"
#include "tools/performance_report.h"
#include "tools/station_summary.h"
#include "tools/tool_caches.h"
#include "tools/workbook.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QTableView;

namespace qv {

class TMainController;
class TTextTableModel;

struct TStationSummarySeams {
  ISetupServer& Server;
  IDialogs& Dialogs;
  const IClock& Clock;
  IEventPump& Pump;
  IWorkbookStore& Store;
  // From the setup records: the general setup's station list and GMT
  // offset, the receiver's raw file directory.
  std::string StationList;
  int GMTOffset = 0;
  std::string RawFileDirectory;
  // Where the quality file chooser starts when the setup names no quality
  // directory.
  std::string ProgramDirectory;
};

class TStationStatsForm2 : public QWidget,
                           private IStationSummaryView,
                           private IPerformanceReportView {
 public:
  explicit TStationStatsForm2(const TStationSummarySeams& seams, QWidget* parent = nullptr);
  ~TStationStatsForm2() override;

  TStationSummary& Summary() { return summary_; }
  TPerformanceReport& Report() { return report_; }
  const std::string& QualityDirectory() const { return qualityDirectory_; }
  // The report's grid: the rows the last run appended to the workbook.
  const TTextTableModel& ReportRows() const { return *reportModel_; }
  // True while a close waits for a scan or a report to stop.
  bool ClosePending() const { return closePending_; }

  // The window of the desktop program: the controller's setup server,
  // records, dialogs, event pump and clock, and the workbook written as an
  // Office Open XML file.  Deletes itself when closed.
  static TStationStatsForm2* Open(TMainController& controller, QWidget* parent);

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  // IStationSummaryView
  void ShowMessage(const TDcpMessage& message, std::string_view record) override;
  void ShowCounters(const TSummaryCounters& counters) override;
  void ShowSearchID(const std::string& id) override;
  void ScanRunning(bool running) override;
  // IPerformanceReportView
  void ReportLabel(const std::string& text) override;
  void ReportButton(const std::string& caption) override;
  void ReportProgress(std::uint64_t done, std::uint64_t size) override;

  QWidget* BuildSummaryHalf();
  QWidget* BuildReportHalf();
  void ChooseSource(TSummaryIdSource source);
  void ChooseReport(TReportChoice choice);
  void ShowControls();
  void ShowProgress(QProgressBar* bar, std::uint64_t done, std::uint64_t size);
  void CreateReport();
  void RunEnded();

  std::shared_ptr<void> owned_;  // seams the window owns (destroyed last)
  TStationSummarySeams seams_;
  TToolCaches caches_;
  TStationSummary summary_;
  TPerformanceReport report_;
  std::string qualityDirectory_;
  bool closePending_ = false;
  bool shown_ = false;
  bool busyCursor_ = false;

  // The upper half.
  QRadioButton* stationRadio_ = nullptr;
  QRadioButton* satIdRadio_ = nullptr;
  QRadioButton* customIdRadio_ = nullptr;
  QComboBox* stationCombo_ = nullptr;
  QLineEdit* customIdEdit_ = nullptr;
  QLineEdit* searchFileEdit_ = nullptr;
  QPushButton* browseButton_ = nullptr;
  QPushButton* resultsButton_ = nullptr;
  QPushButton* findNextButton_ = nullptr;
  QPlainTextEdit* msgMemo_ = nullptr;
  QLabel* satIdText_ = nullptr;
  QLabel* fieldTexts_[12] = {};
  QLabel* counterTexts_[4] = {};
  QProgressBar* scanProgress_ = nullptr;
  // The lower half.
  QRadioButton* reportRadios_[6] = {};
  QComboBox* channelCombo_ = nullptr;
  QLineEdit* customChannelEdit_ = nullptr;
  QLineEdit* customStationEdit_ = nullptr;
  QLineEdit* reportFileEdit_ = nullptr;
  QPushButton* reportBrowseButton_ = nullptr;
  QPushButton* getReportButton_ = nullptr;
  QLabel* reportNameLabel_ = nullptr;
  QProgressBar* reportProgress_ = nullptr;
  QTableView* reportGrid_ = nullptr;
  TTextTableModel* reportModel_ = nullptr;
  QStatusBar* statusBar_ = nullptr;
};

}  // namespace qv
