// The performance report (the lower half of "Station Summary") on the
// offscreen platform: the choosers' enabling, runs over the quality log
// fixture whose grid rows are what qvreport writes for the same choice,
// and Stop and close during a long report.
#include <QtCore/QDir>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <iostream>

#include "gui/text_table_model.h"
#include "tool_window_fixture.h"

namespace qv {
namespace {

const std::string kQualityFixture = QV_FIXTURES_DIR "/quality/QL261101.Log";

// Saves the working directory in SetUp and restores it in TearDown before the base teardown,
// because the grid test switches it to the test's directory so that the bare file name
// "QL261101.Log" resolves.
class PerformanceReportWindowTest : public ToolWindowTest {
 protected:
  void SetUp() override {
    ToolWindowTest::SetUp();
    oldDir_ = QDir::currentPath();
  }
  void TearDown() override {
    QDir::setCurrent(oldDir_);
    ToolWindowTest::TearDown();
  }
  // A click on the button's caption (a wide radio button takes clicks only
  // there).
  void Click(const char* name) {
    QAbstractButton* button = Control<QAbstractButton>(name);
    // The click lands 8 pixels from the left edge at half height, on the caption. A plain
    // QTest::mouseClick aims at the centre, which on a wide radio button can miss the caption.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
  }
  bool Enabled(const char* name) { return Control<QWidget>(name)->isEnabled(); }
  // The grid's rows as CSV lines.
  std::string GridCsv() const {
    // Reads each cell through Text and joins the cells with commas, one line per row, each ending
    // in a newline. Trailing empty cells are dropped first, so a row "a","b","" gives "a,b" rather
    // than "a,b,".
    const TTextTableModel& model = form_->ReportRows();
    std::string out;
    for (int row = 0; row < model.rowCount(); ++row) {
      QStringList cells;
      for (int column = 0; column < model.columnCount(); ++column) {
        cells << model.Text(row, column);
      }
      while (!cells.isEmpty() && cells.back().isEmpty()) cells.removeLast();
      out += cells.join(QLatin1Char(',')).toStdString() + '\n';
    }
    return out;
  }
  QString Label() { return Control<QLabel>("ReportNameLabel")->text(); }
  QString Caption() { return Control<QPushButton>("GetReportButton")->text(); }

  QString oldDir_;
};

TEST_F(PerformanceReportWindowTest, ChoosersFollowTheRadioButtons) {
  MakeForm();
  EXPECT_EQ(Caption(), QStringLiteral("Create Report"));
  for (const char* name :
       {"ChannelComboBox", "ReportCustomChannelEdit", "ReportCustomStationEdit"}) {
    EXPECT_FALSE(Enabled(name)) << name;
  }
  struct TCase {
    const char* radio;
    bool combo, channel, station;
    QStringList entries;
  };
  const QStringList channels = {"57", "101"};
  const QStringList stations = {"CREEK3", "LAKE2", "RIVER1"};
  // The cases run in order on one form, so each click starts from the state the previous one left.
  // The combo's expected entries are the stations for both custom rows, where the combo itself is
  // disabled.
  const TCase cases[] = {
      {"ReportChannelRadioButton", true, false, false, channels},
      {"ReportStationRadioButton", true, false, false, stations},
      {"ReportCustomChannelRadioButton", false, true, false, stations},
      {"ReportCustomStationRadioButton", false, false, true, stations},
      {"ReportAllChannelsRadioButton", true, false, false, channels},
      {"ReportAllStationsRadioButton", true, false, false, stations},
  };
  for (const TCase& c : cases) {
    Click(c.radio);
    EXPECT_EQ(Enabled("ChannelComboBox"), c.combo) << c.radio;
    EXPECT_EQ(Enabled("ReportCustomChannelEdit"), c.channel) << c.radio;
    EXPECT_EQ(Enabled("ReportCustomStationEdit"), c.station) << c.radio;
    auto* combo = Control<QComboBox>("ChannelComboBox");
    QStringList entries;
    for (int i = 0; i < combo->count(); ++i) entries << combo->itemText(i);
    EXPECT_EQ(entries, c.entries) << c.radio;
  }
  // The custom edits' checks when they are left.
  Click("ReportCustomChannelRadioButton");
  auto* channel = Control<QLineEdit>("ReportCustomChannelEdit");
  // "000" is entered in the channel edit and the station edit is left empty. Emitting
  // editingFinished stands in for leaving each edit, so the two errors are expected in the order
  // the edits were left.
  channel->setText(QStringLiteral("000"));
  Q_EMIT channel->editingFinished();
  Click("ReportCustomStationRadioButton");
  Q_EMIT Control<QLineEdit>("ReportCustomStationEdit")->editingFinished();
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Error 435: Invalid channel number",
                                               "Error 436: Invalid station"}));
  // Browse starts in the setup's quality directory.
  dialogs_.ChosenFile = Path("QL261101.Log");
  Click("ReportBrowseButton");
  ASSERT_EQ(dialogs_.FileOptions.size(), 1u);
  EXPECT_EQ(dialogs_.FileOptions[0].InitialDir, Path(""));
  EXPECT_EQ(dialogs_.FileOptions[0].Filter,
            "Log Files (*.Log)|*.Log|Text Files (*.Txt)|*.Txt|All Files (*.*)|*.*");
  EXPECT_EQ(Control<QLineEdit>("ReportSearchFileEdit")->text().toStdString(), Path("QL261101.Log"));
}

