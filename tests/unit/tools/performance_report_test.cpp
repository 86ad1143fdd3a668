// The performance report: choosing what to report, reading the quality
// log, the report layout in the workbook, appending, stopping, and the
// messages of every failure.
#include "tools/performance_report.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fakes/scripted_dialogs.h"
#include "fakes/scripted_setup_server.h"
#include "memory_workbook.h"
#include "temp_dir.h"

namespace qv {
namespace {

// Keeps every label and button caption the report shows, in order, so a test can check the final
// label and the whole caption sequence of a run.
class TRecordingReportView : public IPerformanceReportView {
 public:
  void ReportLabel(const std::string& text) override { Labels.push_back(text); }
  void ReportButton(const std::string& caption) override { Captions.push_back(caption); }
  std::vector<std::string> Labels;
  std::vector<std::string> Captions;
};

// The report calls ProcessPendingEvents while it runs. OnEvents lets a test act at that moment,
// for example by calling CreateReport again as a click on the button would. Calls counts how often
// the report yielded. Wait returns at once, so runs never sleep.
class TCallbackPump : public IEventPump {
 public:
  void ProcessPendingEvents() override {
    ++Calls;
    if (OnEvents) OnEvents();
  }
  void Wait(int) override {}
  std::function<void()> OnEvents;
  int Calls = 0;
};

// North on channel 45 with failure code G and lengths 120 sent against 118 received. This gives
// Msg Rcv 1, Msg Cln 0 and Len Max and Len Last of 120 - 118 = 2.
const std::string kLine45 =
    "03/01/2026 12:00:00,QUALITY,North.$CHANNEL,45,North.$SATID,CE0000NN,"
    "North.$FAILURE_CODE,G,North.$ORIGINAL_LENGTH,120,North.$ACTUAL_LENGTH,118\r\n";
// South on channel 46 with a signal strength and data quality N but no lengths, so it adds power
// and DQ values but no length statistics.
const std::string kLine46 =
    "03/01/2026 12:01:00,QUALITY,South.$CHANNEL,46,South.$SATID,CE0000SS,"
    "South.$FAILURE_CODE,G,South.$SIGNAL_STRENGTH,41.3,South.$DATA_QUALITY,N\r\n";
// East on channel "045". The report keeps it apart from "45", because a custom channel selects
// only lines whose channel text matches exactly.
const std::string kLine045 =
    "03/01/2026 12:02:00,QUALITY,East.$CHANNEL,045,East.$FAILURE_CODE,B\r\n";

class PerformanceReportTest : public ::testing::Test {
 protected:
  // Channel 45 is reported under every station in the caches' station list. The "045,046,,0"
  // channel answer is what ListChannels turns into {"45", "46"} in the first test. Answering Ok by
  // default accepts the append question whenever a workbook already exists.
  PerformanceReportTest() : caches_(server_, "South,North,East") {
    server_.Parameters["Channel,*"] = "045,046,,0";
    dialogs_.Answer = TDialogAnswer::Ok;
  }
  // Writes QL260301.Log into the temporary directory and returns its path. ReportFileFor maps that
  // path to QL260301.xlsx beside it.
  std::string Quality(const std::string& content = kLine45 + kLine46 + kLine045) {
    return dir_.Write("QL260301.Log", content);
  }
  // Rows and columns are 1-based, as the layout checks use them. The result is null for an empty
  // cell, and at() throws if the report never saved this file.
  const TCell* At(const std::string& file, std::uint32_t row, std::uint32_t column) {
    return store_.Files.at(file).Cell(row, column);
  }
  std::string TextAt(const std::string& file, std::uint32_t row, std::uint32_t column) {
    const TCell* c = At(file, row, column);
    return c && c->Kind == TCell::TKind::Text ? c->Text : "<none>";
  }
  // Answers -1e9, a value no report produces, for a missing cell or a text cell.
  double NumberAt(const std::string& file, std::uint32_t row, std::uint32_t column) {
    const TCell* c = At(file, row, column);
    return c && c->Kind == TCell::TKind::Number ? c->Number : -1e9;
  }
  // The texts of all dialogs shown so far, in the order they were asked.
  std::vector<std::string> Texts() const {
    std::vector<std::string> t;
    for (const auto& a : dialogs_.Asked) t.push_back(a.Text);
    return t;
  }

