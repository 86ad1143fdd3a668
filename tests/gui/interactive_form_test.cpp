// "Interactive EUMETSAT Decoding" on the offscreen platform: what the
// window adds to its object (the lists and buttons it shows, the enabling,
// the red fields, the grid), a decode over the samples whose rows are what
// `qvtune decode` prints, a search through a large file that Stop and a
// close end at once, and the pause of automatic decoding while the tool is
// open from the main window.
#include "gui/interactive_form.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtGui/QFocusEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QTableView>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/event_pump.h"
#include "base/registry.h"
#include "base/timer.h"
#include "fakes/main_controller_fakes.h"
#include "fakes/recording_status_sink.h"
#include "fakes/sample_home.h"
#include "fakes/scripted_dialogs.h"
#include "fakes/working_directory.h"
#include "gui/decoded_data_form.h"
#include "gui/main_window.h"
#include "platform/directory_listing.h"
#include "setup/setup_store.h"
#include "window_rig.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

const std::string kFramed = QV_SOURCE_DIR "/samples/framed/202611010600.txt";

void ClickEntry(QListWidget* list, const QString& text) {
  const auto found = list->findItems(text, Qt::MatchExactly);
  ASSERT_EQ(found.size(), 1) << text.toStdString();
  list->scrollToItem(found[0]);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(found[0]).center());
}

void ChooseSensor(QWidget* form, const QString& sensor) {
  auto* box = Child<QComboBox>(form, "SensorsComboBox");
  const int index = box->findText(sensor);
  ASSERT_GE(index, 0) << sensor.toStdString();
  box->setCurrentIndex(index);
  Q_EMIT box->activated(index);
}

// What the Decoded Data view shows, as qvtune prints it: the caption, the
// header and the rows, four columns separated by tabs.
std::string ViewText(const TDecodedDataForm& view) {
  const TDecodedRowsModel& m = view.Model();
  std::string text = view.windowTitle().toStdString() + '\n';
  for (int c = 0; c < 4; ++c) {
    text += m.headerData(c, Qt::Horizontal).toString().toStdString() + (c < 3 ? "\t" : "\n");
  }
  for (int r = 0; r < m.rowCount(); ++r) {
    for (int c = 0; c < 4; ++c) {
      text += m.data(m.index(r, c)).toString().toStdString() + (c < 3 ? "\t" : "\n");
    }
  }
  return text;
}

// qvtune decode's rows (its first line, the message found, left out).
std::string Qvtune(const std::string& args) {
  const fs::path out = fs::temp_directory_path() / ("qv_tune_out_" + std::to_string(::getpid()));
  const std::string command = "'" QV_BINARY_DIR "/apps/qvtune/qvtune' decode '" + kFramed + "' " +
                              args + " --setup '" QV_SOURCE_DIR "/samples/setup.json' >'" +
                              out.string() + "' 2>/dev/null";
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
  std::ifstream in(out);
  std::string line, text;
  std::getline(in, line);
  while (std::getline(in, line)) text += line + '\n';
  fs::remove(out);
  return text;
}

struct TRights : IToolRights {
  bool Full = true;
  bool Write = true;
  bool HasDecoderFullRights() const override { return Full; }
  bool HasSetupWriteRights() const override { return Write; }
};