TEST_F(PerformanceReportWindowTest, GridShowsWhatQvreportWritesForTheSameChoice) {
  Copy(kQualityFixture, "QL261101.Log");
  const std::string setup = QV_SOURCE_DIR "/samples/setup.json";
  struct TCase {
    const char* radio;
    const char* option;
  };
  const TCase cases[] = {
      {"ReportAllChannelsRadioButton", "--all-channels"},
      {"ReportAllStationsRadioButton", "--all-stations"},
  };
  MakeForm();
  // Makes "QL261101.Log" a relative name that the form resolves in the same directory where
  // qvreport is run below.
  QDir::setCurrent(QString::fromStdString(Path("")));
  Control<QLineEdit>("ReportSearchFileEdit")->setText(QStringLiteral("QL261101.Log"));
  bool first = true;
  for (const TCase& c : cases) {
    // The expected rows come from qvreport run on the same file with the same option, the samples'
    // setup and CSV output. The grid must match it byte for byte, line endings included.
    const std::string expected = Qvreport(
        {QStringLiteral("performance"), QStringLiteral("QL261101.Log"), QLatin1String(c.option),
         QStringLiteral("--setup"), QString::fromStdString(setup), QStringLiteral("--csv")},
        Path(""));
    ASSERT_FALSE(expected.empty());
    // Cleared on each pass so that Texts() shows only the questions asked during this run.
    dialogs_.Asked.clear();
    Click(c.radio);
    Click("GetReportButton");
    EXPECT_EQ(GridCsv(), expected) << c.option;
    EXPECT_EQ(Label(), QStringLiteral("Performance Report File:   QL261101.xlsx finished."));
    EXPECT_EQ(Caption(), QStringLiteral("Get Report"));
    // The second run appends to the workbook, after asking.
    EXPECT_EQ(Texts(), first ? std::vector<std::string>{}
                             : std::vector<std::string>{
                                   "QL261101.xlsx exists. New report will be appended. Continue?"});
    // The first run creates QL261101.xlsx without asking; the second finds it and must ask before
    // appending.
    first = false;
  }
  EXPECT_TRUE(std::filesystem::exists(Path("QL261101.xlsx")));
  form_->resize(760, 820);
  Screenshot(*form_, "performance-report-window.png");
  // Declining the append leaves the grid and the workbook as they were.
  const auto size = std::filesystem::file_size(Path("QL261101.xlsx"));
  const std::string grid = GridCsv();
  dialogs_.Answer = TDialogAnswer::Cancel;
  Click("GetReportButton");
  EXPECT_EQ(GridCsv(), grid);
  EXPECT_EQ(std::filesystem::file_size(Path("QL261101.xlsx")), size);
}

