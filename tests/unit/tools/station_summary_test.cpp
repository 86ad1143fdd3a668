// The station summary: choosing the ID, "Get Results" with its counters,
// "Next Message" walking to the end of the file and back to the start, and
// the messages of faulty records.
#include "tools/station_summary.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/stamp.h"
#include "fakes/scripted_dialogs.h"
#include "fakes/scripted_setup_server.h"
#include "temp_dir.h"

namespace qv {
namespace {

std::string Record(std::string_view satId, std::string_view data, char failure = 'G',
                   std::string_view length = {}) {
  std::string h = std::string(satId) + "26032120000";
  h += failure;
  h += "45+1NN045E00";
  std::string l = std::to_string(data.size() + 4);
  h += length.empty() ? std::string(5 - l.size(), '0') + l : std::string(length);
  return h + std::string(data) + "\r\n";
}

class TRecordingView : public IStationSummaryView {
 public:
  void ShowMessage(const TDcpMessage& m, std::string_view record) override {
    Shown.emplace_back(record);
    LastShown = m;
  }
  void ShowCounters(const TSummaryCounters& c) override { Counters.push_back(c); }
  void MessageProcessed(const TDcpMessage&, std::string_view record) override {
    Processed.emplace_back(record);
  }
  std::vector<std::string> Shown;
  std::vector<std::string> Processed;
  std::vector<TSummaryCounters> Counters;
  TDcpMessage LastShown;
};

class StationSummaryTest : public ::testing::Test {
 protected:
  StationSummaryTest() : caches_(server_, "North,,South,East") {
    server_.Parameters["Station:North,SatID"] = "CE0000NN";
    server_.Parameters["Station:South,SatID"] = "CE0000SS";
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> t;
    for (const auto& a : dialogs_.Asked) t.push_back(a.Text);
    return t;
  }

