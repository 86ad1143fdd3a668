/*
 * Builds the "Station Summary" window as a view over two cores sharing one set of tool caches: the
 * station summary in the upper half and the performance report in the lower half. The constructor
 * hands this form to both cores as their view; the build methods create named widgets with status
 * hints and connect each control to a core call. After every choice and at each run's start and
 * end, ShowControls copies the cores' enabled flags and captions onto the widgets. The cores call
 * back through the private view methods for messages, counters, progress and busy state, and
 * RunEnded finishes a close that had to wait for a run to stop.
 */
#include "gui/station_summary_window.h"

#include <QtCore/QTimer>
#include <QtGui/QCloseEvent>
#include <QtGui/QStatusTipEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QTableView>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "core/main_controller.h"
#include "gui/text_table_model.h"
#include "tools/xlsx/xlsx_workbook.h"

namespace qv {
namespace {

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

// An object name and a label caption; the value label next to the caption gets the same name with
// "Value" appended.
struct TStaticText {
  const char* Name;
  const char* Caption;
};

// The record's fields, in the order of SummaryFieldTexts.
constexpr TStaticText kFieldTexts[12] = {
    {"MsgTimeStaticText", "Transmit Time: "},
    {"FailureCodeStaticText", "Failure Code:"},
    {"SignalStrengthStaticText", "Signal Strength:"},
    {"FreqOffsetStaticText", "Freq Offset:"},
    {"ModulationStaticText", "Modulation:"},
    {"DataQualityStaticText", "Data Quality:"},
    {"ChannelStaticText", "Channel:"},
    {"SpacecraftStaticText", "GOES Spacecraft:"},
    {"MessageLengthStaticText", "Message Length:"},
    {"ActualLengthStaticText", "Actual Length:"},
    {"ParityStaticText", "Parity:"},
    {"BufferEmptyStaticText", "Buffer Empty:"},
};

// Same order as the values array in ShowCounters: total, good, bad, EOTs.
constexpr TStaticText kCounterTexts[4] = {
    {"TotalMsgStaticText", "Total Messages:"},
    {"GoodMsgStaticText", "Good Messages:"},
    {"BadMsgStaticText", "Bad Messages:"},
    {"TotalEOTStaticText", "Total EOTs:"},
};

// One report radio: object name, caption, the choice sent to ChooseReport, and the status tip.
struct TReportRadio {
  const char* Name;
  const char* Caption;
  TReportChoice Choice;
  const char* Hint;
};

// Order matters: BuildReportHalf lays index i at row i % 2, column i / 2, and the custom edits'
// handlers test reportRadios_[2] and [3], so Custom Channel and Custom Station must stay at
// indices 2 and 3.
constexpr TReportRadio kReportRadios[6] = {
    {"ReportChannelRadioButton", "List Channels", TReportChoice::ListChannels,
     "Report the stations of the channel chosen in the list"},
    {"ReportStationRadioButton", "List Stations", TReportChoice::ListStations,
     "Report the station chosen in the list"},
    {"ReportCustomChannelRadioButton", "Custom Channel", TReportChoice::CustomChannel,
     "Report the stations of the channel typed in"},
    {"ReportCustomStationRadioButton", "Custom Station", TReportChoice::CustomStation,
     "Report the station typed in"},
    {"ReportAllChannelsRadioButton", "All Channels", TReportChoice::AllChannels,
     "Report every configured channel, one section per channel"},
    {"ReportAllStationsRadioButton", "All Stations", TReportChoice::AllStations,
     "Report every configured station"},
};

// The spreadsheet's column names: A .. Z, AA ...
std::string ColumnName(std::size_t column) {
  std::string name;
  // Bijective base 26: n counts from 1 and each step prepends the letter for (n - 1) % 26. Column
  // 27: n = 28 gives 'B', then n = 27 / 26 = 1 gives 'A', so "AB"; column 25 is "Z", column 26
  // "AA".
  for (std::size_t n = column + 1; n > 0; n = (n - 1) / 26) {
    name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
  }
  return name;
}

// Sets the object name and, when a hint is given, the status tip that event shows in the status
// bar; returns the same pointer so creation and naming fit in one expression.
template <typename T>
T* Named(T* widget, const char* name, const char* hint = nullptr) {
  widget->setObjectName(QLatin1String(name));
  if (hint != nullptr) widget->setStatusTip(QLatin1String(hint));
  return widget;
}

}  // namespace

// Members are built in declaration order: seams_, then caches_, then the two cores that hold
// caches_ by reference. owned_ is declared first, so it is destroyed last, after the cores that
// use the workbook store.
TStationStatsForm2::TStationStatsForm2(const TStationSummarySeams& seams, QWidget* parent)
    : QWidget(parent, Qt::Window),
      seams_(seams),
      caches_(seams.Server, seams.StationList),
      summary_(caches_, seams.Dialogs, seams.Clock, *this, seams.GMTOffset),
      report_(caches_, seams.Dialogs, seams.Pump, seams.Store, *this) {
  setObjectName(QStringLiteral("StationStatsForm2"));
  setWindowTitle(QLatin1String(kStationSummaryCaption));
  // The pump lets a long scan keep the window responsive between steps.
  summary_.SetPump(&seams_.Pump);
  // Progress steps of 256 KiB (262144 bytes); each report is mapped onto the scan bar by
  // ShowProgress.
  summary_.ProgressStep = 256 * 1024;
  summary_.Progress = [this](std::uint64_t done, std::uint64_t size) {
    ShowProgress(scanProgress_, done, size);
  };

  // The report half takes the spare height (stretch 1); the status bar sits at the bottom edge
  // with no bottom margin.
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(BuildSummaryHalf());
  layout->addWidget(BuildReportHalf(), 1);
  statusBar_ = Named(new QStatusBar(this), "StatusBar");
  statusBar_->setSizeGripEnabled(true);
  layout->addWidget(statusBar_);
  layout->setContentsMargins(6, 6, 6, 0);
  resize(760, 820);
  // Applies the cores' initial state before the window is first shown.
  ShowControls();
}

// The store is created here and passed by reference in the seams, then moved into owned_ so it
// lives exactly as long as the form; with WA_DeleteOnClose, closing the window deletes the form
// and the store with it.
TStationStatsForm2* TStationStatsForm2::Open(TMainController& controller, QWidget* parent) {
  auto store = std::make_shared<TXlsxWorkbookStore>();
  const TProcessSetup& setup = controller.Session().Setup();
  const TStationSummarySeams seams{controller.Connection().Server(),
                                   controller.Dialogs(),
                                   controller.Clock(),
                                   controller.Pump(),
                                   *store,
                                   setup.General.StationList,
                                   setup.General.GMTOffset,
                                   setup.Mux.RawFileDirectory,
                                   controller.Home()};
  auto* form = new TStationStatsForm2(seams, parent);
  form->owned_ = std::move(store);
  form->setAttribute(Qt::WA_DeleteOnClose);
  return form;
}

// Only the report's busy cursor is tracked in busyCursor_; the scan's cursor is paired by
// ScanRunning.
TStationStatsForm2::~TStationStatsForm2() {
  if (busyCursor_) QApplication::restoreOverrideCursor();
}

QWidget* TStationStatsForm2::BuildSummaryHalf() {
  // Grid rows: 0 source radios, 1 combo and custom ID, 2 file row, 3 ID with progress and Next, 4
  // message text, 5 to 10 the record fields, 11 and 12 the counters.
  auto* half = Named(new QGroupBox(QLatin1String(kStationSummaryCaption), this), "SummaryGroup");
  auto* grid = new QGridLayout(half);

  stationRadio_ = Named(new QRadioButton(QStringLiteral("List Stations"), half),
                        "StationRadioButton", "Choose the station from the configured stations");
  satIdRadio_ = Named(new QRadioButton(QStringLiteral("List Satellite IDs"), half),
                      "SatIDRadioButton", "Choose the platform from the configured Satellite IDs");
  customIdRadio_ = Named(new QRadioButton(QStringLiteral("Custom"), half), "CustomIDRadioButton",
                         "Type the 8-character Satellite ID to look for");
  auto* radios = new QHBoxLayout;
  radios->addWidget(stationRadio_);
  radios->addWidget(satIdRadio_);
  radios->addWidget(customIdRadio_);
  radios->addStretch();
  grid->addLayout(radios, 0, 0, 1, 4);

  stationCombo_ = Named(new QComboBox(half), "StationComboBox",
                        "The station or Satellite ID whose messages are looked for");
  customIdEdit_ = Named(new QLineEdit(half), "CustomIDEdit",
                        "The Satellite ID to look for: 8 characters, any case");
  customIdEdit_->setMaxLength(64);
  grid->addWidget(stationCombo_, 1, 0, 1, 2);
  grid->addWidget(customIdEdit_, 1, 2, 1, 2);

  auto* fileLabel = new QLabel(QStringLiteral("RAW File:"), half);
  searchFileEdit_ =
      Named(new QLineEdit(half), "SearchFileEdit", "The DCP text file whose messages are counted");
  fileLabel->setBuddy(searchFileEdit_);
  browseButton_ = Named(new QPushButton(QStringLiteral("Browse"), half), "BrowseButton",
                        "Choose the raw message file");
  resultsButton_ = Named(new QPushButton(QLatin1String(kGetResultsCaption), half), "ResultsButton",
                         "Count the messages of the chosen ID in the file and show the first; "
                         "while counting, stop");
  auto* fileRow = new QHBoxLayout;
  fileRow->addWidget(fileLabel);
  fileRow->addWidget(searchFileEdit_, 1);
  fileRow->addSpacing(10);
  fileRow->addWidget(browseButton_);
  fileRow->addWidget(resultsButton_);
  grid->addLayout(fileRow, 2, 0, 1, 4);

  satIdText_ = Named(new QLabel(QStringLiteral("00000000"), half), "SatIDStaticText");
  QFont bold = satIdText_->font();
  bold.setBold(true);
  satIdText_->setFont(bold);
  // Wide enough for nine wide letters, so the row does not reflow as the shown ID changes.
  satIdText_->setMinimumWidth(QFontMetrics(bold).horizontalAdvance(QStringLiteral("WWWWWWWWW")));
  findNextButton_ = Named(new QPushButton(QStringLiteral("Next Message"), half), "FindNextButton",
                          "Show the next message of the ID after the one shown");
  scanProgress_ = Named(new QProgressBar(half), "ScanProgressBar");
  // A range of 1000 gives tenths of a percent; ShowProgress scales to it.
  scanProgress_->setRange(0, 1000);
  scanProgress_->setValue(0);
  scanProgress_->setTextVisible(false);
  scanProgress_->setMaximumHeight(10);
  auto* idRow = new QHBoxLayout;
  idRow->addWidget(satIdText_);
  idRow->addWidget(scanProgress_, 1);
  idRow->addWidget(findNextButton_);
  grid->addLayout(idRow, 3, 0, 1, 4);

  msgMemo_ = Named(new QPlainTextEdit(half), "MsgMemo", "The message shown");
  msgMemo_->setReadOnly(true);
  msgMemo_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  msgMemo_->setMaximumHeight(70);
  grid->addWidget(msgMemo_, 4, 0, 1, 4);

  // The fields in two columns of caption and value.
  for (int i = 0; i < 12; ++i) {
    auto* caption =
        Named(new QLabel(QLatin1String(kFieldTexts[i].Caption), half), kFieldTexts[i].Name);
    // The temporary std::string lives to the end of the full expression, so its c_str stays valid
    // for the whole Named call, e.g. "ParityStaticTextValue".
    fieldTexts_[i] = Named(new QLabel(half), (std::string(kFieldTexts[i].Name) + "Value").c_str());
    fieldTexts_[i]->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Fields 0 to 5 fill columns 0 and 1, fields 6 to 11 columns 2 and 3; field 8 (Message Length)
    // lands at row 7, column 2.
    const int row = 5 + i % 6;
    const int column = (i / 6) * 2;
    grid->addWidget(caption, row, column);
    grid->addWidget(fieldTexts_[i], row, column + 1);
  }
  // Good messages navy, bad red; total and EOT counters keep the default colour.
  const char* colours[4] = {nullptr, "color: navy;", "color: red;", nullptr};
  for (int i = 0; i < 4; ++i) {
    auto* caption =
        Named(new QLabel(QLatin1String(kCounterTexts[i].Caption), half), kCounterTexts[i].Name);
    counterTexts_[i] = Named(new QLabel(QStringLiteral("0"), half),
                             (std::string(kCounterTexts[i].Name) + "Value").c_str());
    if (colours[i] != nullptr) {
      caption->setStyleSheet(QLatin1String(colours[i]));
      counterTexts_[i]->setStyleSheet(QLatin1String(colours[i]));
    }
    // Two by two from row 11: Bad (i = 2) lands at row 12, column 0.
    grid->addWidget(caption, 11 + i / 2, (i % 2) * 2);
    grid->addWidget(counterTexts_[i], 11 + i / 2, (i % 2) * 2 + 1);
  }
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);

