// "Edit QV Decode Setup Parameters" on the offscreen platform: what the
// window adds to its object (the controls it fills, the switches' enabling,
// the red marks, OK's enabling and the dialog staying open), and the whole
// road of an edit: the main window's command, the dialog, OK, the records
// and channels on a real rovaved and the announce to the other programs.
#include "gui/decoder_parms_form.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QtCore/QTimer>
#include <QtGui/QStatusTipEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStatusBar>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/event_pump.h"
#include "base/registry.h"
#include "base/text_utils.h"
#include "base/timer.h"
#include "fakes/main_controller_fakes.h"
#include "fakes/scripted_dialogs.h"
#include "gui/main_window.h"
#include "integration/rovaved_fixture.h"
#include "platform/directory_listing.h"
#include "platform/setup_host.h"
#include "setup/setup_store.h"
#include "window_rig.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Reads the channel list's lines in display order, so the tests compare order as well as content.
QStringList Lines(QWidget* form) {
  QStringList lines;
  auto* list = Child<QListWidget>(form, "ChannelListBox");
  for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
  return lines;
}

// The dialog over the samples' store in this process.
class DecoderParmsFormTest : public ::testing::Test {
 protected:
  // Loads the decoder and general records the store held at start; if the store failed to open,
  // the fatal assert stops the test before anything dereferences it.
  void SetUp() override {
    ASSERT_TRUE(store_);
    ASSERT_EQ(FromVariant(*store_->GetDecoderSetup(), decoder_), rrOk);
    ASSERT_EQ(FromVariant(*store_->GetGeneralSetup(), general_), rrOk);
  }
  // Destroys the dialog while the store, clock and scripted dialogs it was given still exist.
  void TearDown() override { form_.reset(); }
  // Calling Make again replaces the previous form, which lets one test try both rights. The form
  // gets dialogs_, so its warnings land in dialogs_.Asked instead of waiting on a real box.
  void Make(bool fullRights = true) {
    form_ = std::make_unique<TDecoderParmsForm>(*store_, clock_, nullptr, &dialogs_);
    form_->Load(decoder_, general_, true, fullRights);
    form_->show();
  }
  QString Text(const char* edit) { return Child<QLineEdit>(form_.get(), edit)->text(); }
  bool Enabled(const char* name) { return Child<QWidget>(form_.get(), name)->isEnabled(); }
  bool Checked(const char* name) { return Child<QCheckBox>(form_.get(), name)->isChecked(); }

  FakeClock clock_{{2026, 11, 3, 10, 0, 0, 0}};
  // Declared after clock_, which it takes; dir_ and store_ below are references into it, so they
  // must follow it.
  TSampleStore sample_{"qv_parmsform_", clock_};
  const std::filesystem::path& dir_ = sample_.Dir;
  std::unique_ptr<TSetupStore>& store_ = sample_.Store;
  TDecoderSetup decoder_;
  TGeneralSetup general_;
  TScriptedDialogs dialogs_;
  std::unique_ptr<TDecoderParmsForm> form_;
};