// The tool over the samples' store in this process.
class InteractiveFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(store_);
    ASSERT_EQ(FromVariant(*store_->GetGeneralSetup(), general_), rrOk);
  }
  void TearDown() override { form_.reset(); }
  void Make(bool paused = true) {
    form_ = std::make_unique<TInteractiveMDecoderForm>(TInteractiveFormSeams{
        *store_, general_, status_, pump_, rights_, dir_.string() + "/", &dialogs_});
    form_->Start(paused);
    form_->show();
  }
  // LAKE2's first message in the samples' framed file, named as an
  // operator in the station's folder names it.
  void FindLake2() {
    fs::create_directories(dir_ / "raw");
    fs::copy_file(kFramed, dir_ / "raw/202611010600.txt", fs::copy_options::overwrite_existing);
    inDir_.emplace(dir_);
    ClickEntry(Child<QListWidget>(form_.get(), "StationListBox"), QStringLiteral("LAKE2"));
    Type(form_.get(), "RawFileEdit", QStringLiteral("raw/202611010600.txt"));
    Click(form_.get(), "FindRawButton");
  }
  bool Enabled(const char* name) { return Child<QWidget>(form_.get(), name)->isEnabled(); }
  QStringList Entries(const char* list) {
    QStringList entries;
    auto* l = Child<QListWidget>(form_.get(), list);
    for (int i = 0; i < l->count(); ++i) entries << l->item(i)->text();
    return entries;
  }
  std::vector<std::string> Asked() const {
    std::vector<std::string> texts;
    for (const auto& a : dialogs_.Asked) texts.push_back(a.Text);
    return texts;
  }

  FakeClock clock_{{2026, 11, 3, 10, 0, 0, 0}};
  TSampleStore sample_{"qv_toolform_", clock_};
  const std::filesystem::path& dir_ = sample_.Dir;
  std::unique_ptr<TSetupStore>& store_ = sample_.Store;
  TGeneralSetup general_;
  TRecordingStatusSink status_;
  NullEventPump pump_;
  TRights rights_;
  TScriptedDialogs dialogs_;
  std::unique_ptr<TInteractiveMDecoderForm> form_;
  std::optional<TWorkingDirectory> inDir_;
};

TEST_F(InteractiveFormTest, OpensWithTheStationsAndTheDecodeButtonsOff) {
  for (const bool paused : {true, false}) {
    Make(paused);
    EXPECT_EQ(form_->windowTitle(), QStringLiteral("Interactive EUMETSAT Decoding"));
    EXPECT_EQ(Child<QLabel>(form_.get(), "PauseDecodeLabel")->text(),
              paused ? QStringLiteral("Auto Decoding has been paused....")
                     : QStringLiteral("Auto Decoding has NOT been paused...."));
  }
  EXPECT_FALSE(Enabled("AutoDecodeButton"));
  EXPECT_FALSE(Enabled("ManualDecodeButton"));
  EXPECT_FALSE(Enabled("SaveParametersButton"));
  EXPECT_EQ(Child<QPushButton>(form_.get(), "FindRawButton")->text(),
            QStringLiteral("Find Raw Message"));
  EXPECT_TRUE(Child<QRadioButton>(form_.get(), "DisplayStation1")->isChecked());
  EXPECT_EQ(Entries("StationListBox"), (QStringList{"CREEK3", "LAKE2", "OLD4", "RIVER1"}));
  Child<QRadioButton>(form_.get(), "DisplaySatID1")->click();
  EXPECT_FALSE(Child<QRadioButton>(form_.get(), "DisplayStation1")->isChecked());
  EXPECT_EQ(Entries("StationListBox"),
            (QStringList{"1A2B3C4D", "2B3C4D5E", "3C4D5E6F", "4D5E6F70"}));
  auto* types = Child<QComboBox>(form_.get(), "MessageTypeComboBox");
  QStringList items;
  for (int i = 0; i < types->count(); ++i) items << types->itemText(i);
  EXPECT_EQ(items, (QStringList{"Orvane Binary SelfTimed", "Orvane ASCII SelfTimed",
                                "Orvane Binary Random", "Other Binary SelfTimed",
                                "Other ASCII SelfTimed", "Other Binary Random"}));
  EXPECT_EQ(types->currentIndex(), 0);
  EXPECT_FALSE(Enabled("BitSizeEdit"));
  EXPECT_FALSE(Enabled("SkipBlankEdit"));
}