  connect(stationRadio_, &QRadioButton::clicked, this,
          [this] { ChooseSource(TSummaryIdSource::Stations); });
  connect(satIdRadio_, &QRadioButton::clicked, this,
          [this] { ChooseSource(TSummaryIdSource::SatIDs); });
  connect(customIdRadio_, &QRadioButton::clicked, this,
          [this] { ChooseSource(TSummaryIdSource::Custom); });
  // activated fires only on a user choice, not on setCurrentIndex in ChooseSource. The list is
  // read as Satellite IDs when that radio is checked, otherwise as stations.
  connect(stationCombo_, &QComboBox::activated, this, [this](int index) {
    if (index < 0) return;
    const TSummaryIdSource source =
        satIdRadio_->isChecked() ? TSummaryIdSource::SatIDs : TSummaryIdSource::Stations;
    summary_.SelectEntry(source, stationCombo_->itemText(index).toStdString());
  });
  // editingFinished fires on Enter or on leaving the edit; the ID is passed on only while Custom
  // is the source.
  connect(customIdEdit_, &QLineEdit::editingFinished, this, [this] {
    if (customIdRadio_->isChecked()) summary_.LeaveCustomID(customIdEdit_->text().toStdString());
  });
  connect(browseButton_, &QPushButton::clicked, this, [this] {
    // A cancelled chooser leaves the file edit as it was.
    if (auto file = seams_.Dialogs.OpenFile(RawFileDialogOptions(seams_.RawFileDirectory))) {
      searchFileEdit_->setText(Q(*file));
    }
  });
  // The path is read from the edit at click time; the same button stops a running search, as its
  // hint says.
  connect(resultsButton_, &QPushButton::clicked, this,
          [this] { summary_.GetResults(searchFileEdit_->text().toStdString()); });
  connect(findNextButton_, &QPushButton::clicked, this,
          [this] { summary_.NextMessage(searchFileEdit_->text().toStdString()); });
  return half;
}