TEST_F(DecoderParmsFormTest, ShowsTheRecordsAndTheServersChannels) {
  Make();
  EXPECT_EQ(form_->windowTitle(), QStringLiteral("Edit QV Decode Setup Parameters"));
  // The store gives its relative folders from its own folder.
  const QString home = QString::fromStdString(dir_.string());
  EXPECT_EQ(Text("AutoPathEdit"), home + QStringLiteral("/raw/"));
  EXPECT_EQ(Text("AutoFileEdit"), QStringLiteral("*.RAW"));
  EXPECT_EQ(Text("BaseTimeValidEdit"), QStringLiteral("00:00:00"));
  EXPECT_EQ(Text("AutoIntervalValidEdit"), QStringLiteral("01:00:00"));
  EXPECT_EQ(Text("TablePathEdit"), home + QStringLiteral("/tables/"));
  EXPECT_EQ(Text("QualityPathEdit"), home + QStringLiteral("/log/"));
  EXPECT_EQ(Text("edtQualityFile"), QStringLiteral("QLyymmdd.LOG"));
  EXPECT_TRUE(Child<QLineEdit>(form_.get(), "edtQualityFile")->isReadOnly());
  EXPECT_EQ(Child<QLabel>(form_.get(), "lblQualityInfo")->text(),
            QStringLiteral("Data will be stored in ASCII files named QLyymmdd.LOG"));
  EXPECT_EQ(Child<QLabel>(form_.get(), "lblQualityInfo2")->text(),
            QStringLiteral("Data will be stored in ASCII files for Logger, XML storage."));
  EXPECT_TRUE(Checked("StoreQualityCheckBox"));
  EXPECT_TRUE(Checked("chkDecodeSaveItems"));
  // The sample setup holds two channels, 57 and 101, listed in that order.
  EXPECT_EQ(Lines(form_.get()),
            (QStringList{QString::fromStdString(ChannelLine("57", "GOESTimed")),
                         QString::fromStdString(ChannelLine("101", "GOESRandom"))}));
  auto* topics = Child<QComboBox>(form_.get(), "TopicComboBox");
  QStringList items;
  for (int i = 0; i < topics->count(); ++i) items << topics->itemText(i);
  // Later tests pick formats by index: 2 is ARGOS and 4 is INTLRandom.
  EXPECT_EQ(items, (QStringList{"GOESTimed", "GOESRandom", "ARGOS", "INTLTimed", "INTLRandom"}));
  for (const char* caption :
       {"Auto Decode Path:", "Auto Decode File:", "Decode BaseTime:", "Decode Interval:",
        "GMT/UTC (Hours):", "Table Path:", "Run Parameters:", "Clients:", "Quality File Path:",
        "Quality File:"}) {
    bool found = false;
    for (QLabel* label : form_->findChildren<QLabel*>()) {
      // A caption counts only when some label's text equals it exactly, so a missing colon fails
      // it.
      found = found || label->text() == QLatin1String(caption);
    }
    EXPECT_TRUE(found) << caption;
  }

  // Screenshots are taken only when the variable is set; the typed paths then replace the test
  // folder in the picture.
  if (std::getenv("QV_SCREENSHOT_DIR") != nullptr) {
    // The folders of an installation rather than the test's.
    Type(form_.get(), "AutoPathEdit", "/srv/qv/raw/");
    Type(form_.get(), "TablePathEdit", "/srv/qv/tables/");
    Type(form_.get(), "QualityPathEdit", "/srv/qv/log/");
    Type(form_.get(), "ClientsEdit", "logger");
    Screenshot(form_.get(), "decoder-parameters.png");
  }

  // A hovered control's long hint shows in the status bar.
  QStatusTipEvent tip(QStringLiteral("the long part"));
  QApplication::sendEvent(form_.get(), &tip);
  EXPECT_EQ(form_->findChild<QStatusBar*>()->currentMessage(), QStringLiteral("the long part"));
}

TEST_F(DecoderParmsFormTest, OkNeedsFullRights) {
  // Make builds a fresh form on each pass; OK follows the rights flag, while Cancel stays usable
  // either way.
  for (const bool full : {true, false}) {
    Make(full);
    EXPECT_EQ(Enabled("OKBitBtn"), full) << full;
    EXPECT_TRUE(Enabled("CancelBitBtn"));
  }
}

