// The decoder parameter dialog without its window: the show steps, the
// channel list, the validation with its folder questions and the
// write-back to the setup server.
#include "tools/decoder_params.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/stamp.h"
#include "fakes/scripted_dialogs.h"
#include "fakes/scripted_setup_server.h"

namespace qv {
namespace {

// A setup server that keeps channels as parameters, answers "-CHANNEL,*"
// from them and can be told to fail single writes.
class TChannelServer : public TScriptedSetupServer {
 public:
  // The hook answers only the key "-CHANNEL,*", by joining the names of the stored
  // "Channel,<name>" parameters with commas in the map's key order. With the fixture's parameters
  // this gives "057,101". Setting FailChannelQuery gives an empty inner optional instead of a
  // list, and any other key gets an empty outer optional.
  TChannelServer() {
    OnGetParameter = [this](const std::string& key) -> std::optional<std::optional<std::string>> {
      if (key != "-CHANNEL,*") return std::nullopt;
      if (FailChannelQuery) return std::optional<std::string>();
      std::string list;
      for (const auto& [k, v] : Parameters) {
        // rfind with position 0 only matches at the start, so this is a prefix test. substr(8)
        // then drops the eight characters of "Channel,".
        if (k.rfind("Channel,", 0) != 0) continue;
        if (!list.empty()) list += ',';
        list += k.substr(8);
      }
      return std::optional<std::string>(list);
    };
  }
  bool SetParameter(const std::string& key, const std::string& value) override {
    // A key in FailKeys is refused before it reaches the base class, so the stored value stays as
    // it was. That is what lets a test check that a failed channel write leaves the old topic in
    // place.
    if (FailKeys.count(key) != 0) return false;
    return TScriptedSetupServer::SetParameter(key, value);
  }
  bool RemoveEntry(const std::string& section, const std::string& name) override {
    // Every call is logged as "section,name", but only "Channel,<name>" is erased, whatever the
    // section. The tests expect the section to arrive as "CHANNEL".
    Removed.push_back(section + "," + name);
    Parameters.erase("Channel," + name);
    return true;
  }
  bool SetDecoderSetup(const Variant& record) override {
    // With FailRecords set, the record is neither stored nor reported as written. This lets a test
    // check that a failed OK changes nothing in the caller's copies.
    if (FailRecords) return false;
    Decoder = record;
    return true;
  }
  bool SetGeneralSetup(const Variant& record) override {
    if (FailRecords) return false;
    General = record;
    return true;
  }
  bool FailChannelQuery = false;
  bool FailRecords = false;
  std::set<std::string> FailKeys;
  std::vector<std::string> Removed;
};

// Existence is plain membership in Present. Create logs every attempt, failed ones included, and
// adds the directory to Present only when CanCreate is true.
class TFakeDirectories : public IDirectories {
 public:
  bool Exists(const std::string& dir) override { return Present.count(dir) != 0; }
  bool Create(const std::string& dir) override {
    Created.push_back(dir);
    if (!CanCreate) return false;
    Present.insert(dir);
    return true;
  }
  // These hold the directories that the fixture's setup paths use, so those paths pass validation
  // without a question being asked.
  std::set<std::string> Present = {"/data/", "/data/b/", "/tables/", "/log/"};
  std::vector<std::string> Created;
  bool CanCreate = true;
};

// The bias is in seconds and is positive for a zone behind GMT. 18000 seconds becomes the offset
// "5" that the local-time test expects.
std::int32_t BiasOfNewYork() {
  return 5 * 3600;
}

class DecoderParms : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keys follow the "Channel,<name>" form that TChannelServer lists. BaseTime 600 and
    // DecodeInterval 3600 are seconds, shown as "00:10:00" and "01:00:00".
    server.Parameters = {{"Channel,057", "GOESTimed"}, {"Channel,101", "GOESRandom"}};
    decoder.AutoDecodePath = "/data/b/*.RAW";
    decoder.BaseTime = 600;
    decoder.DecodeInterval = 3600;
    decoder.QualityPath = "/log/";
    general.TablePath = "/tables/";
    general.GMTOffset = 3;
  }
  void Show(bool fullRights = true) { parms.Show(decoder, general, true, fullRights); }
  // This collects the text of every box the dialog asked for, in the order they were asked, so a
  // test can compare the whole sequence.
  std::vector<std::string> Texts() const {
    std::vector<std::string> t;
    for (const auto& a : dialogs.Asked) t.push_back(a.Text);
    return t;
  }