QWidget* TStationStatsForm2::BuildReportHalf() {
  auto* half = Named(new QGroupBox(QStringLiteral("Performance Report"), this), "ReportGroup");
  auto* grid = new QGridLayout(half);
  // Two rows of three: index i goes to row i % 2, column i / 2, so All Channels (4) is at row 0,
  // column 2. The choice is captured by value for each radio's handler.
  for (int i = 0; i < 6; ++i) {
    const TReportRadio& r = kReportRadios[i];
    reportRadios_[i] = Named(new QRadioButton(QLatin1String(r.Caption), half), r.Name, r.Hint);
    grid->addWidget(reportRadios_[i], i % 2, i / 2);
    const TReportChoice choice = r.Choice;
    connect(reportRadios_[i], &QRadioButton::clicked, this,
            [this, choice] { ChooseReport(choice); });
  }
  channelCombo_ = Named(new QComboBox(half), "ChannelComboBox",
                        "The channel or station whose quality lines are reported");
  customChannelEdit_ = Named(new QLineEdit(half), "ReportCustomChannelEdit",
                             "The channel to report, as the quality log writes it");
  customStationEdit_ =
      Named(new QLineEdit(half), "ReportCustomStationEdit", "The station to report");
  grid->addWidget(channelCombo_, 2, 0);
  grid->addWidget(customChannelEdit_, 2, 1);
  grid->addWidget(customStationEdit_, 2, 2);

  auto* fileLabel = new QLabel(QStringLiteral("Quality File:"), half);
  reportFileEdit_ = Named(new QLineEdit(half), "ReportSearchFileEdit",
                          "The quality log to summarise; the report goes next to it");
  fileLabel->setBuddy(reportFileEdit_);
  reportBrowseButton_ = Named(new QPushButton(QStringLiteral("Browse"), half), "ReportBrowseButton",
                              "Choose the quality log file");
  getReportButton_ =
      Named(new QPushButton(QLatin1String(kCreateReportCaption), half), "GetReportButton",
            "Summarise the quality log into the report workbook; while it "
            "runs, stop it");
  auto* fileRow = new QHBoxLayout;
  fileRow->addWidget(fileLabel);
  fileRow->addWidget(reportFileEdit_, 1);
  fileRow->addSpacing(10);
  fileRow->addWidget(reportBrowseButton_);
  fileRow->addWidget(getReportButton_);
  grid->addLayout(fileRow, 3, 0, 1, 3);

  reportNameLabel_ = Named(new QLabel(half), "ReportNameLabel");
  reportNameLabel_->setStyleSheet(QStringLiteral("color: navy;"));
  reportNameLabel_->setWordWrap(true);
  reportNameLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  grid->addWidget(reportNameLabel_, 4, 0, 1, 3);
  reportProgress_ = Named(new QProgressBar(half), "ReportProgressBar");
  reportProgress_->setRange(0, 1000);
  reportProgress_->setValue(0);
  reportProgress_->setTextVisible(false);
  reportProgress_->setMaximumHeight(10);
  grid->addWidget(reportProgress_, 5, 0, 1, 3);

  // The model is a child of the form, not of the table view.
  reportModel_ = new TTextTableModel(this);
  reportGrid_ = Named(new QTableView(half), "ReportGrid",
                      "The rows the last report appended to the workbook");
  reportGrid_->setModel(reportModel_);
  reportGrid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  reportGrid_->horizontalHeader()->setDefaultSectionSize(70);
  reportGrid_->verticalHeader()->setDefaultSectionSize(20);
  grid->addWidget(reportGrid_, 6, 0, 1, 3);
  grid->setRowStretch(6, 1);

  connect(channelCombo_, &QComboBox::activated, this, [this](int index) {
    if (index >= 0) report_.SelectEntry(channelCombo_->itemText(index).toStdString());
  });
  // Every keystroke goes to the core; editingFinished below also reports the final text, but only
  // while the matching custom radio (index 2 or 3) is checked.
  connect(customChannelEdit_, &QLineEdit::textChanged, this,
          [this](const QString& text) { report_.SetCustomChannelText(text.toStdString()); });
  connect(customStationEdit_, &QLineEdit::textChanged, this,
          [this](const QString& text) { report_.SetCustomStationText(text.toStdString()); });
  connect(customChannelEdit_, &QLineEdit::editingFinished, this, [this] {
    if (reportRadios_[2]->isChecked()) {
      report_.LeaveCustomChannel(customChannelEdit_->text().toStdString());
    }
  });
  connect(customStationEdit_, &QLineEdit::editingFinished, this, [this] {
    if (reportRadios_[3]->isChecked()) {
      report_.LeaveCustomStation(customStationEdit_->text().toStdString());
    }
  });
  connect(reportBrowseButton_, &QPushButton::clicked, this, [this] {
    // Starts in qualityDirectory_, which is worked out on first show.
    if (auto file = seams_.Dialogs.OpenFile(QualityFileDialogOptions(qualityDirectory_))) {
      reportFileEdit_->setText(Q(*file));
    }
  });
  connect(getReportButton_, &QPushButton::clicked, this, [this] { CreateReport(); });
  return half;
}