TEST_F(InteractiveFormTest, AStationEnablesManualDecodeAndAFoundMessageAutoDecode) {
  Make();
  QWidget* f = form_.get();
  ClickEntry(Child<QListWidget>(f, "StationListBox"), QStringLiteral("LAKE2"));
  EXPECT_TRUE(Enabled("ManualDecodeButton"));
  EXPECT_FALSE(Enabled("AutoDecodeButton"));
  auto* sensors = Child<QComboBox>(f, "SensorsComboBox");
  EXPECT_EQ(sensors->count(), 4);
  EXPECT_EQ(sensors->currentText(), QStringLiteral("Generic Values"));
  Type(f, "RawFileEdit", QString::fromStdString(kFramed));
  Click(f, "FindRawButton");
  EXPECT_TRUE(Asked().empty());
  EXPECT_TRUE(Enabled("AutoDecodeButton"));
  EXPECT_FALSE(Enabled("ManualDecodeButton"));
  EXPECT_EQ(Child<QPushButton>(f, "FindRawButton")->text(), QStringLiteral("Find Next Message"));
  // The message, one character per cell; CR and LF shown by name.
  auto* grid = Child<QTableView>(f, "RawDataStringGrid");
  const std::string& message = form_->Tool().RawMessage();
  ASSERT_FALSE(message.empty());
  EXPECT_EQ(grid->model()->columnCount(), form_->Tool().Grid().ColumnCount());
  EXPECT_EQ(grid->model()->index(0, 0).data().toString(), QStringLiteral("B"));
  EXPECT_EQ(grid->columnWidth(0), 13);
  EXPECT_EQ(grid->rowHeight(0), 22);
  // A click shows the two positions: column 5, Block ID "B1".
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                    grid->visualRect(grid->model()->index(0, 5)).center());
  EXPECT_EQ(Child<QLabel>(f, "AbsCurPosLabel")->text(), QStringLiteral("6"));
  EXPECT_EQ(Child<QLabel>(f, "LineCurPosLabel")->text(), QStringLiteral("4"));

  // The Other types enable the bit fields and take the generic entries away.
  auto* types = Child<QComboBox>(f, "MessageTypeComboBox");
  types->setCurrentIndex(3);
  Q_EMIT types->activated(3);
  EXPECT_TRUE(Enabled("BitSizeEdit"));
  EXPECT_TRUE(Enabled("SkipLFEdit"));
  EXPECT_TRUE(Enabled("ManualDecodeButton"));
  EXPECT_EQ(sensors->count(), 2);
  EXPECT_EQ(Child<QPushButton>(f, "FindRawButton")->text(), QStringLiteral("Find Raw Message"));

  // The option's text is green while it is checked.
  auto* baud = Child<QCheckBox>(f, "HDRMsgCheckBox");
  Click(f, "HDRMsgCheckBox");
  EXPECT_TRUE(form_->Tool().Baud300());
  EXPECT_EQ(baud->palette().color(QPalette::WindowText), QColor(0x00, 0x80, 0x00));
  Click(f, "HDRMsgCheckBox");
  EXPECT_EQ(baud->palette().color(QPalette::WindowText), QColor(Qt::black));
}

// FormResize: the "Select" group grows and shrinks with the window and the
// station list keeps a tenth of the group free.
TEST_F(InteractiveFormTest, TheStationListFollowsTheWindowsWidth) {
  Make();
  auto* select = Child<QGroupBox>(form_.get(), "SelectGroupBox");
  auto* list = Child<QListWidget>(form_.get(), "StationListBox");
  std::vector<int> groups;
  for (const int width : {760, 1200, 900, 760}) {
    form_->resize(width, 600);
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(list->width(), TInteractiveDecoding::StationListWidth(select->width())) << width;
    groups.push_back(select->width());
  }
  EXPECT_LT(groups[0], groups[2]);
  EXPECT_LT(groups[2], groups[1]);
  EXPECT_EQ(groups[3], groups[0]);  // back where it was
}

// Blanks around a typed or pasted name go when the field is left (Return)
// or entered; the search then finds the file.
TEST_F(InteractiveFormTest, TheRawFileNameLosesItsBlanksOnLeavingAndOnEnteringTheField) {
  Make();
  QWidget* f = form_.get();
  ClickEntry(Child<QListWidget>(f, "StationListBox"), QStringLiteral("LAKE2"));
  auto* edit = Child<QLineEdit>(f, "RawFileEdit");
  const QString name = QString::fromStdString(kFramed);
  Type(f, "RawFileEdit", QStringLiteral("  ") + name + QStringLiteral("  "));
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(edit->text(), name);
  edit->selectAll();
  edit->insert(QStringLiteral(" ") + name + QStringLiteral("\t"));  // a paste
  QFocusEvent in(QEvent::FocusIn);
  QApplication::sendEvent(edit, &in);
  EXPECT_EQ(edit->text(), name);
  EXPECT_EQ(form_->Tool().RawFile(), kFramed);
  Click(f, "FindRawButton");
  EXPECT_TRUE(Asked().empty());
  EXPECT_EQ(Child<QPushButton>(f, "FindRawButton")->text(), QStringLiteral("Find Next Message"));
}