TEST_F(DecoderParmsFormTest, TheTimeSwitchesEnableEachOtherAndTheOffset) {
  Make();
  struct TStep {
    const char* click;
    bool local, custom, customEnabled, offsetEnabled;
  };
  // Traced: checking custom enables the offset; checking local unchecks and disables custom and
  // disables the offset; unchecking local re-enables custom but leaves it unchecked; only a
  // checked custom switch enables the offset.
  const TStep steps[] = {
      {"chkCustomGMT", false, true, true, true},    {"chkGMTToLocal", true, false, false, false},
      {"chkGMTToLocal", false, false, true, false}, {"chkCustomGMT", false, true, true, true},
      {"chkCustomGMT", false, false, true, false},
  };
  // The offset starts disabled because the sample's custom switch is off.
  EXPECT_FALSE(Enabled("GMTOffsetEdit"));
  for (const TStep& s : steps) {
    Click(form_.get(), s.click);
    EXPECT_EQ(Checked("chkGMTToLocal"), s.local) << s.click;
    EXPECT_EQ(Checked("chkCustomGMT"), s.custom) << s.click;
    EXPECT_EQ(Enabled("chkCustomGMT"), s.customEnabled) << s.click;
    EXPECT_EQ(Enabled("GMTOffsetEdit"), s.offsetEnabled) << s.click;
  }
}

TEST_F(DecoderParmsFormTest, ChannelEditsAndTheRedDuplicate) {
  Make();
  QWidget* f = form_.get();
  auto* edit = Child<QLineEdit>(f, "ChannelEdit");
  auto* topics = Child<QComboBox>(f, "TopicComboBox");
  // 7 becomes 007 and is added with the chosen format.
  Type(f, "ChannelEdit", "7");
  topics->setCurrentIndex(2);
  Click(f, "AddButton");
  // The number is padded to three digits in the edit itself, before the line is added.
  EXPECT_EQ(edit->text(), QStringLiteral("007"));
  EXPECT_EQ(Lines(f).back(), QString::fromStdString(ChannelLine("007", "ARGOS")));
  EXPECT_FALSE(IsRed(edit));
  // Adding it again: the warning, nothing added, the edit red.
  Click(f, "AddButton");
  // Only the duplicate warning appears; the first add raised none.
  ASSERT_EQ(dialogs_.Asked.size(), 1u);
  EXPECT_EQ(dialogs_.Asked[0].Text, "Duplicate channel number. Click update to change settings");
  EXPECT_EQ(dialogs_.Asked[0].Kind, TDialogKind::Warning);
  // Still three lines: the two sample channels plus 007.
  EXPECT_EQ(Lines(f).size(), 3);
  EXPECT_TRUE(IsRed(edit));
  // Clicking a line puts it into the edits; Update replaces it in place and
  // gives the edit its normal colour again.
  auto* list = Child<QListWidget>(f, "ChannelListBox");
  // Item 1 is 101, since 007 was appended after 57 and 101.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualItemRect(list->item(1)).center());
  EXPECT_EQ(edit->text(), QStringLiteral("101"));
  EXPECT_EQ(topics->currentText(), QStringLiteral("GOESRandom"));
  topics->setCurrentIndex(4);
  Click(f, "UpdateButton");
  EXPECT_FALSE(IsRed(edit));
  // Update rewrites the line at index 1 instead of appending a new one.
  EXPECT_EQ(Lines(f)[1], QString::fromStdString(ChannelLine("101", "INTLRandom")));
  // Delete removes the selected line.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualItemRect(list->item(0)).center());
  Click(f, "DeleteButton");
  EXPECT_EQ(Lines(f), (QStringList{QString::fromStdString(ChannelLine("101", "INTLRandom")),
                                   QString::fromStdString(ChannelLine("007", "ARGOS"))}));
}