// The custom source keeps the combo's entries; the others refill it from the core's list and
// select the first entry, which does not emit activated, so no SelectEntry is sent from here.
void TStationStatsForm2::ChooseSource(TSummaryIdSource source) {
  const std::vector<std::string> list =
      summary_.ChooseSource(source, customIdEdit_->text().toStdString());
  if (source != TSummaryIdSource::Custom) {
    stationCombo_->clear();
    for (const std::string& entry : list) stationCombo_->addItem(Q(entry));
    if (!list.empty()) stationCombo_->setCurrentIndex(0);
  }
  ShowControls();
}

void TStationStatsForm2::ChooseReport(TReportChoice choice) {
  const std::vector<std::string> list = report_.Choose(choice);
  if (choice != TReportChoice::CustomChannel && choice != TReportChoice::CustomStation) {
    channelCombo_->clear();
    for (const std::string& entry : list) channelCombo_->addItem(Q(entry));
    if (!list.empty()) channelCombo_->setCurrentIndex(0);
  }
  ShowControls();
}

// The source radios, file edit and Browse share one flag, so they lock and unlock together.
void TStationStatsForm2::ShowControls() {
  const TSummaryControls s = summary_.Controls();
  stationCombo_->setEnabled(s.ComboEnabled);
  customIdEdit_->setEnabled(s.CustomEditEnabled);
  for (QWidget* w : {static_cast<QWidget*>(stationRadio_), static_cast<QWidget*>(satIdRadio_),
                     static_cast<QWidget*>(customIdRadio_), static_cast<QWidget*>(searchFileEdit_),
                     static_cast<QWidget*>(browseButton_)}) {
    w->setEnabled(s.SelectionEnabled);
  }
  findNextButton_->setEnabled(s.NextEnabled);
  resultsButton_->setText(Q(s.ResultsCaption));

  const TReportControls r = report_.Controls();
  channelCombo_->setEnabled(r.ComboEnabled);
  customChannelEdit_->setEnabled(r.CustomChannelEnabled);
  customStationEdit_->setEnabled(r.CustomStationEnabled);
  getReportButton_->setText(Q(r.ButtonCaption));
}