  TTempDir dir_;
  TScriptedSetupServer server_;
  TToolCaches caches_;
  TScriptedDialogs dialogs_;
  TCallbackPump pump_;
  TMemoryWorkbookStore store_;
  TRecordingReportView view_;
  // Declared last because members are built in declaration order, so every collaborator passed
  // here exists before the report and outlives it.
  TPerformanceReport report_{caches_, dialogs_, pump_, store_, view_};
};

TEST_F(PerformanceReportTest, ChannelReportLayoutAndValues) {
  // Choosing a list fills the combo with the channels and selects its first entry, 45.
  EXPECT_EQ(report_.Choose(TReportChoice::ListChannels), (std::vector<std::string>{"45", "46"}));
  EXPECT_EQ(report_.SelectionText(), "45");
  const std::string q = Quality();
  const std::string out = TPerformanceReport::ReportFileFor(q);
  EXPECT_EQ(out, dir_.Path("QL260301.xlsx"));
  ASSERT_EQ(report_.CreateReport(q), TReportOutcome::Finished);
  // Title row 2 column 5; "Channel 45" row 4 column 7; header row 6; rows from 7.
  EXPECT_EQ(
      TextAt(out, 2, 5), "GOES DDRGS Performance Analysis for " + [&] {
        // The title holds the quality file path in upper case, so the expected value upper-cases q
        // byte by byte.
        std::string u = q;
        for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return u;
      }());
  EXPECT_EQ(TextAt(out, 4, 7), "Channel 45");
  const std::vector<std::string> header = {
      "Station",   "NESDIS ID",  "Channel",   "Time of Last Msg", "Msg Rcv",          "Msg Cln",
      "Len Min",   "Len Max",    "Len Last",  "Tot Parity",       "Tot Buffer Empty", "Pwr Min",
      "Pwr Max",   "Pwr Last",   "Freq Min",  "Freq Max",         "Freq Last",        "Modul Min",
      "Modul Max", "Modul Last", "DQ Normal", "DQ Fair",          "DQ Poor",          "DQ Last"};
  for (std::size_t i = 0; i < header.size(); ++i) {
    EXPECT_EQ(TextAt(out, 6, static_cast<std::uint32_t>(i + 1)), header[i]) << i;
  }
  // Row 6 holds 24 header cells in the channel layout. The station layout drops the Channel column
  // and has 23.
  EXPECT_EQ(store_.Files.at(out).Rows().at(6).size(), 24u);
  EXPECT_EQ(TextAt(out, 7, 1), "North");
  EXPECT_EQ(TextAt(out, 7, 2), "CE0000NN");
  EXPECT_EQ(TextAt(out, 7, 3), "45");
  EXPECT_EQ(TextAt(out, 7, 4), "03/01/2026 12:00:00");
  // Taken from kLine45: received 1, clean 0 because 120 and 118 differ, Len Min 0, Len Max 2, Len
  // Last 2, parity 0 and buffer empty 0.
  const std::vector<double> numbers = {1, 0, 0, 2, 2, 0, 0};  // Msg Rcv .. Tot Buffer Empty
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    EXPECT_EQ(NumberAt(out, 7, static_cast<std::uint32_t>(5 + i)), numbers[i]) << i;
  }
  // No signal strength: the Pwr, Freq and Modul cells are empty; DQ counts 0.
  for (std::uint32_t column = 12; column <= 20; ++column) EXPECT_EQ(At(out, 7, column), nullptr);
  EXPECT_EQ(NumberAt(out, 7, 21), 0);
  EXPECT_EQ(At(out, 7, 24), nullptr);
  // Only channel 45 was chosen: nothing else was written.
  EXPECT_EQ(store_.Files.at(out).LastUsedRow(), 7u);
  EXPECT_EQ(view_.Labels.back(), kReportFilePrefix + out + " finished.");
  // The button reads "Stop Report" as the run starts and "Get Report" once it ends.
  EXPECT_EQ(view_.Captions, (std::vector<std::string>{"Stop Report", "Get Report"}));
  EXPECT_EQ(store_.Saves, 1);
  // The workbook did not exist before, so no append question was asked.
  EXPECT_TRUE(dialogs_.Asked.empty());
  // One chart per run, spanning only that run's data rows, here row 7 alone.
  ASSERT_EQ(store_.Charts.at(out).size(), 1u);
  EXPECT_EQ(store_.Charts.at(out)[0].FirstRow, 7u);
  EXPECT_EQ(store_.Charts.at(out)[0].LastRow, 7u);
  EXPECT_EQ(store_.Charts.at(out)[0].Series.size(), 2u);
}

TEST_F(PerformanceReportTest, StationReportAndAppendBelowTheLastRow) {
  report_.Choose(TReportChoice::AllStations);
  const std::string q = Quality();
  const std::string out = TPerformanceReport::ReportFileFor(q);
  ASSERT_EQ(report_.CreateReport(q), TReportOutcome::Finished);
  // Title row 2, header row 4, stations from row 5 sorted by name.
  EXPECT_EQ(TextAt(out, 4, 1), "Station");
  EXPECT_EQ(TextAt(out, 4, 3), "Time of Last Msg");
  // 23 header cells: the station layout has no Channel column, so "Time of Last Msg" moves to
  // column 3.
  EXPECT_EQ(store_.Files.at(out).Rows().at(4).size(), 23u);
  EXPECT_EQ(TextAt(out, 5, 1), "East");
  EXPECT_EQ(TextAt(out, 6, 1), "North");
  EXPECT_EQ(TextAt(out, 7, 1), "South");
  // South's signal strength is a single real written in its shortest form.
  EXPECT_EQ(NumberAt(out, 7, 11), 41.3);
  EXPECT_EQ(TextAt(out, 7, 23), "N");
  // A second run appends: it asks first, then starts two rows below.
  ASSERT_EQ(report_.CreateReport(q), TReportOutcome::Finished);
  ASSERT_EQ(dialogs_.Asked.size(), 1u);
  EXPECT_EQ(dialogs_.Asked[0].Text, out + " exists. New report will be appended. Continue?");
  EXPECT_EQ(dialogs_.Asked[0].Buttons, TDialogButtons::OkCancel);
  EXPECT_EQ(TextAt(out, 9, 5).rfind("GOES DDRGS Performance Analysis for ", 0), 0u);
  EXPECT_EQ(TextAt(out, 11, 1), "Station");
  EXPECT_EQ(TextAt(out, 12, 1), "East");
  EXPECT_EQ(TextAt(out, 5, 1), "East");  // the first run stays
  // Each appended run adds its own chart next to the earlier one.
  EXPECT_EQ(store_.Charts.at(out).size(), 2u);
  // Declined: nothing is read or written.
  dialogs_.Answer = TDialogAnswer::Cancel;
  // Cancel on the append question ends the run before anything is read, so the save count stays at
  // 2.
  EXPECT_EQ(report_.CreateReport(q), TReportOutcome::NotStarted);
  EXPECT_EQ(store_.Saves, 2);
}

TEST_F(PerformanceReportTest, CustomChannelAndStation) {
  report_.Choose(TReportChoice::CustomChannel);
  // "000", "4x" and "" are each refused with a dialog, and the selection stays empty.
  EXPECT_FALSE(report_.LeaveCustomChannel("000"));
  EXPECT_FALSE(report_.LeaveCustomChannel("4x"));
  EXPECT_FALSE(report_.LeaveCustomChannel(""));
  EXPECT_EQ(report_.SelectionText(), "");
  // A leading zero passes and selects only lines with the same zero.
  EXPECT_TRUE(report_.LeaveCustomChannel("045"));
  const std::string q = Quality();
  const std::string out = TPerformanceReport::ReportFileFor(q);
  ASSERT_EQ(report_.CreateReport(q), TReportOutcome::Finished);
  EXPECT_EQ(TextAt(out, 4, 7), "Channel 045");
  EXPECT_EQ(TextAt(out, 7, 1), "East");
  EXPECT_EQ(store_.Files.at(out).LastUsedRow(), 7u);
  report_.Choose(TReportChoice::CustomStation);
  EXPECT_FALSE(report_.LeaveCustomStation(""));
  // Station names match regardless of case, so "south" is accepted without a dialog.
  EXPECT_TRUE(report_.LeaveCustomStation("south"));
  // Three channel refusals and one station refusal. The accepted entries added no dialogs.
  EXPECT_EQ(Texts(), (std::vector<std::string>{
                         "Error 435: Invalid channel number", "Error 435: Invalid channel number",
                         "Error 435: Invalid channel number", "Error 436: Invalid station"}));
}

TEST_F(PerformanceReportTest, FailuresAndTheirMessages) {
  const std::string q = Quality();
  const std::string out = TPerformanceReport::ReportFileFor(q);
  struct TCase {
    const char* name;
    std::function<std::string()> prepare;  // answers the quality file to use
    TReportOutcome outcome;
    std::string message;  // dialog text, "" for none
    std::string label;    // last label
  };
  // Each case sets up its state, returns the quality file to read, and gives the outcome, dialog
  // text and final label it expects.
  const std::vector<TCase> cases = {
      {"no selection",
       [&] {
         // Choosing CustomStation without entering a name leaves nothing selected.
         report_.Choose(TReportChoice::CustomStation);
         return q;
       },
       TReportOutcome::NotStarted, "Please select/highlight a Channel/Sat ID", ""},
      {"missing file",
       [&] {
         report_.Choose(TReportChoice::AllStations);
         return dir_.Path("none.Log");
       },
       TReportOutcome::NotStarted, dir_.Path("none.Log") + " does not exist", ""},
      {"no data",
       [&] {
         report_.Choose(TReportChoice::AllStations);
         // The only line has word STATUS, so no station is counted and the report ends with NoData
         // before writing.
         return Quality("03/01/2026 12:00:00,STATUS,North.$CHANNEL,45\r\n");
       },
       TReportOutcome::NoData, "Error 434: No data.  No performance analysis generated",
       kReportFilePrefix + out + " not written: no data."},
      {"refused workbook",
       [&] {
         report_.Choose(TReportChoice::AllStations);
         // An empty sheet already stored under the report path makes the report ask to append and
         // then load it. Refuse makes that load fail.
         store_.Files[out] = TSheet();
         store_.Refuse = true;
         return Quality();
       },
       TReportOutcome::Failed, "Error 100: Unable to open file " + out, ""},
      {"workbook is the quality file",
       [&] {
         report_.Choose(TReportChoice::AllStations);
         // The override makes the report open the quality log itself as the workbook, and the
         // report names that path in its Error 100 message.
         report_.ReportFileOverride = q;
         return Quality();
       },
       TReportOutcome::Failed, "Error 100: Unable to open file " + q, ""},
      {"save fails",
       [&] {
         report_.Choose(TReportChoice::AllStations);
         // A failed save shows no dialog. The label carries the store's own error text.
         store_.FailSave = true;
         return Quality();
       },
       TReportOutcome::Failed, "",
       "Unable to write performance report file " + out + ": disk full"},
      {"stopped while reading",
       [&] {
         report_.Choose(TReportChoice::AllStations);
         // Any pump call while the run is active calls CreateReport again, which stops that run
         // instead of starting a new one.
         pump_.OnEvents = [&] {
           if (report_.Running()) report_.CreateReport(q);  // the button stops the run
         };
         std::string big;
         // 5000 copies of kLine45 make a log long enough that the report yields, and so gets
         // stopped, before it finishes reading.
         for (int i = 0; i < 5000; ++i) big += kLine45;
         return Quality(big);
       },
       TReportOutcome::Stopped, "", kReportFilePrefix + out + " stopped."},
  };
  for (const TCase& c : cases) {
    // A new store for each case, so a workbook saved by an earlier case does not exist for the
    // next one.
    store_ = TMemoryWorkbookStore();
    dialogs_.Asked.clear();
    view_.Labels.clear();
    report_.ReportFileOverride.clear();
    pump_.OnEvents = nullptr;
    const std::string file = c.prepare();
    dialogs_.Answer = TDialogAnswer::Ok;
    EXPECT_EQ(report_.CreateReport(file), c.outcome) << c.name;
    std::vector<std::string> expected;
    if (!c.message.empty()) expected.push_back(c.message);
    std::vector<std::string> texts = Texts();
    // Only the refused-workbook case meets an existing workbook. Its append question is dropped so
    // that only failure messages are compared.
    std::erase_if(texts,
                  [](const std::string& t) { return t.find(" exists. New") != std::string::npos; });
    EXPECT_EQ(texts, expected) << c.name;
    if (!c.label.empty()) {
      ASSERT_FALSE(view_.Labels.empty()) << c.name;
      EXPECT_EQ(view_.Labels.back(), c.label) << c.name;
    }
    // Except where a case stored the workbook itself, a run that does not finish must leave no
    // workbook behind.
    if (c.outcome != TReportOutcome::Finished && std::string(c.name) != "refused workbook") {
      EXPECT_EQ(store_.Files.count(out), 0u) << c.name;
    }
  }
}

TEST_F(PerformanceReportTest, UnreadableQualityFileOnlyInTheLabel) {
  report_.Choose(TReportChoice::AllStations);
  // Path("") names the directory, which cannot be read as a log. The failure appears only as a
  // label, never as a dialog.
  EXPECT_EQ(report_.CreateReport(dir_.Path("")), TReportOutcome::Failed);  // a directory
  EXPECT_TRUE(dialogs_.Asked.empty());
  EXPECT_EQ(view_.Labels.back(), "Error reading quality file.");
}

TEST_F(PerformanceReportTest, EventsRunEveryFewKilobytesNotEveryByte) {
  std::string log;
  while (log.size() < 1000000) log += kLine45;
  const std::string q = Quality(log);
  report_.Choose(TReportChoice::AllStations);
  ASSERT_EQ(report_.CreateReport(q), TReportOutcome::Finished);
  // A log of about 1 MB must yield more than 10 and fewer than 100 times, so the report pumps
  // events every 10 to 100 KB or so, not for each byte or line.
  EXPECT_GT(pump_.Calls, 10);
  EXPECT_LT(pump_.Calls, 100);
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

TEST_F(PerformanceReportTest, ControlsFollowTheChoiceAndTheRun) {
  // The fields are: combo enabled, custom channel field enabled, custom station field enabled, and
  // button caption.
  auto controls = [](bool combo, bool channel, bool station, const char* caption) {
    return TReportControls{combo, channel, station, caption};
  };
  // After Reset no choice is made: every input is disabled and the button offers to create a
  // report.
  report_.Reset();
  EXPECT_EQ(report_.Controls(), controls(false, false, false, kCreateReportCaption));
  struct TCase {
    TReportChoice choice;
    TReportControls expected;
  };
  // List and all choices enable only the combo. Each custom choice enables only its own entry
  // field.
  const TCase cases[] = {
      {TReportChoice::ListChannels, controls(true, false, false, kCreateReportCaption)},
      {TReportChoice::ListStations, controls(true, false, false, kCreateReportCaption)},
      {TReportChoice::AllChannels, controls(true, false, false, kCreateReportCaption)},
      {TReportChoice::AllStations, controls(true, false, false, kCreateReportCaption)},
      {TReportChoice::CustomChannel, controls(false, true, false, kCreateReportCaption)},
      {TReportChoice::CustomStation, controls(false, false, true, kCreateReportCaption)},
  };
  for (const TCase& c : cases) {
    report_.Choose(c.choice);
    EXPECT_EQ(report_.Controls(), c.expected) << static_cast<int>(c.choice);
  }
  // "Stop Report" while the run goes on, "Get Report" after it.
  report_.Choose(TReportChoice::AllStations);
  std::vector<std::string> during;
  // Records the caption each time the report yields, so the last entry shows the caption during
  // the run.
  pump_.OnEvents = [&] { during.push_back(report_.Controls().ButtonCaption); };
  ASSERT_EQ(report_.CreateReport(Quality()), TReportOutcome::Finished);
  ASSERT_FALSE(during.empty());
  EXPECT_EQ(during.back(), kStopReportCaption);
  EXPECT_EQ(report_.Controls().ButtonCaption, kGetReportCaption);
  // Shown again: the selection is gone.
  report_.Reset();
  EXPECT_EQ(report_.SelectionText(), "");
  EXPECT_EQ(report_.CreateReport(Quality()), TReportOutcome::NotStarted);
  EXPECT_EQ(Texts().back(), "Please select/highlight a Channel/Sat ID");
}

TEST_F(PerformanceReportTest, LastRunRowsAreWhatTheRunAppended) {
  report_.Choose(TReportChoice::AllStations);
  const std::string q = Quality();
  ASSERT_EQ(report_.CreateReport(q), TReportOutcome::Finished);
  const std::string out = TPerformanceReport::ReportFileFor(q);
  // The second run on the same workbook: only its own rows.
  dialogs_.Answer = TDialogAnswer::Ok;
  report_.Choose(TReportChoice::ListChannels);
  ASSERT_EQ(report_.CreateReport(q), TReportOutcome::Finished);
  const auto& rows = report_.LastRunRows();
  // Title, channel heading, header and North's row. The earlier station run's rows are not
  // included.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].size(), 5u);
  // Each row holds cells only up to its last filled one: the title row ends at column 5 and the
  // channel row at column 7.
  EXPECT_EQ(rows[0][4].rfind("GOES DDRGS Performance Analysis for ", 0), 0u);
  EXPECT_EQ(rows[1], (std::vector<std::string>{"", "", "", "", "", "", "Channel 45"}));
  EXPECT_EQ(rows[2][0], "Station");
  EXPECT_EQ(rows[3][0], "North");
  // Numbers come back as their text, so Msg Rcv 1 reads "1".
  EXPECT_EQ(rows[3][4], "1");  // Msg Rcv
  // The same texts as the workbook's CSV of those rows.
  std::string csv;
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) csv += (i ? "," : "") + row[i];
    csv += '\n';
  }
  const std::string all = SheetAsCsv(store_.Files.at(out));
  // Joined with commas and newlines, these rows must match the end of the whole workbook's CSV.
  EXPECT_EQ(all.substr(all.size() - csv.size()), csv);
  // A run that finds nothing leaves no rows.
  report_.Choose(TReportChoice::CustomStation);
  // No line belongs to "Nowhere", so the run ends with NoData and clears the rows of the previous
  // run.
  report_.LeaveCustomStation("Nowhere");
  EXPECT_EQ(report_.CreateReport(q), TReportOutcome::NoData);
  EXPECT_TRUE(report_.LastRunRows().empty());
}