  TTempDir dir_;
  TScriptedSetupServer server_;
  TToolCaches caches_;
  TScriptedDialogs dialogs_;
  FakeClock clock_{{2026, 3, 1, 12, 0, 0, 0}};
  TRecordingView view_;
  TStationSummary summary_{caches_, dialogs_, clock_, view_, 0};
};

TEST_F(StationSummaryTest, ChoosingTheID) {
  // Stations: sorted, empty fields left out; the first is selected and its
  // SatID asked for.
  EXPECT_EQ(summary_.ChooseSource(TSummaryIdSource::Stations),
            (std::vector<std::string>{"East", "North", "South"}));
  // East has no SatID: Error 429, the ID stays empty.
  EXPECT_EQ(Texts(), std::vector<std::string>{"Error 429: No Satellite ID configured for East"});
  EXPECT_EQ(dialogs_.Asked[0].Kind, TDialogKind::Warning);
  EXPECT_EQ(summary_.SearchID(), "");
  summary_.SelectEntry(TSummaryIdSource::Stations, "South");
  EXPECT_EQ(summary_.SearchID(), "CE0000SS");
  // SatIDs: every station's that has one, sorted; the first selected.
  EXPECT_EQ(summary_.ChooseSource(TSummaryIdSource::SatIDs),
            (std::vector<std::string>{"CE0000NN", "CE0000SS"}));
  EXPECT_EQ(summary_.SearchID(), "CE0000NN");
  // Built once: asking again does not ask the setup again.
  const std::size_t asked = server_.Asked.size();
  summary_.ChooseSource(TSummaryIdSource::SatIDs);
  EXPECT_EQ(server_.Asked.size(), asked);
  // Custom: the text unchanged, then 8 characters when the edit is left.
  summary_.ChooseSource(TSummaryIdSource::Custom, "abc");
  EXPECT_EQ(summary_.SearchID(), "abc");
  EXPECT_TRUE(summary_.LeaveCustomID("ce0000aa"));
  EXPECT_EQ(summary_.SearchID(), "ce0000aa");
  EXPECT_FALSE(summary_.LeaveCustomID("CE00000"));
  EXPECT_EQ(summary_.SearchID(), "ce0000aa");
  EXPECT_EQ(Texts().back(), "Error 433: Satellite ID must be 8 characters in length");
  EXPECT_EQ(dialogs_.Asked.back().Kind, TDialogKind::Error);
}

TEST_F(StationSummaryTest, GetResultsCountsAndNextMessageWalksToTheEndAndBack) {
  const std::string a1 = Record("CE0000AA", "first ");
  const std::string b1 = Record("CE0000BB", "other");
  const std::string a2 = Record("CE0000AA", "two$$");
  const std::string a3 = Record("CE0000AA", "xxxxxxx", 'S');
  const std::string tail = "garbage line shorter\r\n";
  const std::string file = dir_.Write("day.RAW", a1 + b1 + a2 + a3 + tail);
  for (const std::size_t buffer : {1, 3, 40, 1 << 16}) {
    SCOPED_TRACE(buffer);
    view_ = {};
    dialogs_.Asked.clear();
    summary_.BufferSize = buffer;
    summary_.ChooseSource(TSummaryIdSource::Custom, "ce0000aa");  // lower case finds upper case
    summary_.GetResults(file);
    EXPECT_EQ(summary_.Counters(), (TSummaryCounters{3, 2, 1, 2}));
    EXPECT_EQ(view_.Shown, std::vector<std::string>{a1.substr(0, a1.size() - 2)});
    EXPECT_EQ(view_.Counters.size(), 3u);
    EXPECT_EQ(summary_.ResumeOffset(), a1.size());
    // Next Message: the second, then the third; then no further match
    // (offset stays); the same again.
    summary_.NextMessage(file);
    EXPECT_EQ(view_.Shown.back(), a2.substr(0, a2.size() - 2));
    EXPECT_EQ(view_.LastShown.Parity, 2);
    EXPECT_EQ(summary_.ResumeOffset(), a1.size() + b1.size() + a2.size());
    summary_.NextMessage(file);
    EXPECT_EQ(view_.Shown.back(), a3.substr(0, a3.size() - 2));
    const std::uint64_t last = a1.size() + b1.size() + a2.size() + a3.size();
    EXPECT_EQ(summary_.ResumeOffset(), last);
    summary_.NextMessage(file);
    EXPECT_EQ(view_.Shown.size(), 3u);
    EXPECT_EQ(summary_.ResumeOffset(), last);
    EXPECT_TRUE(dialogs_.Asked.empty());
    // Counters go on counting but are not shown again.
    EXPECT_EQ(view_.Counters.size(), 3u);
    EXPECT_EQ(summary_.Counters().TotalMessages, 5u);
  }
}

TEST_F(StationSummaryTest, AtTheEndOfTheFileNoMoreDataThenFromTheTop) {
  const std::string a1 = Record("CE0000AA", "one");
  const std::string a2 = Record("CE0000AA", "two");
  const std::string file = dir_.Write("day.RAW", a1 + a2);
  summary_.SetSearchID("CE0000AA");
  summary_.GetResults(file);
  summary_.NextMessage(file);
  EXPECT_EQ(summary_.ResumeOffset(), a1.size() + a2.size());
  summary_.NextMessage(file);
  EXPECT_EQ(Texts(), std::vector<std::string>{"No more data to read in file " + file});
  EXPECT_EQ(dialogs_.Asked.back().Kind, TDialogKind::Information);
  EXPECT_EQ(summary_.ResumeOffset(), 0u);
  summary_.NextMessage(file);
  EXPECT_EQ(view_.Shown.back(), a1.substr(0, a1.size() - 2));
}

TEST_F(StationSummaryTest, OffsetStartsAgainForAnotherFileOrID) {
  const std::string a = Record("CE0000AA", "one");
  const std::string b = Record("CE0000BB", "bee");
  const std::string f1 = dir_.Write("one.RAW", a + b + a);
  const std::string f2 = dir_.Write("two.RAW", b + a);
  summary_.SetSearchID("CE0000AA");
  summary_.GetResults(f1);
  EXPECT_EQ(summary_.ResumeOffset(), a.size());
  // Another file: from its start, not from the old offset.
  summary_.NextMessage(f2);
  EXPECT_EQ(summary_.ResumeOffset(), b.size() + a.size());
  // Another ID on the same file: from its start.
  summary_.SetSearchID("CE0000BB");
  summary_.NextMessage(f2);
  EXPECT_EQ(summary_.ResumeOffset(), b.size());
  EXPECT_TRUE(dialogs_.Asked.empty());
}

TEST_F(StationSummaryTest, MessagesOfTheScan) {
  const std::string good = Record("CE0000AA", "fine data");
  struct TCase {
    const char* name;
    std::string content;
    std::vector<std::string> texts;
    TSummaryCounters counters;
  };
  const std::string badTime = Record("CE0000AA", "x").replace(12, 2, "1x");
  const std::string badLength = Record("CE0000AA", "abc", 'G', "00a07");
  const std::vector<TCase> cases = {
      {"not found", Record("CE0000BB", "x"), {"No messages found"}, {}},
      {"empty file", "", {"No more data to read in file $"}, {}},
      // The fields after a time field that does not read are read from
      // where the time stopped, so the length does not read either.
      {"bad time",
       badTime,
       {"Error 430: Invalid date/time in message - " + badTime.substr(0, badTime.size() - 2),
        "Error 432: Errors in message data length - " + badTime.substr(0, badTime.size() - 2)},
       {1, 1, 2, 0}},
      {"bad length",
       badLength,
       {"Error 432: Errors in message data length - " + badLength.substr(0, badLength.size() - 2)},
       {1, 1, 1, 0}},
      {"good", good, {}, {1, 1, 0, 1}},
  };
  for (const TCase& c : cases) {
    dialogs_.Asked.clear();
    const std::string file = dir_.Write("case.RAW", c.content);
    summary_.SetSearchID("CE0000AA");
    summary_.GetResults(file);
    std::vector<std::string> expected = c.texts;
    for (std::string& t : expected) {
      if (t.back() == '$') t = t.substr(0, t.size() - 1) + file;
    }
    EXPECT_EQ(Texts(), expected) << c.name;
    EXPECT_EQ(summary_.Counters(), c.counters) << c.name;
  }
  // Missing selection, missing file, a directory that cannot be read.
  dialogs_.Asked.clear();
  summary_.SetSearchID("");
  summary_.GetResults(dir_.Path("case.RAW"));
  summary_.SetSearchID("CE0000AA");
  summary_.GetResults(dir_.Path("missing.RAW"));
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Please select/highlight a Station/Sat ID",
                                               dir_.Path("missing.RAW") + " does not exist"}));
}