// A size of zero counts as complete, and the clamp holds done beyond size at full. Example: 128
// KiB of 512 KiB gives 0.25, bar value 250.
void TStationStatsForm2::ShowProgress(QProgressBar* bar, std::uint64_t done, std::uint64_t size) {
  const double part = size == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(size);
  bar->setValue(static_cast<int>(std::clamp(part, 0.0, 1.0) * 1000));
}

void TStationStatsForm2::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous shows, sent by the window system, are skipped, and shown_ limits the reset to the
  // first show in the window's life.
  if (shown_ || event->spontaneous()) return;
  shown_ = true;
  // Shown: the lists are asked for afresh, nothing is chosen.
  caches_.Clear();
  summary_.Reset();
  report_.Reset();
  // Worked out from the setup server, with the program directory as its fallback.
  qualityDirectory_ = ReportQualityDirectory(seams_.Server, seams_.ProgramDirectory);
  // An empty counters value shows zeros.
  ShowCounters({});
  ShowControls();
}

void TStationStatsForm2::closeEvent(QCloseEvent* event) {
  // Both cores are asked to stop and the close is ignored; RunEnded closes the window once neither
  // runs.
  if (summary_.Running() || report_.Running()) {
    // The running work stops at its next check; the window closes then.
    summary_.RequestStop();
    report_.RequestStop();
    closePending_ = true;
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

// A plain QWidget does not show status tips, so the form puts them in its own status bar and
// returns true to stop them going further up.
bool TStationStatsForm2::event(QEvent* event) {
  if (event->type() == QEvent::StatusTip) {
    statusBar_->showMessage(static_cast<QStatusTipEvent*>(event)->tip());
    return true;
  }
  return QWidget::event(event);
}

// The close runs from a zero timer, so it happens after the core call that ended the run has
// returned, not from inside its callback.
void TStationStatsForm2::RunEnded() {
  ShowControls();
  if (closePending_ && !summary_.Running() && !report_.Running()) {
    closePending_ = false;
    QTimer::singleShot(0, this, [this] { close(); });
  }
}

void TStationStatsForm2::ShowMessage(const TDcpMessage& message, std::string_view record) {
  // The record's bytes are shown as Latin-1 text.
  msgMemo_->setPlainText(QString::fromLatin1(record.data(), static_cast<qsizetype>(record.size())));
  const std::vector<std::string> texts = SummaryFieldTexts(message, record);
  // At most 12 texts are used; if the core gives fewer, the remaining labels keep their previous
  // text.
  for (std::size_t i = 0; i < texts.size() && i < 12; ++i) fieldTexts_[i]->setText(Q(texts[i]));
}

void TStationStatsForm2::ShowCounters(const TSummaryCounters& c) {
  // Same order as kCounterTexts.
  const std::uint32_t values[4] = {c.TotalMessages, c.GoodMessages, c.BadMessages, c.TotalEOTs};
  for (int i = 0; i < 4; ++i) counterTexts_[i]->setText(QString::number(values[i]));
}

void TStationStatsForm2::ShowSearchID(const std::string& id) {
  satIdText_->setText(Q(id));
}

// The busy cursor is pushed at the start and popped at the end, so every call with true needs a
// later call with false.
void TStationStatsForm2::ScanRunning(bool running) {
  if (running) {
    scanProgress_->setValue(0);
    QApplication::setOverrideCursor(Qt::BusyCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
  ShowControls();
  // Completes a close that was waiting for this scan to stop.
  if (!running) RunEnded();
}

// A click while a report runs only asks it to stop. Otherwise the report runs inside CreateReport
// and its rows are read afterwards; the grid gets as many lettered columns as the longest row, so
// rows of 3 and 5 cells give columns A to E.
void TStationStatsForm2::CreateReport() {
  if (report_.Running()) {
    report_.RequestStop();
    return;
  }
  reportProgress_->setValue(0);
  report_.CreateReport(reportFileEdit_->text().toStdString());
  std::vector<std::string> columns;
  std::size_t width = 0;
  for (const auto& row : report_.LastRunRows()) width = std::max(width, row.size());
  for (std::size_t i = 0; i < width; ++i) columns.push_back(ColumnName(i));
  reportModel_->SetContents(columns, report_.LastRunRows());
  // Completes a close that arrived while the report was running.
  RunEnded();
}

void TStationStatsForm2::ReportLabel(const std::string& text) {
  reportNameLabel_->setText(Q(text));
}

// The stop caption marks a run starting and pushes the busy cursor; any other caption pops it, but
// only if this form pushed it, so no unmatched restore reaches the application.
void TStationStatsForm2::ReportButton(const std::string& caption) {
  getReportButton_->setText(Q(caption));
  if (caption == kStopReportCaption) {
    QApplication::setOverrideCursor(Qt::BusyCursor);
    busyCursor_ = true;
  } else if (busyCursor_) {
    QApplication::restoreOverrideCursor();
    busyCursor_ = false;
  }
}

void TStationStatsForm2::ReportProgress(std::uint64_t done, std::uint64_t size) {
  ShowProgress(reportProgress_, done, size);
}

}  // namespace qv
