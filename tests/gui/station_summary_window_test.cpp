// The "Station Summary" window (its upper half) on the offscreen platform:
// the choosers' enabling, a run over the DCP text fixture checked against
// qvreport's listing of the same file, and Stop and close during a long
// scan.
#include <QtCore/QTimer>
#include <QtGui/QStatusTipEvent>
#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QStatusBar>
#include <iostream>

#include "fakes/working_directory.h"
#include "tool_window_fixture.h"

namespace qv {
namespace {

const std::string kDcpFixture = QV_FIXTURES_DIR "/dcp/20261101.txt";

class StationSummaryWindowTest : public ToolWindowTest {
 protected:
  // A click on the button's caption (a wide radio button takes clicks only
  // there).
  void Click(const char* name) {
    QAbstractButton* button = Control<QAbstractButton>(name);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
  }
  bool Enabled(const char* name) { return Control<QWidget>(name)->isEnabled(); }
  QString Value(const char* name) {
    return Control<QLabel>((std::string(name) + "Value").c_str())->text();
  }
};

TEST_F(StationSummaryWindowTest, ChoosersFollowTheRadioButtons) {
  MakeForm();
  EXPECT_EQ(form_->windowTitle(), QStringLiteral("Station Summary"));
  EXPECT_EQ(Control<QLabel>("SatIDStaticText")->text(), QStringLiteral("00000000"));
  EXPECT_TRUE(Control<QLabel>("SatIDStaticText")->font().bold());
  EXPECT_EQ(Control<QPushButton>("ResultsButton")->text(), QStringLiteral("Get Results"));
  // Shown: no chooser and no Next Message yet.
  EXPECT_FALSE(Enabled("StationComboBox"));
  EXPECT_FALSE(Enabled("CustomIDEdit"));
  EXPECT_FALSE(Enabled("FindNextButton"));
  struct TCase {
    const char* radio;
    bool combo;
    bool custom;
    QStringList entries;
    std::string searchId;
  };
  const TCase cases[] = {
      // The first station, CREEK3, has no SatID: Error 429 and no ID.
      {"StationRadioButton", true, false, {"CREEK3", "LAKE2", "RIVER1"}, ""},
      {"SatIDRadioButton", true, false, {"1A2B3C4D", "2B3C4D5E"}, "1A2B3C4D"},
      {"CustomIDRadioButton", false, true, {"1A2B3C4D", "2B3C4D5E"}, ""},
  };
  for (const TCase& c : cases) {
    Click(c.radio);
    EXPECT_EQ(Enabled("StationComboBox"), c.combo) << c.radio;
    EXPECT_EQ(Enabled("CustomIDEdit"), c.custom) << c.radio;
    auto* combo = Control<QComboBox>("StationComboBox");
    QStringList entries;
    for (int i = 0; i < combo->count(); ++i) entries << combo->itemText(i);
    EXPECT_EQ(entries, c.entries) << c.radio;
    EXPECT_EQ(form_->Summary().SearchID(), c.searchId) << c.radio;
  }
  EXPECT_EQ(Texts(), std::vector<std::string>{"Error 429: No Satellite ID configured for CREEK3"});
  // A station picked in the list: its SatID.
  Click("StationRadioButton");
  auto* combo = Control<QComboBox>("StationComboBox");
  combo->setCurrentIndex(1);
  Q_EMIT combo->activated(1);
  EXPECT_EQ(form_->Summary().SearchID(), "2B3C4D5E");
  // Leaving the custom edit with 7 characters: Error 433, the ID stays.
  Click("CustomIDRadioButton");
  auto* edit = Control<QLineEdit>("CustomIDEdit");
  edit->setText(QStringLiteral("1A2B3C4"));
  Q_EMIT edit->editingFinished();
  EXPECT_EQ(Texts().back(), "Error 433: Satellite ID must be 8 characters in length");
  // Browse starts in the raw file directory and fills the file edit.
  dialogs_.ChosenFile = Path("raw/20261101.txt");
  Click("BrowseButton");
  ASSERT_EQ(dialogs_.FileOptions.size(), 1u);
  EXPECT_EQ(dialogs_.FileOptions[0].InitialDir, Path("raw/"));
  EXPECT_EQ(Control<QLineEdit>("SearchFileEdit")->text().toStdString(), Path("raw/20261101.txt"));
  // The hint of the control under the mouse goes to the status bar.
  QStatusTipEvent tip(Control<QWidget>("BrowseButton")->statusTip());
  QCoreApplication::sendEvent(Control<QWidget>("BrowseButton"), &tip);
  EXPECT_EQ(Control<QStatusBar>("StatusBar")->currentMessage(),
            QStringLiteral("Choose the raw message file"));
}

TEST_F(StationSummaryWindowTest, ResultsAndEveryNextMessageShowWhatQvreportLists) {
  // qvreport's listing: a header line, one line per message, the counters.
  const std::string listing =
      Qvreport({QStringLiteral("summary"), QString::fromStdString(kDcpFixture),
                QStringLiteral("--satid"), QStringLiteral("1a2b3c4d"), QStringLiteral("--list"),
                QStringLiteral("--home"), QString::fromStdString(Path(""))});
  QStringList lines = QString::fromStdString(listing).split(QLatin1Char('\n'));
  ASSERT_GE(lines.size(), 6);
  lines.removeFirst();  // the header
  QStringList rows;
  while (!lines.isEmpty() && lines.front().contains(QLatin1Char('\t'))) rows << lines.takeFirst();
  ASSERT_EQ(rows.size(), 3);

  MakeForm();
  Click("CustomIDRadioButton");
  auto* edit = Control<QLineEdit>("CustomIDEdit");
  edit->setText(QStringLiteral("1a2b3c4d"));
  Q_EMIT edit->editingFinished();
  // The file named as an operator in the station's folder names it.
  std::filesystem::create_directories(Path("raw"));
  Copy(kDcpFixture, "raw/20261101.txt");
  const TWorkingDirectory inDir(Path(""));
  Control<QLineEdit>("SearchFileEdit")->setText(QStringLiteral("raw/20261101.txt"));
  Click("ResultsButton");
  EXPECT_EQ(Control<QLabel>("SatIDStaticText")->text(), QStringLiteral("1A2B3C4D"));
  EXPECT_TRUE(Enabled("FindNextButton"));
  const char* fields[] = {
      "MsgTimeStaticText",      "FailureCodeStaticText", "SignalStrengthStaticText",
      "FreqOffsetStaticText",   "ModulationStaticText",  "DataQualityStaticText",
      "ChannelStaticText",      "SpacecraftStaticText",  "MessageLengthStaticText",
      "ActualLengthStaticText", "ParityStaticText",      "BufferEmptyStaticText"};
  auto shown = [&] {
    QStringList values;
    for (const char* f : fields) values << Value(f);
    return values.join(QLatin1Char('\t'));
  };
  // The counters as qvreport prints them.
  const QString counters = QStringLiteral(
                               "Total Messages: %1\nGood Messages: %2\nBad Messages: "
                               "%3\nTotal EOTs: %4")
                               .arg(Value("TotalMsgStaticText"), Value("GoodMsgStaticText"),
                                    Value("BadMsgStaticText"), Value("TotalEOTStaticText"));
  EXPECT_TRUE(lines.join(QLatin1Char('\n')).contains(counters)) << counters.toStdString();
  EXPECT_EQ(shown(), rows[0]);
  EXPECT_FALSE(Control<QPlainTextEdit>("MsgMemo")->toPlainText().isEmpty());
  for (int i = 1; i < rows.size(); ++i) {
    Click("FindNextButton");
    EXPECT_EQ(shown(), rows[i]) << i;
  }
  EXPECT_TRUE(dialogs_.Asked.empty()) << Texts().front();
  form_->resize(760, 640);
  Screenshot(*form_, "station-summary-window.png");
}

// A DCP text file of `count` records of one platform.
std::string BigDcpFile(int count) {
  const std::string data = "WL 1.254 1.251 1.249 1.247 Q 3.40 VB 13.1 ";
  const std::string length = "000" + std::to_string(data.size() + 4);
  const std::string record =
      "1A2B3C4D26305000500G44-1NN057E00" + length.substr(length.size() - 5) + data + "\r\n";
  std::string out;
  out.reserve(record.size() * static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) out += record;
  return out;
}

TEST_F(StationSummaryWindowTest, StopAndCloseEndALongScanAtOnce) {
  constexpr int kRecords = 200000;
  const std::string file = Write("big.txt", BigDcpFile(kRecords));
  MakeForm();
  form_->Summary().SetSearchID("1A2B3C4D");
  Control<QLineEdit>("SearchFileEdit")->setText(QString::fromStdString(file));
  auto* results = Control<QPushButton>("ResultsButton");
  // The stop click comes with the first events the scan lets run.
  QString captionWhileRunning;
  bool nextEnabledWhileRunning = true;
  QElapsedTimer sinceStop;
  QTimer::singleShot(0, form_.get(), [&] {
    captionWhileRunning = results->text();
    nextEnabledWhileRunning = Enabled("FindNextButton");
    sinceStop.start();
    QTest::mouseClick(results, Qt::LeftButton);
  });
  QTest::mouseClick(results, Qt::LeftButton);
  const qint64 stopMs = sinceStop.elapsed();
  EXPECT_EQ(captionWhileRunning, QStringLiteral("Stop Search"));
  EXPECT_FALSE(nextEnabledWhileRunning);
  EXPECT_EQ(results->text(), QStringLiteral("Get Results"));
  const std::uint32_t counted = form_->Summary().Counters().TotalMessages;
  EXPECT_GT(counted, 0u);
  EXPECT_LT(counted, static_cast<std::uint32_t>(kRecords));
  EXPECT_EQ(Value("TotalMsgStaticText").toUInt(), counted);
  EXPECT_TRUE(dialogs_.Asked.empty());
  EXPECT_LT(stopMs, 5000);  // a generous bound; the figure is in the log
  RecordProperty("stop_ms", static_cast<int>(stopMs));
  std::cout << "stop answered after " << stopMs << " ms\n";

  // A close during the scan stops it and then closes the window.
  QTimer::singleShot(0, form_.get(), [&] {
    sinceStop.start();
    EXPECT_FALSE(form_->close());
    EXPECT_TRUE(form_->ClosePending());
  });
  QTest::mouseClick(results, Qt::LeftButton);
  EXPECT_LT(form_->Summary().Counters().TotalMessages, static_cast<std::uint32_t>(kRecords));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !form_->isVisible(); }, 5000));
  std::cout << "closed after " << sinceStop.elapsed() << " ms\n";
}

}  // namespace
}  // namespace qv