TEST_F(InteractiveFormTest, AStationWithoutSatIDIsNotSelected) {
  general_.StationList += ",NOSAT";
  Make();
  auto* list = Child<QListWidget>(form_.get(), "StationListBox");
  ClickEntry(list, QStringLiteral("NOSAT"));
  EXPECT_EQ(Asked(), std::vector<std::string>{"No Satellite ID configured for NOSAT."});
  EXPECT_TRUE(list->selectedItems().isEmpty());
  Click(form_.get(), "FindRawButton");
  EXPECT_EQ(Asked().back(), "Please select/highlight a Station/Sat ID");
}

TEST_F(InteractiveFormTest, DecodedRowsAreWhatQvtunePrints) {
  Make();
  FindLake2();
  QWidget* f = form_.get();
  struct TCase {
    const char* entry;  // the sensor entry chosen
    bool automatic;
    const char* amount;  // typed into Amount before a manual decode ("": as loaded)
    const char* qvtune;
  };
  const TCase cases[] = {
      {"Generic Values", true, "", "--station LAKE2 --generic"},
      {"Battery Only", true, "", "--station LAKE2 --battery"},
      {"WL", false, "", "--station LAKE2 --sensor WL --scheme '{}'"},
      {"WL", false, "3", "--station LAKE2 --sensor WL --scheme '{\"AMOUNT\": 3}'"},
  };
  for (const TCase& c : cases) {
    ChooseSensor(f, QLatin1String(c.entry));
    if (*c.amount != '\0') Type(f, "AmountEdit", QLatin1String(c.amount));
    Click(f, c.automatic ? "AutoDecodeButton" : "ManualDecodeButton");
    ASSERT_NE(form_->DecodedView(), nullptr) << c.entry;
    EXPECT_TRUE(form_->DecodedView()->isVisible());
    EXPECT_EQ(ViewText(*form_->DecodedView()), Qvtune(c.qvtune)) << c.entry;
  }
  // A decode of a named sensor by a user with full rights offers the save.
  EXPECT_TRUE(Enabled("SaveParametersButton"));
  EXPECT_TRUE(Asked().empty());
  form_->resize(760, 600);
  Screenshot(form_.get(), "interactive-decoding.png");
  Screenshot(form_->DecodedView(), "decoded-data.png");
  // Closing the tool closes the view.
  form_->reject();
  EXPECT_FALSE(form_->DecodedView()->isVisible());
}

TEST_F(InteractiveFormTest, RedFieldsAndWhatTheyStop) {
  Make();
  FindLake2();
  QWidget* f = form_.get();
  ChooseSensor(f, QStringLiteral("WL"));
  // Bound #2 below Bound #1 marks both, and the decode still runs.
  Type(f, "Bound1Edit", "5");
  Type(f, "Bound2Edit", "2");
  Click(f, "ManualDecodeButton");
  EXPECT_TRUE(IsRed(Child<QWidget>(f, "Bound1Edit")));
  EXPECT_TRUE(IsRed(Child<QWidget>(f, "Bound2Edit")));
  EXPECT_TRUE(Asked().empty());
  ASSERT_NE(form_->DecodedView(), nullptr);
  // A field that is not a number stops it with Error 510.
  Type(f, "Bound2Edit", "6");
  Type(f, "AmountEdit", "four");
  Click(f, "ManualDecodeButton");
  EXPECT_TRUE(IsRed(Child<QWidget>(f, "AmountEdit")));
  EXPECT_FALSE(IsRed(Child<QWidget>(f, "Bound1Edit")));
  EXPECT_EQ(Asked(), std::vector<std::string>{"Error 510: Error(s) in decoding parameters"});
  // A save without the setup write rights is refused and writes nothing.
  rights_.Write = false;
  Type(f, "AmountEdit", "2");
  Click(f, "ManualDecodeButton");
  Click(f, "SaveParametersButton");
  EXPECT_EQ(Asked().back(), "Error 1: User does not have correct priviledges to perform action.");
  TSensorDecodeSetup stored;
  ASSERT_EQ(FromVariant(*store_->GetSensorDecodeSetup("GOESTIMED", "LAKE2", "WL"), stored), rrOk);
  EXPECT_EQ(stored.AMOUNT, 4);
  // With them, the fields as they stand are saved.
  rights_.Write = true;
  Click(f, "SaveParametersButton");
  ASSERT_EQ(FromVariant(*store_->GetSensorDecodeSetup("GOESTIMED", "LAKE2", "WL"), stored), rrOk);
  EXPECT_EQ(stored.AMOUNT, 2);
}