  TChannelServer server;
  TScriptedDialogs dialogs;
  TFakeDirectories dirs;
  FakeClock clock;
  // Members are built in declaration order. The server, dialogs, directories and clock are
  // declared above, so they exist before parms takes them as seams.
  TDecoderParms parms{TDecoderParmsSeams{server, dialogs, dirs, clock, &BiasOfNewYork}};
  TDecoderSetup decoder;
  TGeneralSetup general;
};

TEST(DecoderParmsText, ChannelLinesArePadded) {
  EXPECT_EQ(ChannelLine("057", "GOESTimed"), "057            GOESTimed                ");
  // The lowercase name "intlrandom" finds index 4. "GOES", which only starts some format names,
  // finds none and gives -1.
  EXPECT_EQ(MessageFormatIndex("intlrandom"), 4);
  EXPECT_EQ(MessageFormatIndex("GOES"), -1);
}

TEST(DecoderParmsText, ZoneBiasRoundsToWholeHours) {
  const struct {
    std::int32_t bias, hours;
  } cases[] = {{0, 0},       {5 * 3600, 5}, {4 * 3600, 4},
               {-3600, -1},  {-19800, -6},  // India, 5:30 ahead of GMT
               {-20700, -6},                // Nepal, 5:45 ahead
               {12600, 4},                  // Newfoundland summer, 2:30 behind
               {1799, 0}};
  // The sign of the bias is kept, and a half hour or more rounds away from zero. For example,
  // -19800 is -5.5 h and becomes -6, 12600 is 3.5 h and becomes 4, and 1799 is under half an hour
  // and becomes 0.
  for (const auto& c : cases) EXPECT_EQ(GMTOffsetHours(c.bias), c.hours) << c.bias;
}

TEST_F(DecoderParms, ShowFillsTheControls) {
  Show();
  const TDecoderParmsControls& c = parms.Controls();
  EXPECT_EQ(c.AutoPath, "/data/b/");
  EXPECT_EQ(c.AutoFile, "*.RAW");
  EXPECT_EQ(c.BaseTime, "00:10:00");
  EXPECT_EQ(c.AutoInterval, "01:00:00");
  EXPECT_EQ(c.GMTOffset, "3");
  EXPECT_EQ(c.QualityInfo, "Data will be stored in ASCII files named QLyymmdd.LOG");
  EXPECT_EQ(c.Channels, (std::vector<TChannelEntry>{{"057", "GOESTimed"}, {"101", "GOESRandom"}}));
  EXPECT_EQ(parms.LoadedChannels(), (std::vector<std::string>{"057", "101"}));
  EXPECT_TRUE(c.OkEnabled);
}

TEST_F(DecoderParms, AutoDecodePathWithoutAFilePartKeepsTheDefaultMask) {
  // A path ending in "/" has an empty file part, so the mask falls back to "*.RAW".
  decoder.AutoDecodePath = "/data/raw/";
  Show();
  EXPECT_EQ(parms.Controls().AutoPath, "/data/raw/");
  EXPECT_EQ(parms.Controls().AutoFile, "*.RAW");
}

TEST_F(DecoderParms, AReadOnlyUserSeesTheDialogWithOkDisabled) {
  Show(false);
  // Without full rights the controls are still filled (both channels are listed); only OK is
  // disabled.
  EXPECT_FALSE(parms.Controls().OkEnabled);
  EXPECT_EQ(parms.Controls().Channels.size(), 2u);
}