// A quality log of `count` lines of two stations on channel 57.
std::string BigQualityLog(int count) {
  // Even i gives LAKE2 and odd i gives RIVER1, so the stations alternate line by line. Each line
  // is one stamp and QUALITY, then nine station-prefixed items, then the parity item ending in
  // CRLF.
  std::string out;
  for (int i = 0; i < count; ++i) {
    const char* station = i % 2 ? "RIVER1" : "LAKE2";
    out += "11/01/2026 00:05:00,QUALITY,";
    for (const char* item : {"$CHANNEL,57", "$SATID,1A2B3C4D", "$FAILURE_CODE,G",
                             "$SIGNAL_STRENGTH,44.5", "$FREQUENCY_ERROR,-50", "$MODULATION,60",
                             "$DATA_QUALITY,N", "$ORIGINAL_LENGTH,120", "$ACTUAL_LENGTH,118"}) {
      out += std::string(station) + "." + item + ",";
    }
    out += std::string(station) + ".$PARITY,0\r\n";
  }
  return out;
}

TEST_F(PerformanceReportWindowTest, StopAndCloseEndALongReportAtOnce) {
  const std::string log = Write("QL261102.Log", BigQualityLog(60000));
  MakeForm();
  Click("ReportAllStationsRadioButton");
  Control<QLineEdit>("ReportSearchFileEdit")->setText(QString::fromStdString(log));
  auto* button = Control<QPushButton>("GetReportButton");
  auto* progress = Control<QProgressBar>("ReportProgressBar");
  QString captionWhileRunning;
  QElapsedTimer sinceStop;
  // The stop click comes once the first megabyte was read.
  QTimer poll;
  // A zero interval fires whenever the event loop runs, which here means inside the report's own
  // event processing. It does nothing until the progress bar leaves 0, then stops itself, records
  // the button's caption and clicks the button again.
  poll.setInterval(0);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (progress->value() == 0) return;
    poll.stop();
    captionWhileRunning = button->text();
    sinceStop.start();
    QTest::mouseClick(button, Qt::LeftButton);
  });
  poll.start();
  // This click starts the report. The checks right after it expect the poll to have fired, the
  // stop to be done and the caption back to "Get Report" by the time the click returns.
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_FALSE(poll.isActive());
  EXPECT_GT(progress->value(), 0);
  EXPECT_LT(progress->value(), 1000);
  const qint64 stopMs = sinceStop.elapsed();
  EXPECT_EQ(captionWhileRunning, QStringLiteral("Stop Report"));
  EXPECT_EQ(Caption(), QStringLiteral("Get Report"));
  EXPECT_TRUE(Label().endsWith(QStringLiteral(" stopped."))) << Label().toStdString();
  // Stopped while reading: nothing written.
  EXPECT_FALSE(std::filesystem::exists(Path("QL261102.xlsx")));
  EXPECT_EQ(form_->ReportRows().rowCount(), 0);
  EXPECT_LT(stopMs, 5000);  // a generous bound; the figure is in the log
  std::cout << "stop answered after " << stopMs << " ms\n";

  // Queued before the second click so that it runs while that report is going. close is expected
  // to be refused at that moment, yet the form must turn invisible within 5000 ms, and no workbook
  // is written.
  QTimer::singleShot(0, form_.get(), [&] {
    sinceStop.start();
    EXPECT_FALSE(form_->close());
  });
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_FALSE(std::filesystem::exists(Path("QL261102.xlsx")));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !form_->isVisible(); }, 5000));
  std::cout << "closed after " << sinceStop.elapsed() << " ms\n";
}

}  // namespace
}  // namespace qv
