/*
 * Drives TInteractiveDecoding through its seams: a fake setup server that records the schemes it
 * writes, rights that can be switched, scripted dialogs whose texts are collected, a recording
 * status sink and an event pump. Each fixture test writes framed raw text into a temporary
 * directory, selects a station, finds a message, then decodes or saves, and checks button states,
 * dialog texts, grid cells and saved records. The tests show the order the tool needs: a station
 * before FindRaw, a found message before either decode, and a decode of the selected sensor before
 * SaveParameters.
 */
#include "interactive/interactive_tool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "base/stamp.h"
#include "fakes/recording_status_sink.h"
#include "fakes/scripted_dialogs.h"
#include "raw_fixture.h"
#include "unit/decoder/setup_fake.h"
#include "users/user_session.h"

namespace qv {
namespace {

using test::Frame;
using test::TSchemeSpec;
using test::TSensorSpec;
using test::TTempDir;

// The fake setup server, writing schemes too.
class TToolSetup : public test::TFakeSetup {
 public:
  // Each accepted write as topic, station, sensor and converted record, in call order; a refused
  // write appends nothing.
  std::vector<std::tuple<std::string, std::string, std::string, TSensorDecodeSetup>> SavedSchemes;
  bool FailWrites = false;
  bool SetSensorDecodeSetup(const std::string& topic, const std::string& station,
                            const std::string& sensor, const Variant& record) override {
    // With FailWrites set, every write is refused before the record is looked at, and LastError
    // supplies the text the tool puts at the end of its error dialog.
    if (FailWrites) return false;
    TSensorDecodeSetup s;
    // A record that FromVariant cannot turn into a TSensorDecodeSetup also counts as a refused
    // write.
    if (FromVariant(record, s) != rrOk) return false;
    SavedSchemes.emplace_back(topic, station, sensor, s);
    return true;
  }
  // Empty unless writes are failing; the save-failure test expects "disk full" as the tail of the
  // tool's error message.
  std::string LastError() const override { return FailWrites ? "disk full" : ""; }
};

// Both rights start granted; tests flip them between calls and expect the tool to see the change
// on the next command.
class TRights : public IToolRights {
 public:
  bool DecoderFull = true;
  bool SetupWrite = true;
  bool HasDecoderFullRights() const override { return DecoderFull; }
  bool HasSetupWriteRights() const override { return SetupWrite; }
};

class ToolTest : public testing::Test {
 protected:
  TToolSetup setup;
  TGeneralSetup general;
  TScriptedDialogs dialogs;
  TRecordingStatusSink status;
  NullEventPump pump;
  TRights rights;
  TTempDir dir;
  std::unique_ptr<TInteractiveDecoding> tool;

  // ST has SatID 1A2B3C4D, mapped back to ST, and sensors WL and WL2. NOSAT has no SatID, and
  // ERR's is "ERROR", so selecting either is refused. WL's scheme reads one value from byte
  // position 2 in block B1 and links to WL2. WL2's scheme is a copy read from position 5 with no
  // link. A decode of WL therefore yields WL's values followed by WL2's.
  ToolTest() {
    general.StationList = "ST,NOSAT,ERR";
    setup.AddStation("ST", "WL,WL2");
    setup.Parameters["Station:ST,SatID"] = "1A2B3C4D";
    setup.Parameters["Station:ST,Sensors"] = "WL,WL2";
    setup.Parameters["Station:ERR,SatID"] = "ERROR";
    setup.Parameters["SATID,1A2B3C4D"] = "ST";
    TSchemeSpec wl;
    wl.BlockId = "B1";
    wl.Bound1 = 1;
    wl.Bound2 = 2;
    wl.BytePos = 2;
    wl.Amount = 1;
    wl.Link = "GOESTIMED:ST:WL2";
    setup.AddSensorWithScheme(TSensorSpec("ST", "WL", "", "", true, 1), wl);
    TSchemeSpec wl2 = wl;
    wl2.BytePos = 5;
    wl2.Link.clear();
    setup.AddSensorWithScheme(TSensorSpec("ST", "WL2", "", "", true, 1), wl2);
    // Every test starts from the shown window, in which neither decode button is enabled.
    tool = std::make_unique<TInteractiveDecoding>(
        TToolSeams{setup, general, dialogs, status, pump, rights, nullptr});
    tool->Show(true);
  }