TEST_F(DecoderParms, ChannelEdits) {
  struct TCase {
    const char* name;
    const char* typed;
    int selected;  // -1: Add, else Update of that line
    bool accepted;
    const char* edit;  // the edit afterwards
    std::vector<TChannelEntry> lines;
    bool warned;
  };
  const TChannelEntry l57 = {"057", "GOESTimed"};
  const TChannelEntry l101 = {"101", "GOESRandom"};
  const TCase cases[] = {
      {"7 becomes 007", "7", -1, true, "007", {l57, l101, {"007", "ARGOS"}}, false},
      {"57 is listed", "57", -1, false, "057", {l57, l101}, true},
      {"update with 007", "7", 0, true, "007", {{"007", "ARGOS"}, l101}, false},
      {"longer texts stay", "1234", -1, true, "1234", {l57, l101, {"1234", "ARGOS"}}, false},
      // Longer than the line's 14 places: kept whole, not cut when written.
      {"a long channel",
       "123456789012345678",
       -1,
       true,
       "123456789012345678",
       {l57, l101, {"123456789012345678", "ARGOS"}},
       false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing Asked and calling Show again makes each case start from the server's two channels,
    // with no boxes left over from the case before.
    dialogs.Asked.clear();
    Show();
    if (c.selected >= 0) parms.SelectChannel(c.selected);
    parms.Controls().ChannelEdit = c.typed;
    parms.Controls().Topic = "ARGOS";
    EXPECT_EQ(c.selected < 0 ? parms.AddChannel() : parms.UpdateChannel(), c.accepted);
    EXPECT_EQ(parms.Controls().ChannelEdit, c.edit);
    EXPECT_EQ(parms.Controls().Channels, c.lines);
    EXPECT_EQ(parms.Controls().ChannelEditRed, c.warned);
    EXPECT_EQ(Texts(), c.warned ? std::vector<std::string>{kDuplicateChannelText}
                                : std::vector<std::string>{});
  }
}

TEST_F(DecoderParms, SelectingALinePutsItIntoTheEdits) {
  // "custom" is not an offered format, so selecting this line leaves Topic empty. After
  // DeleteChannel nothing is selected, so a second delete is refused.
  server.Parameters["Channel,200"] = "custom";
  Show();
  parms.SelectChannel(1);
  EXPECT_EQ(parms.Controls().ChannelEdit, "101");
  EXPECT_EQ(parms.Controls().Topic, "GOESRandom");
  parms.SelectChannel(2);
  EXPECT_EQ(parms.Controls().Topic, "");  // not one of the offered formats
  EXPECT_TRUE(parms.DeleteChannel());
  EXPECT_EQ(parms.Controls().Channels.size(), 2u);
  EXPECT_FALSE(parms.DeleteChannel());  // nothing selected any more
}

TEST_F(DecoderParms, AutoDecodePathValidation) {
  struct TCase {
    const char* name;
    const char* path;
    TDialogAnswer answer;
    bool canCreate;
    bool result;
    const char* autoDecodePath;  // nullptr: unchanged
    std::vector<std::string> texts;
  };
  // "/data/a" has no final "/", so it is cut at its last slash to "/data/". The mask is added
  // once, after the whole list.
  const TCase cases[] = {
      // Only the whole text gets a final "/", so the first directory is cut
      // to its parent.
      {"two directories",
       "/data/a,/data/b",
       TDialogAnswer::Yes,
       true,
       true,
       "/data/,/data/b/*.RAW",
       {}},
      {"missing, No drops it",
       "/data/b/,/new/",
       TDialogAnswer::No,
       true,
       true,
       "/data/b/*.RAW",
       {"/new/ does not exist.  Do you wish to create it?"}},
      {"missing, Yes creates it",
       "/new/",
       TDialogAnswer::Yes,
       true,
       true,
       "/new/*.RAW",
       {"/new/ does not exist.  Do you wish to create it?"}},
      {"creation fails",
       "/new/",
       TDialogAnswer::Yes,
       false,
       false,
       nullptr,
       {"/new/ does not exist.  Do you wish to create it?", "Error 102: Unable to create /new/"}},
      {"no directory part",
       "raw,/data/b/",
       TDialogAnswer::Yes,
       true,
       false,
       nullptr,
       {"Invalid Auto Decode Path"}},
      {"empty", "", TDialogAnswer::Yes, true, true, "*.RAW", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs.Asked.clear();
    dialogs.Answer = c.answer;
    dirs.CanCreate = c.canCreate;
    // Removing "/new/" undoes a creation by an earlier case, so each case finds the folder missing
    // again.
    dirs.Present.erase("/new/");
    Show();
    parms.Controls().AutoPath = c.path;
    EXPECT_EQ(parms.ValidateAndCollect(), c.result);
    EXPECT_EQ(parms.WorkingDecoder().AutoDecodePath,
              c.autoDecodePath ? c.autoDecodePath : decoder.AutoDecodePath);
    EXPECT_EQ(Texts(), c.texts);
  }
}

TEST_F(DecoderParms, TimesAndOffsetValidation) {
  struct TCase {
    const char* name;
    const char* baseTime;
    const char* interval;
    bool custom;
    const char* offset;
    bool result;
    const char* text;  // the error box, nullptr for none
  };
  // "00:30:00" and "00:15:00" collect to 1800 and 900 seconds. An interval of zero is refused. The
  // typed offset is only parsed when the custom offset is chosen; otherwise the stored 3 is kept
  // and "two" is never read.
  const TCase cases[] = {
      {"good", "00:30:00", "00:15:00", true, "-2", true, nullptr},
      {"interval 0 refused", "00:30:00", "00:00:00", false, "3", false, kInvalidIntervalText},
      {"offset not a number", "00:30:00", "00:15:00", true, "two", false, kInvalidGMTOffsetText},
      {"offset unused without custom", "00:30:00", "00:15:00", false, "two", true, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs.Asked.clear();
    Show();
    parms.Controls().BaseTime = c.baseTime;
    parms.Controls().AutoInterval = c.interval;
    parms.SetCustomGMT(c.custom);
    parms.Controls().GMTOffset = c.offset;
    EXPECT_EQ(parms.ValidateAndCollect(), c.result);
    EXPECT_EQ(Texts(), c.text ? std::vector<std::string>{c.text} : std::vector<std::string>{});
    if (c.result) {
      EXPECT_EQ(parms.WorkingDecoder().BaseTime, 1800);
      EXPECT_EQ(parms.WorkingDecoder().DecodeInterval, 900);
      EXPECT_EQ(parms.WorkingGeneral().GMTOffset, c.custom ? -2 : 3);
    }
    // Only an unreadable offset turns the offset edit red; a refused interval leaves it alone.
    EXPECT_EQ(parms.Controls().GMTOffsetRed, c.text == kInvalidGMTOffsetText);
  }
}

TEST_F(DecoderParms, LocalTimeDisablesTheOffsetAndShowsTheZones) {
  general.DecodeToLocalTime = true;
  // With both flags stored, local time is chosen. Custom is cleared, both offset controls are
  // disabled, and the offset shown comes from the computer's bias, not from the stored value.
  general.CustomGMTOffset = true;  // local time wins
  Show();
  const TDecoderParmsControls& c = parms.Controls();
  EXPECT_TRUE(c.GMTToLocal);
  EXPECT_FALSE(c.CustomGMT);
  EXPECT_FALSE(c.CustomGMTEnabled);
  EXPECT_FALSE(c.GMTOffsetEnabled);
  EXPECT_EQ(c.GMTOffset, "5");  // the computer's zone, not the stored 3

  // An offset typed before local time was chosen is not used.
  parms.SetGMTToLocal(false);
  parms.SetCustomGMT(true);
  EXPECT_TRUE(parms.Controls().GMTOffsetEnabled);
  parms.Controls().GMTOffset = "9";
  // Choosing local time again clears the custom choice. The "9" typed meanwhile is therefore
  // dropped, and the collected offset stays at the stored 3.
  parms.SetGMTToLocal(true);
  EXPECT_FALSE(parms.Controls().CustomGMT);
  EXPECT_FALSE(parms.Controls().GMTOffsetEnabled);
  ASSERT_TRUE(parms.ValidateAndCollect());
  EXPECT_TRUE(parms.WorkingGeneral().DecodeToLocalTime);
  EXPECT_FALSE(parms.WorkingGeneral().CustomGMTOffset);
  EXPECT_EQ(parms.WorkingGeneral().GMTOffset, 3);
}

TEST_F(DecoderParms, MissingTablePathAnsweredNoKeepsTheDialogOpenButCollectsTheRest) {
  Show();
  dialogs.Answer = TDialogAnswer::No;
  // "/missing" gets a final "/" before the question. Answering No keeps the old table path and
  // fails validation, yet the client list and SaveItems are still collected, and no folder is
  // created.
  parms.Controls().TablePath = "/missing";
  parms.Controls().Clients = "logger";
  parms.Controls().SaveItems = true;
  EXPECT_FALSE(parms.ValidateAndCollect());
  EXPECT_EQ(Texts(),
            std::vector<std::string>{"/missing/ does not exist.  Do you wish to create it?"});
  EXPECT_EQ(parms.WorkingGeneral().TablePath, "/tables/");
  EXPECT_EQ(parms.WorkingDecoder().ClientList, "logger");
  EXPECT_TRUE(parms.WorkingDecoder().SaveItems);
  EXPECT_TRUE(dirs.Created.empty());
}

TEST_F(DecoderParms, OkWritesTheChannelsAndBothRecords) {
  Show();
  // After deleting "057" and adding "3", which becomes "003" with INTLTimed, OK must write "003",
  // keep "101" and remove "057". The interval "00:20:00" is 1200 seconds; it reaches both the
  // stored record and the caller's copy, and ChangeTime is stamped from the fake clock.
  parms.SelectChannel(0);
  ASSERT_TRUE(parms.DeleteChannel());
  parms.Controls().ChannelEdit = "3";
  parms.Controls().Topic = "INTLTimed";
  ASSERT_TRUE(parms.AddChannel());
  parms.Controls().AutoInterval = "00:20:00";
  TDecoderSetup processDecoder = decoder;
  TGeneralSetup processGeneral = general;
  ASSERT_TRUE(parms.Ok(processDecoder, processGeneral));
  EXPECT_EQ(server.Parameters, (std::map<std::string, std::string>{{"Channel,003", "INTLTimed"},
                                                                   {"Channel,101", "GOESRandom"}}));
  EXPECT_EQ(server.Removed, std::vector<std::string>{"CHANNEL,057"});
  TDecoderSetup stored;
  ASSERT_EQ(FromVariant(*server.Decoder, stored), rrOk);
  EXPECT_EQ(stored.DecodeInterval, 1200);
  EXPECT_EQ(stored.ChangeTime, NowStamp(clock));
  EXPECT_EQ(processDecoder.DecodeInterval, 1200);
  TGeneralSetup storedGeneral;
  ASSERT_EQ(FromVariant(*server.General, storedGeneral), rrOk);
  EXPECT_EQ(storedGeneral.TablePath, "/tables/");
}

// One line is an operator's choice like any other: it is written, and the
// channels taken out of the list are deleted.  Only a list that the server
// could not supply, and that nobody touched, leaves the channels alone.
TEST_F(DecoderParms, WhichChannelWritesHappen) {
  struct TCase {
    const char* name;
    bool queryFails;
    int deleteLines;  // lines deleted from the top
    bool addOne;
    std::vector<std::string> removed;
    std::size_t writes;
  };
  const TCase cases[] = {
      {"one line left", false, 1, false, {"CHANNEL,057"}, 1},
      {"no line left", false, 2, false, {"CHANNEL,057", "CHANNEL,101"}, 0},
      {"query failed, untouched", true, 0, false, {}, 0},
      {"query failed, one added", true, 0, true, {}, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's SetUp runs once per test, so it is called again to restore the server's
    // channels and the setups for each case. Removed and Written are not touched by SetUp, so they
    // are cleared here.
    SetUp();
    server.Removed.clear();
    server.Written.clear();
    // A failed query loads no channels. Nothing can then be removed, and only a line added by hand
    // is written.
    server.FailChannelQuery = c.queryFails;
    Show();
    for (int i = 0; i < c.deleteLines; ++i) {
      parms.SelectChannel(0);
      parms.DeleteChannel();
    }
    if (c.addOne) {
      parms.Controls().ChannelEdit = "9";
      parms.Controls().Topic = "ARGOS";
      parms.AddChannel();
    }
    ASSERT_TRUE(parms.ValidateAndCollect());
    EXPECT_TRUE(parms.WriteBack());
    EXPECT_EQ(server.Removed, c.removed);
    EXPECT_EQ(server.Written.size(), c.writes);
  }
}

// The list shows a long channel in its 14 places, but writes it back whole.
TEST_F(DecoderParms, ALongChannelOfTheServerSurvivesAnOk) {
  // This sixteen-character name is longer than the list's fourteen places. Writing it back
  // unchanged means neither a removal nor a changed parameter appears.
  server.Parameters = {{"Channel,1234567890123456", "INTLRandom"}, {"Channel,057", "ARGOS"}};
  const auto before = server.Parameters;
  Show();
  ASSERT_TRUE(parms.ValidateAndCollect());
  ASSERT_TRUE(parms.WriteBack());
  EXPECT_TRUE(server.Removed.empty());
  EXPECT_EQ(server.Parameters, before);
}

TEST_F(DecoderParms, AChannelWhoseWriteFailedIsNotDeleted) {
  // The update of "101" to ARGOS fails. WriteBack reports it with the update-failed box, removes
  // nothing and leaves GOESRandom stored.
  server.FailKeys = {"Channel,101"};
  Show();
  parms.SelectChannel(1);
  parms.Controls().Topic = "ARGOS";
  ASSERT_TRUE(parms.UpdateChannel());
  ASSERT_TRUE(parms.ValidateAndCollect());
  EXPECT_FALSE(parms.WriteBack());
  EXPECT_EQ(Texts(), std::vector<std::string>{kUpdateFailedText});
  EXPECT_TRUE(server.Removed.empty());
  EXPECT_EQ(server.Parameters.at("Channel,101"), "GOESRandom");
}

TEST_F(DecoderParms, AFailedWriteBackLeavesTheProcessRecordsAlone) {
  // While the server refuses the records, OK fails and the caller's decoder keeps 3600. Once the
  // server is back, the same edits go through as 300 seconds ("00:05:00") and no box is asked.
  server.FailRecords = true;
  Show();
  parms.Controls().AutoInterval = "00:05:00";
  TDecoderSetup processDecoder = decoder;
  TGeneralSetup processGeneral = general;
  EXPECT_FALSE(parms.Ok(processDecoder, processGeneral));
  EXPECT_EQ(Texts(), std::vector<std::string>{kUpdateFailedText});
  EXPECT_EQ(processDecoder.DecodeInterval, 3600);

  // The server is back: a second OK goes through.
  server.FailRecords = false;
  dialogs.Asked.clear();
  EXPECT_TRUE(parms.Ok(processDecoder, processGeneral));
  EXPECT_EQ(processDecoder.DecodeInterval, 300);
  EXPECT_TRUE(dialogs.Asked.empty());
}

}  // namespace
}  // namespace qv