TEST_F(StationSummaryTest, TransmitTimeUsesTheGmtOffsetAndTheClocksYear) {
  TStationSummary summary(caches_, dialogs_, clock_, view_, -2);
  const std::string file = dir_.Write("t.RAW", Record("CE0000AA", "abc"));
  summary.SetSearchID("CE0000AA");
  summary.GetResults(file);
  EXPECT_EQ(view_.LastShown.TransmitTime, EncodeStamp(2026, 2, 1, 14, 0, 0));
  EXPECT_EQ(StampText(view_.LastShown.TransmitTime), "02/01/2026 14:00:00");
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// Runs a hook at every pump call of a scan.
class THookPump : public IEventPump {
 public:
  void ProcessPendingEvents() override {
    ++Calls;
    if (Hook) Hook();
  }
  void Wait(int) override {}
  std::function<void()> Hook;
  int Calls = 0;
};

TEST_F(StationSummaryTest, ControlsFollowTheChoiceAndTheScan) {
  auto controls = [&](bool combo, bool custom, bool selection, bool next, const char* caption) {
    return TSummaryControls{combo, custom, selection, next, caption};
  };
  // Shown: nothing chosen, both choosers and Next Message disabled.
  summary_.Reset();
  EXPECT_EQ(summary_.Controls(), controls(false, false, true, false, kGetResultsCaption));
  summary_.ChooseSource(TSummaryIdSource::SatIDs);
  EXPECT_EQ(summary_.Controls(), controls(true, false, true, false, kGetResultsCaption));
  summary_.ChooseSource(TSummaryIdSource::Custom, "CE0000AA");
  EXPECT_EQ(summary_.Controls(), controls(false, true, true, false, kGetResultsCaption));
  // A refused Get Results leaves Next Message disabled.
  summary_.GetResults(dir_.Path("missing.RAW"));
  EXPECT_FALSE(summary_.Controls().NextEnabled);
  // While the scan runs everything but the stop button is disabled.
  std::string big;
  for (int i = 0; i < 4000; ++i) big += Record(i % 2 ? "CE0000AA" : "CE0000BB", "data data");
  const std::string file = dir_.Write("big.RAW", big);
  THookPump pump;
  std::vector<TSummaryControls> during;
  pump.Hook = [&] { during.push_back(summary_.Controls()); };
  summary_.SetPump(&pump);
  summary_.GetResults(file);
  ASSERT_FALSE(during.empty());
  EXPECT_EQ(during.front(), controls(false, false, false, false, kStopSearchCaption));
  EXPECT_EQ(summary_.Controls(), controls(false, true, true, true, kGetResultsCaption));
  EXPECT_EQ(summary_.Counters().TotalMessages, 2000u);
}

TEST_F(StationSummaryTest, StopEndsTheScanAndKeepsWhatWasCounted) {
  std::string big;
  for (int i = 0; i < 8000; ++i) big += Record("CE0000AA", "data data data");
  const std::string file = dir_.Write("big.RAW", big);
  THookPump pump;
  summary_.SetPump(&pump);
  summary_.SetSearchID("CE0000AA");
  // The stop button is the results button: a second Get Results from the
  // running scan stops it; Next Message meanwhile does nothing.
  pump.Hook = [&] {
    summary_.NextMessage(file);
    summary_.GetResults(file);
  };
  summary_.GetResults(file);
  EXPECT_EQ(pump.Calls, 1);
  const std::uint32_t counted = summary_.Counters().TotalMessages;
  EXPECT_GT(counted, 0u);
  EXPECT_LT(counted, 8000u);
  EXPECT_EQ(view_.Shown.size(), 1u);    // only the first match
  EXPECT_TRUE(dialogs_.Asked.empty());  // no "No messages found"
  EXPECT_FALSE(summary_.Running());
  // The next run starts afresh and runs to the end.
  pump.Hook = nullptr;
  summary_.GetResults(file);
  EXPECT_EQ(summary_.Counters().TotalMessages, 8000u);
}

TEST(StationSummaryTexts, FieldTextsAndBrowseOptions) {
  const std::string record = "1A2B3C4D26305010500G41+AHF057E0000046AAAA$";
  const TDcpMessage m = ReadDcpMessage(record, 2026, 0);
  EXPECT_EQ(SummaryFieldTexts(m, record),
            (std::vector<std::string>{"11/01/2026 01:05:00", "G", "41", "500", "71", "F", "057",
                                      "E", "42", "5", "1", "0"}));
  const TFileDialogOptions o = RawFileDialogOptions("/data/raw/");
  EXPECT_EQ(o.InitialDir, "/data/raw/");
  EXPECT_EQ(o.Title, "Select Raw file");
  EXPECT_EQ(o.DefaultExt, "*.Raw");
  EXPECT_EQ(o.Filter,
            "Raw Files (*.Raw,*.Xrw)|*.Raw;*.Xrw|Text Files (*.Txt)|*.Txt|All Files (*.*)|*.*");
}

}  // namespace
}  // namespace qv