TEST_F(InteractiveFormTest, ALongSearchShowsProgressAndStopOrCloseEndItAtOnce) {
  // 1 GiB without a message (a sparse file: nothing is written to disk).
  const fs::path big = dir_ / "202611010600.RAW";
  { std::ofstream(big) << "x"; }
  fs::resize_file(big, std::uintmax_t{1} << 30);
  struct TCase {
    const char* how;
    bool close;
  };
  for (const TCase c : {TCase{"Stop", false}, TCase{"close", true}}) {
    Make();
    QWidget* f = form_.get();
    ClickEntry(Child<QListWidget>(f, "StationListBox"), QStringLiteral("LAKE2"));
    Type(f, "RawFileEdit", QString::fromStdString(big.string()));
    bool busyShown = false;
    QElapsedTimer sinceStop;
    QTimer::singleShot(300, [&] {
      auto* progress = Child<QProgressBar>(f, "SearchProgress");
      busyShown = progress->isVisible() && Child<QPushButton>(f, "StopButton")->isVisible() &&
                  !Enabled("FindRawButton") && !Enabled("StationListBox");
      sinceStop.start();
      if (c.close) {
        form_->close();
      } else {
        Click(f, "StopButton");
      }
    });
    Click(f, "FindRawButton");
    ASSERT_TRUE(sinceStop.isValid()) << c.how << ": the search ended before it could be stopped";
    // Measured in the benchmark; here only a bound that catches a search
    // that does not look at its Stop.
    EXPECT_LT(sinceStop.elapsed(), 2000) << c.how;
    EXPECT_TRUE(busyShown) << c.how;
    EXPECT_TRUE(Asked().empty()) << c.how;
    EXPECT_GT(form_->Tool().ResumeOffset(), 0u) << c.how;
    EXPECT_LT(form_->Tool().ResumeOffset(), std::uint64_t{1} << 30) << c.how;
    EXPECT_EQ(form_->isVisible(), !c.close) << c.how;
    EXPECT_FALSE(Child<QPushButton>(f, "StopButton")->isVisible());
    EXPECT_TRUE(Child<QWidget>(f, "FindRawButton")->isEnabled());
    EXPECT_EQ(Child<QPushButton>(f, "FindRawButton")->text(), QStringLiteral("Find Next Message"));
  }
}

// The tool opened from the main window pauses automatic decoding.
class InteractiveFromMainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("qv_toolwin_" + std::to_string(::getpid()));
    MakeSampleHome(home_, QV_SOURCE_DIR);
    std::string error;
    host_.store = TSetupStore::Open((home_ / "setup.json").string(), rig_.clock, error);
    ASSERT_TRUE(host_.store) << error;
  }
  void TearDown() override { fs::remove_all(home_); }

  fs::path home_;
  TStoreHost host_;
  TWindowRig rig_;
};

TEST_F(InteractiveFromMainWindow, AutomaticDecodingPausesWhileTheToolIsOpen) {
  rig_.Make(host_, home_.string() + "/");
  TMainController& controller = *rig_.controller;
  ASSERT_FALSE(controller.Driver().Paused());

  bool open = false;
  QString pauseLabel;
  bool pausedChecked = false;
  QTimer::singleShot(0, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* tool = dynamic_cast<TInteractiveMDecoderForm*>(w);
      if (tool == nullptr || !tool->isVisible()) continue;
      open = true;
      pauseLabel = Child<QLabel>(tool, "PauseDecodeLabel")->text();
      pausedChecked = rig_.window->Action("OptionsPauseDecoding1")->isChecked();
      EXPECT_TRUE(controller.Driver().Paused());
      EXPECT_FALSE(controller.Driver().AutoIntervalTimer().Enabled());
      tool->close();
    }
  });
  rig_.window->Action("ToolsDecoding1")->trigger();
  EXPECT_TRUE(open);
  EXPECT_EQ(pauseLabel, QStringLiteral("Auto Decoding has been paused...."));
  EXPECT_TRUE(pausedChecked);
  EXPECT_FALSE(controller.Driver().Paused());
  EXPECT_FALSE(rig_.window->Action("OptionsPauseDecoding1")->isChecked());
  EXPECT_TRUE(controller.Driver().SyncTimer().Enabled());
}

}  // namespace
}  // namespace qv