  // The texts of every dialog asked so far, in order, so a test can compare the whole sequence or
  // just the last.
  std::vector<std::string> DialogTexts() const {
    std::vector<std::string> texts;
    for (const auto& a : dialogs.Asked) texts.push_back(a.Text);
    return texts;
  }

  // The file name is padded with a blank on each side, so the tool holds an untrimmed name until
  // TrimRawFile runs; an ASSERT failure here ends the calling test.
  void FindMessage() {
    tool->SetRawFile(
        " " + dir.Write("200403151200.RAW", Frame("1A2B3C4D", "1512", "B1A@@A@@B@@CT")) + " ");
    ASSERT_TRUE(tool->SelectStation("ST"));
    ASSERT_TRUE(tool->FindRaw());
  }
};

// The buttons follow the state. Neither decode is enabled before a station is chosen. Manual
// Decode is enabled once one is chosen. After a find, Auto Decode replaces Manual Decode, and the
// find button reads "Find Next Message". Stations come back sorted, and the sensor list starts
// with the two generic entries.
TEST_F(ToolTest, OpeningSelectingAndFindingSetTheButtons) {
  EXPECT_EQ(tool->PauseText(), "Auto Decoding has been paused....");
  EXPECT_FALSE(tool->Controls().AutoDecode);
  EXPECT_FALSE(tool->Controls().ManualDecode);
  EXPECT_EQ(tool->ListStations(), (std::vector<std::string>{"ERR", "NOSAT", "ST"}));
  EXPECT_EQ(tool->ListSatIDs(), (std::vector<std::string>{"1A2B3C4D"}));
  ASSERT_TRUE(tool->SelectStation("ST"));
  EXPECT_TRUE(tool->Controls().ManualDecode);
  EXPECT_FALSE(tool->Controls().AutoDecode);
  EXPECT_EQ(tool->Sensors(),
            (std::vector<std::string>{kGenericValuesEntry, kBatteryOnlyEntry, "WL", "WL2"}));
  tool->SetRawFile(dir.Write("200403151200.RAW", Frame("1A2B3C4D", "1512", "B1A@@A@@B@@CT")));
  ASSERT_TRUE(tool->FindRaw());
  EXPECT_TRUE(tool->Controls().AutoDecode);
  EXPECT_FALSE(tool->Controls().ManualDecode);
  EXPECT_EQ(tool->Controls().FindCaption, "Find Next Message");
  EXPECT_EQ(tool->MessageTime(), EncodeStamp(2004, 3, 15, 12, 0, 0));
  // The grid's first cell holds the first character of the message text.
  EXPECT_EQ(tool->Grid().Cell(0, 0), "B");
  // With the file's only frame already read, the next find reports the end of the file by name.
  // The one after starts from the top again and succeeds.
  EXPECT_FALSE(tool->FindRaw());
  EXPECT_EQ(DialogTexts().back(), "No more data to read in file " + tool->RawFile());
  EXPECT_TRUE(tool->FindRaw());  // from the top again
}

// Entering or leaving the field trims the name; when that changes it, the
// search starts afresh, and when it does not, "Find Next Message" goes on.
TEST_F(ToolTest, TheRawFileFieldTrimsTheNameAndKeepsTheSearchWhenTheNameStays) {
  FindMessage();  // typed with a blank on each side
  EXPECT_EQ(tool->RawFile().front(), ' ');
  // After a find, the resume offset points past the frame just read.
  EXPECT_GT(tool->ResumeOffset(), 0u);
  // Trimming changes the padded name, so the search restarts: offset 0 and the plain find caption.
  const std::string trimmed = tool->TrimRawFile();
  EXPECT_EQ(trimmed, dir.Path() + "/200403151200.RAW");
  EXPECT_EQ(tool->ResumeOffset(), 0u);
  EXPECT_EQ(tool->Controls().FindCaption, kFindCaption);
  ASSERT_TRUE(tool->FindRaw());
  const std::uint64_t offset = tool->ResumeOffset();
  // Trimming a name that is already trimmed leaves the offset and the "next" caption alone.
  EXPECT_EQ(tool->TrimRawFile(), trimmed);
  EXPECT_EQ(tool->ResumeOffset(), offset);
  EXPECT_EQ(tool->Controls().FindCaption, kFindNextCaption);
  // A pasted line with its end.
  tool->SetRawFile("\t" + trimmed + "\r\n");
  // Tabs, CR and LF are trimmed as well as blanks.
  EXPECT_EQ(tool->TrimRawFile(), trimmed);
}

// The list gets the group width less a tenth of it, rounded half up. For example, 104 gives 104−10
// = 94, 105 gives 105−11 = 94, 185 gives 185−19 = 166 and 255 gives 255−26 = 229. Zero and
// negative widths give 0.
TEST(InteractiveTool, TheStationListLeavesATenthOfTheSelectGroupFree) {
  const std::pair<int, int> cases[] = {{0, 0},    {-3, 0},    {10, 9},    {100, 90},  {104, 94},
                                       {105, 94}, {185, 166}, {250, 225}, {255, 229}, {1000, 900}};
  for (const auto& [group, list] : cases) {
    EXPECT_EQ(TInteractiveDecoding::StationListWidth(group), list) << group;
  }
}

// Each refusal shows its own dialog and leaves no station selected, so FindRaw then asks for a
// station. Selecting by SatID reaches ST through the reverse mapping.
TEST_F(ToolTest, StationsWithoutSatIDOrSatIDsWithoutStationAreNotSelected) {
  EXPECT_FALSE(tool->SelectStation("NOSAT"));
  EXPECT_FALSE(tool->SelectStation("ERR"));
  EXPECT_FALSE(tool->SelectSatID("99999999"));
  EXPECT_EQ(DialogTexts(),
            (std::vector<std::string>{"No Satellite ID configured for NOSAT.",
                                      "No Satellite ID configured for ERR.",
                                      "No station configured for Satellite ID 99999999."}));
  EXPECT_FALSE(tool->StationSelected());
  EXPECT_FALSE(tool->FindRaw());
  EXPECT_EQ(DialogTexts().back(), kSelectStationText);
  ASSERT_TRUE(tool->SelectSatID("1A2B3C4D"));
  EXPECT_EQ(tool->Station(), "ST");
}

// Type 3 makes Manual Decode take the form's values. With the amount set to 2, WL gives two rows
// and WL2 one more through the link. The save writes only WL's scheme: the form's position and
// amount, WL's own link, enabled.
TEST_F(ToolTest, SaveWritesTheSelectedSensorsSchemeNotTheLinkedOne) {
  FindMessage();
  tool->SetMessageType(3);  // other binary: Manual Decode on the form's values
  ASSERT_TRUE(tool->SelectSensor("WL"));
  tool->Form().Text[pfAmount] = "2";
  ASSERT_TRUE(tool->ManualDecode());
  // WL's two values, then WL2's one through the link.
  ASSERT_EQ(tool->Rows().Rows().size(), 3u);
  EXPECT_EQ(tool->Rows().Caption(), "ST.WL");
  EXPECT_EQ(tool->Form().Text[pfPos], "2");  // the form still shows WL's scheme
  EXPECT_TRUE(tool->Controls().SaveParameters);
  ASSERT_EQ(tool->SaveParameters(), TSaveResult::Saved);
  ASSERT_EQ(setup.SavedSchemes.size(), 1u);
  const auto& [topic, station, sensor, scheme] = setup.SavedSchemes[0];
  EXPECT_EQ(topic, "GOESTIMED");
  EXPECT_EQ(station, "ST");
  EXPECT_EQ(sensor, "WL");
  EXPECT_EQ(scheme.BYTE_POS, 2);
  EXPECT_EQ(scheme.AMOUNT, 2);
  EXPECT_EQ(scheme.LINK, "GOESTIMED:ST:WL2");
  EXPECT_TRUE(scheme.ENABLED);
}

// Save is refused before any decode, and after a decode of WL once WL2 is selected. It is refused
// without setup-write rights (kPrivilegeRefusedText) and when the write fails. The failure dialog
// carries error 932, the topic, "station.sensor" and the server's LastError. Nothing is recorded
// in any of these cases.
TEST_F(ToolTest, SaveNeedsRightsAndADecodeOfTheSelectedSensor) {
  FindMessage();
  tool->SetMessageType(3);
  ASSERT_TRUE(tool->SelectSensor("WL"));
  // Not decoded yet.
  EXPECT_EQ(tool->SaveParameters(), TSaveResult::NothingDecoded);
  ASSERT_TRUE(tool->ManualDecode());
  ASSERT_TRUE(tool->SelectSensor("WL2"));
  EXPECT_FALSE(tool->Controls().SaveParameters);
  EXPECT_EQ(tool->SaveParameters(), TSaveResult::NothingDecoded);
  ASSERT_TRUE(tool->ManualDecode());
  rights.SetupWrite = false;
  EXPECT_EQ(tool->SaveParameters(), TSaveResult::NoRights);
  EXPECT_EQ(DialogTexts().back(), kPrivilegeRefusedText);
  rights.SetupWrite = true;
  setup.FailWrites = true;
  EXPECT_EQ(tool->SaveParameters(), TSaveResult::Failed);
  EXPECT_EQ(DialogTexts().back(),
            "Error 932: Unable to update Sensor Decode Setup parameters - GOESTIMED:\"ST.WL2\" - "
            "disk full");
  EXPECT_TRUE(setup.SavedSchemes.empty());
}

// The default "All" entry decodes three rows and the battery-only entry one row "Bat" of 15.28;
// neither can be saved. A named sensor's auto decode enables Save, but only while DecoderFull
// holds.
TEST_F(ToolTest, AutoDecodeOfTheGenericEntriesLeavesNothingToSave) {
  tool->SetRawFile(dir.Write("200403151200.RAW", Frame("1A2B3C4D", "1512", "B1A@@A@@B@@CT ")));
  ASSERT_TRUE(tool->SelectStation("ST"));
  ASSERT_TRUE(tool->FindRaw());
  ASSERT_TRUE(tool->AutoDecode());
  EXPECT_EQ(tool->Rows().Caption(), "All");
  EXPECT_EQ(tool->Rows().Rows().size(), 3u);
  EXPECT_FALSE(tool->Controls().SaveParameters);
  ASSERT_TRUE(tool->SelectSensor(std::string(kBatteryOnlyEntry)));
  ASSERT_TRUE(tool->AutoDecode());
  EXPECT_FALSE(tool->Controls().SaveParameters);
  ASSERT_EQ(tool->Rows().Rows().size(), 1u);
  EXPECT_EQ(tool->Rows().Rows()[0][0], "Bat");
  EXPECT_EQ(tool->Rows().Rows()[0][1], "15.28");
  EXPECT_EQ(tool->SaveParameters(), TSaveResult::NothingDecoded);
  // A named sensor's stored scheme, and then it may be saved.
  ASSERT_TRUE(tool->SelectSensor("WL2"));
  ASSERT_TRUE(tool->AutoDecode());
  EXPECT_TRUE(tool->Controls().SaveParameters);
  rights.DecoderFull = false;
  ASSERT_TRUE(tool->AutoDecode());
  EXPECT_FALSE(tool->Controls().SaveParameters);
}

// A second scheme for WL links back to WL itself, so the chain never ends on its own. The decoder
// stops at kMaxSchemesPerSensor rows and reports it on the status sink.
TEST_F(ToolTest, ALinkCycleEndsWithAStatusLine) {
  TSchemeSpec loop;
  loop.BlockId = "B1";
  loop.Bound1 = 1;
  loop.Bound2 = 2;
  loop.BytePos = 2;
  loop.Amount = 1;
  loop.Link = "GOESTIMED:ST:WL";
  setup.AddScheme("GOESTIMED", "ST", "WL", loop);
  FindMessage();
  tool->SetMessageType(3);
  ASSERT_TRUE(tool->SelectSensor("WL"));
  ASSERT_TRUE(tool->ManualDecode());
  EXPECT_EQ(tool->Rows().Rows().size(), static_cast<std::size_t>(TDecoder::kMaxSchemesPerSensor));
  ASSERT_FALSE(status.Messages.empty());
  EXPECT_NE(status.Messages.back().find("decoding stopped"), std::string::npos);
}

// Bound #1 set to 5 above Bound #2's 2 only marks both fields red. A skip-blank of -1 refuses the
// decode with kParameterErrorText. Type 3 cannot auto-decode at all.
TEST_F(ToolTest, ManualDecodeChecksTheFields) {
  FindMessage();
  tool->SetMessageType(3);
  ASSERT_TRUE(tool->SelectSensor("WL"));
  tool->Form().Text[pfBound1] = "5";  // Bound #2 below Bound #1: marked, still decoded
  EXPECT_TRUE(tool->ManualDecode());
  EXPECT_TRUE(tool->Form().Red[pfBound1]);
  EXPECT_TRUE(tool->Form().Red[pfBound2]);
  tool->Form().Text[pfSkipBlank] = "-1";
  EXPECT_FALSE(tool->ManualDecode());
  EXPECT_EQ(DialogTexts().back(), kParameterErrorText);
  EXPECT_TRUE(tool->Form().Red[pfSkipBlank]);
  // Other makers' formats cannot auto-decode.
  EXPECT_FALSE(tool->AutoDecode());
  EXPECT_EQ(DialogTexts().back(), kNoAutoDecodeText);
}

// With a station but no found message, each decode is refused with kNoMessageText.
TEST_F(ToolTest, DecodeWithoutAMessageIsRefused) {
  ASSERT_TRUE(tool->SelectStation("ST"));
  EXPECT_FALSE(tool->AutoDecode());
  EXPECT_FALSE(tool->ManualDecode());
  EXPECT_EQ(DialogTexts(), (std::vector<std::string>{kNoMessageText, kNoMessageText}));
}

// GONE is listed among ST's sensors but has no record of its own. Selecting it shows
// kNoSensorRecordText and holds a scheme with block B1 and a record with RIGHT_DIGIT 2.
TEST_F(ToolTest, LoadingASensorWithoutRecordsTakesTheDefaults) {
  setup.Parameters["Station:ST,Sensors"] = "WL,GONE";
  ASSERT_TRUE(tool->SelectStation("ST"));
  dialogs.Asked.clear();
  ASSERT_TRUE(tool->SelectSensor("GONE"));
  EXPECT_EQ(DialogTexts(), (std::vector<std::string>{kNoSensorRecordText}));
  EXPECT_EQ(tool->Decoder().HeldScheme().BLOCK_ID, "B1");
  EXPECT_EQ(tool->Decoder().SensorRecord().RIGHT_DIGIT, 2);
}

TEST_F(ToolTest, AStoppedSearchGoesOnWhereItStoppedWithoutLosingAMessage) {
  // A filler of 200 KiB between the two messages of the station: the
  // progress is reported several times on the way.
  const std::string first = Frame("1A2B3C4D", "1512", "B1A@@A@@B@@CT");
  const std::string second = Frame("1A2B3C4D", "1513", "B1B@@A@@B@@CT");
  tool->SetRawFile(dir.Write(
      "200403151200.RAW", first + std::string(200 * 1024, 'x') + second + std::string(1000, 'y')));
  ASSERT_TRUE(tool->SelectStation("ST"));
  std::vector<std::uint64_t> seen;
  std::uint64_t stopAt = 100 * 1024;
  // The callback returns true to go on and false to stop. While it runs, Searching is true and a
  // nested FindRaw is refused.
  tool->SearchProgress = [&](std::uint64_t done, std::uint64_t size) {
    EXPECT_LE(done, size);
    EXPECT_TRUE(tool->Searching());
    // A second find while one runs does nothing.
    EXPECT_FALSE(tool->FindRaw());
    seen.push_back(done);
    return done < stopAt;
  };
  // The first frame lies before the first report, so stopAt does not hinder this find.
  ASSERT_TRUE(tool->FindRaw());
  EXPECT_EQ(tool->RawMessage(), "B1A@@A@@B@@CT");
  // Stopped in the filler: no message box, the next click goes on.
  EXPECT_FALSE(tool->FindRaw());
  EXPECT_FALSE(tool->Searching());
  EXPECT_TRUE(dialogs.Asked.empty());
  EXPECT_GE(seen.size(), 2u);
  EXPECT_EQ(tool->Controls().FindCaption, kFindNextCaption);
  EXPECT_GT(tool->ResumeOffset(), first.size());
  EXPECT_LT(tool->ResumeOffset(), first.size() + 200 * 1024);
  // Letting every report through resumes from that offset and reaches the second frame.
  stopAt = UINT64_MAX;
  ASSERT_TRUE(tool->FindRaw());
  EXPECT_EQ(tool->RawMessage(), "B1B@@A@@B@@CT");

  // Stopped inside a frame: that frame is read again from its start.
  const std::string filler(30 * 1024, 'x');
  tool->SetRawFile(dir.Write(
      "200403151200.RAW", filler + Frame("1A2B3C4D", "1512", "B1C" + std::string(50 * 1024, '@'))));
  // The first report after the SOH comes from inside the frame.
  stopAt = filler.size() + 1;
  EXPECT_FALSE(tool->FindRaw());
  EXPECT_EQ(tool->ResumeOffset(), filler.size());
  stopAt = UINT64_MAX;
  ASSERT_TRUE(tool->FindRaw());
  EXPECT_EQ(tool->RawMessage().substr(0, 3), "B1C");
}

// The window's events run while a decode runs: what they ask for waits.
TEST_F(ToolTest, CommandsDuringADecodeChangeNothingUnderIt) {
  // ProcessPendingEvents runs During in place of window events handled mid-decode; Wait returns at
  // once.
  struct TCallbackPump : IEventPump {
    std::function<void()> During;
    void ProcessPendingEvents() override {
      if (During) During();
    }
    void Wait(int /*ms*/) override {}
  } events;
  // A tool of its own, because the fixture's tool uses the null pump.
  TInteractiveDecoding busy(TToolSeams{setup, general, dialogs, status, events, rights, nullptr});
  busy.Show(true);
  busy.SetRawFile(dir.Write("200403151200.RAW", Frame("1A2B3C4D", "1512", "B1A@@A@@B@@CT") +
                                                    Frame("1A2B3C4D", "1513", "B1B@@A@@B@@CT")));
  ASSERT_TRUE(busy.SelectStation("ST"));
  ASSERT_TRUE(busy.FindRaw());
  ASSERT_TRUE(busy.SelectSensor("WL"));
  int calls = 0;
  // During the decode, every command is refused or has no effect. Afterwards the test checks the
  // message, type 0, sensor WL and the raw file are unchanged, and no dialog was shown.
  events.During = [&] {
    ++calls;
    EXPECT_TRUE(busy.Busy());
    EXPECT_FALSE(busy.FindRaw());
    EXPECT_FALSE(busy.ManualDecode());
    EXPECT_FALSE(busy.AutoDecode());
    EXPECT_FALSE(busy.SelectSensor("WL2"));
    busy.SetMessageType(3);
    busy.SetRawFile("elsewhere.RAW");
    EXPECT_EQ(busy.SaveParameters(), TSaveResult::NothingDecoded);
  };
  EXPECT_TRUE(busy.ManualDecode());
  events.During = nullptr;
  EXPECT_GT(calls, 0);
  EXPECT_FALSE(busy.Busy());
  EXPECT_EQ(busy.RawMessage(), "B1A@@A@@B@@CT");
  EXPECT_EQ(busy.MessageType(), 0);
  EXPECT_EQ(busy.Sensors()[static_cast<std::size_t>(busy.SelectedSensor())], "WL");
  EXPECT_NE(busy.RawFile(), "elsewhere.RAW");
  EXPECT_TRUE(dialogs.Asked.empty());
}

// With no file chosen, browsing returns false and the offset stays 5. A chosen file replaces the
// name, resets the offset to 0 and restores the plain find caption. The second recorded dialog was
// opened in the folder passed in.
TEST_F(ToolTest, BrowseStartsInTheReceiversFolderAndTakesTheChosenFile) {
  tool->SetResumeOffset(5);
  EXPECT_FALSE(tool->BrowseRawFile("/data/raw/"));
  EXPECT_EQ(tool->ResumeOffset(), 5u);
  dialogs.ChosenFile = "/data/raw/200403151200.txt";
  EXPECT_TRUE(tool->BrowseRawFile("/data/raw/"));
  ASSERT_EQ(dialogs.FileOptions.size(), 2u);
  EXPECT_EQ(dialogs.FileOptions[1].Title, "Select Raw File");
  EXPECT_EQ(dialogs.FileOptions[1].Filter,
            "Raw Files (*.Raw, *.txt, *.)|*.Raw;*.txt;*.|All Files (*.*)|*.*");
  EXPECT_EQ(dialogs.FileOptions[1].InitialDir, "/data/raw/");
  EXPECT_EQ(tool->RawFile(), "/data/raw/200403151200.txt");
  EXPECT_EQ(tool->ResumeOffset(), 0u);
  EXPECT_EQ(tool->Controls().FindCaption, kFindCaption);
}

// Rows end after LF; CR and LF show as "CR" and "LF" cells, so the widest row "B1AB\r\n" gives 6
// columns. Absolute positions count one-based across rows. Row 1 column 0 is 6+1 = 7. Column 9 of
// row 1 falls back to that row's fifth cell: 6+5 = 11.
TEST(RawGrid, CellsRowsAndClicks) {
  TRawGrid grid;
  grid.Show("B1AB\r\nxyz\r\nq");
  EXPECT_EQ(grid.RowCount(), 3);
  EXPECT_EQ(grid.ColumnCount(), 6);
  EXPECT_EQ(grid.Cell(0, 4), "CR");
  EXPECT_EQ(grid.Cell(0, 5), "LF");
  EXPECT_EQ(grid.Cell(2, 0), "q");
  EXPECT_EQ(grid.LinePosCaption(3), "Current Line Pos:");
  EXPECT_EQ(grid.LinePosCaption(0), "Decoding Pos:");
  struct TCase {
    int row, column;
    const char* blockId;
    int absolute, line;
  } cases[] = {
      {0, 3, "B1", 4, 2},
      {0, 3, "", 4, 5},
      {1, 0, "B1", 7, -1},
      {1, 9, "", 11, 10},  // past the row's end: its last cell
  };
  for (const auto& c : cases) {
    const auto click = grid.Click(c.row, c.column, c.blockId);
    EXPECT_EQ(click.Absolute, c.absolute) << c.row << "," << c.column;
    EXPECT_EQ(click.Line, c.line) << c.row << "," << c.column;
  }
}

// Opening with true gives the "Block ID" header and width 283. Opening with false gives "Num",
// width 253, and drops earlier rows. RowCount includes the header, while FixedRows becomes 1 only
// once a data row exists.
TEST(DecodedRows, HeaderModesAndReset) {
  TDecodedRows rows;
  rows.Open("All", true);
  EXPECT_EQ(rows.Header()[0], "Block ID");
  EXPECT_EQ(rows.WindowWidth(), 283);
  EXPECT_EQ(rows.ColumnWidth(0), 60);
  EXPECT_EQ(rows.RowCount(), 1);
  EXPECT_EQ(rows.FixedRows(), 0);
  rows.Append({"1", "2", "3", "4", ""});
  EXPECT_EQ(rows.RowCount(), 2);
  EXPECT_EQ(rows.FixedRows(), 1);
  rows.Open("ST.WL", false);
  EXPECT_EQ(rows.Header()[0], "Num");
  EXPECT_EQ(rows.WindowWidth(), 253);
  EXPECT_TRUE(rows.Rows().empty());
  rows.Close();
  EXPECT_FALSE(rows.IsOpen());
}

}  // namespace
}  // namespace qv