TEST_F(PerformanceReportTest, AClickAsTheRunStartsStopsItInsteadOfStartingAnother) {
  report_.Choose(TReportChoice::AllStations);
  const std::string q = Quality();
  int nested = 0;
  // Only the first pump call clicks. The inner call returns NotStarted and stops the outer run,
  // which therefore never saves.
  pump_.OnEvents = [&] {
    if (nested++ == 0) {
      EXPECT_EQ(report_.CreateReport(q), TReportOutcome::NotStarted);
    }
  };
  EXPECT_EQ(report_.CreateReport(q), TReportOutcome::Stopped);
  EXPECT_EQ(store_.Saves, 0);
  // The stopped run sets each caption once. The inner call did not start a second run.
  EXPECT_EQ(view_.Captions, (std::vector<std::string>{"Stop Report", "Get Report"}));
}

TEST_F(PerformanceReportTest, QualityDirectoryAndBrowseOptions) {
  struct TCase {
    const char* name;
    std::string answer;
    bool fail;
    bool throws;
    bool existing;
  };
  // Only an answer naming an existing directory is used. A missing directory, the text "ERROR", a
  // failed call or a thrown exception all fall back to the given default.
  const TCase cases[] = {
      {"existing", dir_.Path(""), false, false, true},
      {"missing directory", dir_.Path("nowhere/"), false, false, false},
      {"ERROR", "ERROR", false, false, false},
      {"call failed", dir_.Path(""), true, false, false},
      {"call threw", dir_.Path(""), false, true, false},
  };
  for (const TCase& c : cases) {
    server_.Parameters["Decoder,QualityPath"] = c.answer;
    server_.FailParameters = c.fail;
    server_.Throw = c.throws;
    EXPECT_EQ(ReportQualityDirectory(server_, "/home/qv/"),
              c.existing ? c.answer : std::string("/home/qv/"))
        << c.name;
  }
  server_.Throw = false;
  server_.FailParameters = false;
  // The browse dialog starts in the given directory and offers .Log files first, then .Txt files,
  // then all files.
  const TFileDialogOptions o = QualityFileDialogOptions("/data/log/");
  EXPECT_EQ(o.InitialDir, "/data/log/");
  EXPECT_EQ(o.Title, "Select Raw file");
  EXPECT_EQ(o.DefaultExt, "*.Log");
  EXPECT_EQ(o.Filter, "Log Files (*.Log)|*.Log|Text Files (*.Txt)|*.Txt|All Files (*.*)|*.*");
}

}  // namespace
}  // namespace qv