TEST_F(DecoderParmsFormTest, ARefusedValueKeepsTheDialogOpenAndMarksTheOffset) {
  // The raw folder is created before the form is made, so the path typed into AutoPathEdit names
  // an existing folder.
  fs::create_directories(dir_ / "raw");
  Make();
  QWidget* f = form_.get();
  Type(f, "AutoPathEdit", QString::fromStdString((dir_ / "raw").string()));
  Type(f, "TablePathEdit", "");
  Type(f, "QualityPathEdit", "");
  Click(f, "chkCustomGMT");
  Type(f, "GMTOffsetEdit", "two");
  Click(f, "OKBitBtn");
  ASSERT_FALSE(dialogs_.Asked.empty());
  // The last message is checked, whatever came before it.
  EXPECT_EQ(dialogs_.Asked.back().Text, "Error 512: Invalid GMT Offset value");
  EXPECT_TRUE(IsRed(Child<QWidget>(f, "GMTOffsetEdit")));
  EXPECT_TRUE(form_->isVisible());
  EXPECT_NE(form_->result(), QDialog::Accepted);
  // The server still holds what it held.
  TGeneralSetup general;
  ASSERT_EQ(FromVariant(*store_->GetGeneralSetup(), general), rrOk);
  EXPECT_FALSE(general.CustomGMTOffset);
  EXPECT_EQ(general.TablePath, (dir_ / "tables/").string());

  // A zero interval is refused the same way.
  dialogs_.Asked.clear();
  // A valid offset this time, so the interval is the value refused; 000000 is zero hours, minutes
  // and seconds.
  Type(f, "GMTOffsetEdit", "-3");
  Type(f, "AutoIntervalValidEdit", "000000");
  Click(f, "OKBitBtn");
  // Exactly one message, since the offset now passes.
  ASSERT_EQ(dialogs_.Asked.size(), 1u);
  EXPECT_EQ(dialogs_.Asked[0].Text, "Invalid Auto Interval value");
  EXPECT_TRUE(form_->isVisible());
}

// The main window's command on a real setup server.
class DecoderParmsOnRovaved : public testing_rovaved::Rovaved {
 protected:
  // The rig was made on the host, so it goes first, and both go before the base class's own
  // teardown.
  void TearDown() override {
    rig_.reset();
    host_.reset();
    testing_rovaved::Rovaved::TearDown();
  }

  std::unique_ptr<TWindowRig> rig_ = std::make_unique<TWindowRig>();
  std::unique_ptr<TSetupServerHost> host_;
};

TEST_F(DecoderParmsOnRovaved, OkWritesWhatTheDialogShowsAndAnnouncesIt) {
  using testing_rovaved::PumpUntil;
  Start();
  for (const char* sub : {"raw", "tables", "log"}) fs::create_directories(dir_ / sub);
  host_ = std::make_unique<TSetupServerHost>(runtime_, std::vector<std::string>{},
                                             (dir_ / "setup.json").string());
  rig_->Make(*host_, dir_.string() + "/");
  TMainController& controller = *rig_->controller;
  // Checked first, so that a failure below cannot be just a disabled command.
  ASSERT_TRUE(controller.SetupCommandsEnabled());

  // Another program listens for the announce.
  auto other = Client();
  testing_rovaved::TRecordingSink sink;
  // A nonzero result is expected from Advise; the sink then collects the refresh event checked at
  // the end.
  ASSERT_NE(other->Advise(&sink), 0u);

  // A message box would wait for an answer nobody gives: note and close it.
  QStringList boxes;
  QTimer boxCloser;
  // Every 200 ms, any visible message box has its text noted and is rejected, so an unexpected box
  // fails the boxes check instead of hanging the test.
  QObject::connect(&boxCloser, &QTimer::timeout, [&boxes] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (box == nullptr || !box->isVisible()) continue;
      boxes << box->text();
      box->reject();
    }
  });
  boxCloser.start(200);

  QStringList shown;
  bool driven = false;
  // The trigger below returns only after the dialog closes, so the edits run from a zero-delay
  // timer that fires inside the dialog's event loop.
  QTimer::singleShot(0, [&] {
    QWidget* f = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == QStringLiteral("DecoderParmsForm") && w->isVisible()) f = w;
    }
    // A failed assert here only leaves the lambda; driven then stays false, and the check after
    // the trigger fails.
    ASSERT_NE(f, nullptr);
    driven = true;
    const auto path = [this](const char* sub) {
      return QString::fromStdString((dir_ / sub).string());
    };
    Type(f, "AutoPathEdit", path("raw"));
    Type(f, "AutoFileEdit", "*.DAT");
    // Both values are hours, minutes and seconds: 00:30:00 and 00:15:00, which the server holds as
    // 1800 and 900 seconds.
    Type(f, "BaseTimeValidEdit", "003000");
    Type(f, "AutoIntervalValidEdit", "001500");
    Type(f, "TablePathEdit", path("tables"));
    Type(f, "QualityPathEdit", path("log"));
    Type(f, "ClientsEdit", "logger");
    Click(f, "chkCustomGMT");
    Type(f, "GMTOffsetEdit", "-2");
    Type(f, "ChannelEdit", "7");
    Child<QComboBox>(f, "TopicComboBox")->setCurrentIndex(2);
    // The list is now 57, 101, 007; deleting item 0 leaves two lines, which shown records just
    // before OK.
    Click(f, "AddButton");
    auto* list = Child<QListWidget>(f, "ChannelListBox");
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(0)).center());
    Click(f, "DeleteButton");
    shown = Lines(f);
    Click(f, "OKBitBtn");
  });
  rig_->window->Action("OptionsEditParams1")->trigger();
  ASSERT_TRUE(driven);
  EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('\n')).toStdString();
  // The main window raised no dialog of its own either.
  EXPECT_TRUE(rig_->dialogs.texts.empty());

  // The server holds what the dialog showed.
  auto check = Client();
  TDecoderSetup decoder;
  TGeneralSetup general;
  ASSERT_EQ(FromVariant(*check->GetDecoderSetup(), decoder), rrOk);
  ASSERT_EQ(FromVariant(*check->GetGeneralSetup(), general), rrOk);
  // The chosen folder and the file pattern are stored together in one field.
  EXPECT_EQ(decoder.AutoDecodePath, (dir_ / "raw").string() + "/*.DAT");
  EXPECT_EQ(decoder.BaseTime, 1800);
  EXPECT_EQ(decoder.DecodeInterval, 900);
  EXPECT_EQ(decoder.ClientList, "logger");
  EXPECT_EQ(decoder.QualityPath, (dir_ / "log").string() + "/");
  // Folders are stored with a trailing slash.
  EXPECT_EQ(general.TablePath, (dir_ / "tables").string() + "/");
  EXPECT_TRUE(general.CustomGMTOffset);
  EXPECT_EQ(general.GMTOffset, -2);
  QStringList onServer;
  // The channel numbers come from one listing parameter and each channel's format from its own
  // parameter; both are rebuilt into lines like the dialog's.
  for (const std::string& channel : ListFields(check->GetParameter("-CHANNEL,*").value_or(""))) {
    onServer << QString::fromStdString(
        ChannelLine(channel, check->GetParameter("Channel," + channel).value_or("")));
  }
  // Both sides are sorted, so only the set of lines is compared, not their order.
  onServer.sort();
  shown.sort();
  EXPECT_EQ(onServer, shown);
  EXPECT_EQ(shown.size(), 2);

  // The decoder took the new parameters, and the others were told.
  EXPECT_EQ(controller.Session().Setup().Decoder.DecodeInterval, 900);
  // The announce arrives asynchronously, so events are pumped until the sink holds one.
  ASSERT_TRUE(PumpUntil([&] { return !sink.Events.empty(); }));
  EXPECT_EQ(sink.Events[0].DispatchId, seRefresh);
  ASSERT_EQ(sink.Events[0].Args.size(), 1u);
  // The refresh names its sender by the connection's AppID.
  EXPECT_EQ(sink.Events[0].Args[0].Text(), controller.Connection().AppID());
}

}  // namespace
}  // namespace qv
