// The whole road of a message: raw files made from descriptions, decoded
// through the file loop with the in-process setup store and the item
// database, then checked item by item.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/event_pump.h"
#include "base/stamp.h"
#include "core/decode_session.h"
#include "decoding/eumetsat_decoder.h"
#include "fakes/recording_status_sink.h"
#include "items/database.h"
#include "rawinput/raw_description.h"
#include "setup/setup_store.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Three stations: RIVER1 sends ASCII values after ":", LAKE2 six-bit
// values after "B1", OFF3 is disabled; QUIET4 has no SatID.
constexpr const char* kSetup = R"({
  "General": {"StationList": "RIVER1,LAKE2,OFF3,QUIET4", "DecodeAll": false},
  "Decoder": {"SaveItems": true},
  "DataServer": {},
  "Mux": {},
  "Stations": {
    "RIVER1": {"SatID": "1A2B3C4D", "Enable": "YES", "SiteType": "pylor", "SensorList": "WL,Q"},
    "LAKE2": {"SatID": "2B3C4D5E", "Enable": "YES", "SiteType": "NONE", "SensorList": "WL"},
    "OFF3": {"SatID": "3C4D5E6F", "Enable": "NO", "SiteType": "NONE", "SensorList": "WL"},
    "QUIET4": {"Enable": "YES", "SiteType": "NONE", "SensorList": "WL"}
  },
  "Sensors": {
    "RIVER1": {
      "WL": {"ENABLED": true, "RIGHT_DIGIT": 2},
      "Q": {"ENABLED": true, "RIGHT_DIGIT": 1, "EQUATION": "X*10"}
    },
    "LAKE2": {"WL": {"ENABLED": true, "RIGHT_DIGIT": 0}},
    "OFF3": {"WL": {"ENABLED": true, "RIGHT_DIGIT": 0}},
    "QUIET4": {"WL": {"ENABLED": true, "RIGHT_DIGIT": 0}}
  },
  "Schemes": {
    "GOESTIMED": {
      "RIVER1": {
        "WL": {"ENABLED": true, "FORMAT": "ASCII", "BLOCK_ID": ":", "BYTE_POS": 1, "BYTE_SIZE": 0,
               "AMOUNT": 1},
        "Q": {"ENABLED": true, "FORMAT": "ASCII", "BLOCK_ID": ":", "BYTE_POS": 1, "BYTE_SIZE": 0,
              "SKIP_COMMA": 1, "AMOUNT": 1}
      },
      "LAKE2": {
        "WL": {"ENABLED": true, "FORMAT": "6BIT", "BLOCK_ID": "B1", "BYTE_POS": 1, "BYTE_SIZE": 3,
               "AMOUNT": 1}
      },
      "OFF3": {"WL": {"ENABLED": true, "FORMAT": "6BIT", "BYTE_POS": 1, "BYTE_SIZE": 3, "AMOUNT": 1}}
    }
  }
})";

// An event pump whose steps a test can watch.
class THookPump : public IEventPump {
 public:
  void ProcessPendingEvents() override {
    if (OnEvents) OnEvents();
  }
  void Wait(int /*ms*/) override {}
  bool RunsEvents() const override { return Runs; }
  std::function<void()> OnEvents;
  bool Runs = true;  // as a window's pump: events may read and write items
};

class FileLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() /
            ("qv_loop_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
    StartSession(kSetup);
  }
  void TearDown() override {
    session_.reset();
    store_.reset();
    fs::remove_all(home_);
  }

  void StartSession(const std::string& setupText) {
    session_.reset();
    std::string error;
    store_ = TSetupStore::FromText(setupText, "", Home(), NowStamp(clock_), error);
    ASSERT_TRUE(store_) << error;
    session_ = std::make_unique<TDecodeSession>(*store_, sink_, clock_, pump_, Home());
    ASSERT_TRUE(session_->Start(error)) << error;
  }

  std::string Home() const { return home_.string() + "/"; }
  std::string RawPath(const std::string& name = "DAY1.RAW") const { return Home() + name; }
  std::string PosPath(const std::string& name = "DAY1.POS") const { return Home() + name; }

  // Writes the raw file that `description` describes; returns its bytes.
  std::string MakeRaw(const std::string& description, const std::string& path) {
    std::string bytes;
    std::string error;
    EXPECT_TRUE(BuildRawFile(description, path, bytes, error)) << error;
    EXPECT_TRUE(WriteFileAtomically(path, bytes));
    return bytes;
  }
  std::string MakeRaw(const std::string& description) { return MakeRaw(description, RawPath()); }

  std::string Item(const std::string& key) {
    std::string value;
    session_->Database().GetValue(key, value);
    return value;
  }
  bool HasItem(const std::string& key) { return session_->Database().ItemExists(key); }
  std::string PosText() {
    std::string text;
    return ReadWholeFile(PosPath(), text) ? text : "(none)";
  }
  int CountMessages(const std::string& prefix) const {
    int n = 0;
    for (const std::string& m : sink_.Messages) n += m.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  fs::path home_;
  FakeClock clock_;
  TRecordingStatusSink sink_;
  THookPump pump_;
  std::unique_ptr<TSetupStore> store_;
  std::unique_ptr<TDecodeSession> session_;
};

// One message of each kind, an hour apart on 2026-11-01.
const std::string kRiver0600 =
    "SatID=1A2B3C4D FrameTime=2026-11-01T06:00:12.750 ChannelFreq=402101500 FreqOffset=-12600 "
    "CarrierLevel=42.5 ModLevel=71 BooleanFlags=0x6F data=:1.25,3.4 \n";
const std::string kLake0600 =
    "SatID=2B3C4D5E FrameTime=2026-11-01T06:00:30 ChannelFreq=402185500 FreqOffset=-99 "
    "CarrierLevel=-33 ModLevel=50 data=B1@Ab.\n";
const std::string kRiver0700 =
    "SatID=1A2B3C4D FrameTime=2026-11-01T07:00:12 ChannelFreq=402101500 FreqOffset=25 "
    "CarrierLevel=-75.5 ModLevel=10 FrameSyncErr=1 data=:1.30,3.5 \n";

TEST_F(FileLoopTest, StartupCreatesTheGlobalStationAndSensorItems) {
  for (const char* key : {"$TIMETAG", "$REALTIME", "$DECODETYPE", "$QUALITY", "$STATUS", "$ERROR",
                          "RIVER1.$SIGNAL_STRENGTH", "RIVER1.$POLLSTATUS", "RIVER1.WL", "RIVER1.Q",
                          "LAKE2.WL", "OFF3.$CHANNEL", "QUIET4.$SATID", "QUIET4.WL"}) {
    EXPECT_TRUE(HasItem(key)) << key;
    EXPECT_EQ(Item(key), "") << key;
  }
  EXPECT_EQ(session_->Database().Count(), 6 + 4 * 16 + 5);
}

TEST_F(FileLoopTest, MessagesBecomeQualityItemsValuesAndTimeTags) {
  const std::string bytes = MakeRaw(kRiver0600 + kLake0600);
  ASSERT_TRUE(session_->DecodeFile(RawPath(), false));
  session_->Decoder().EndStation();

  const std::map<std::string, std::string> expected = {
      {"RIVER1.$SATID", "1A2B3C4D"},
      {"RIVER1.$SIGNAL_STRENGTH", "117"},
      {"RIVER1.$FREQUENCY_ERROR", "252"},
      {"RIVER1.$DATA_QUALITY", "N"},
      {"RIVER1.$FAILURE_CODE", "G"},
      {"RIVER1.$GOES_SPACECRAFT", "M"},
      {"RIVER1.$ORIGINAL_LENGTH", "10"},
      {"RIVER1.$ACTUAL_LENGTH", "10"},
      {"RIVER1.$CHANNEL", "1"},
      {"RIVER1.$MODULATION", "H"},
      {"RIVER1.WL", "1.25"},
      {"RIVER1.Q", "34.0"},
      {"LAKE2.$SIGNAL_STRENGTH", "42"},
      {"LAKE2.$FREQUENCY_ERROR", "1"},
      {"LAKE2.$CHANNEL", "57"},
      {"LAKE2.$MODULATION", "N"},
      {"LAKE2.WL", "98"},  // "@Ab": 0, 1, 34 in six bits
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(Item(key), value) << key;

  // Two records per message: the quality items at the message time (the
  // half second dropped), in their order, then the decoded values at the
  // value time (sensors in name order).
  EXPECT_EQ(Item("RIVER1.$TIMETAG"), "11/01/2026 06:00:00,Q,34.0,WL,1.25");
  EXPECT_EQ(Item("LAKE2.$TIMETAG"), "11/01/2026 06:00:00,WL,98");
  EXPECT_EQ(Item("$TIMETAG"), "11/01/2026 06:00:00,LAKE2.WL,98");

  EXPECT_EQ(PosText(), PositionText(static_cast<std::int64_t>(bytes.size())));
  EXPECT_EQ(CountMessages("GOESTIMED from RIVER1 on  at 11/01/2026 06:00:12"), 1);
  EXPECT_EQ(CountMessages("Message from Station: LAKE2 - B1@Ab"), 1);
  EXPECT_EQ(CountMessages("Starting processing file  " + RawPath()), 1);
  EXPECT_EQ(CountMessages("Completed processing of file " + RawPath()), 1);
}

TEST_F(FileLoopTest, QualityRecordHoldsTheStatusItemsInTheirOrder) {
  // OFF3 is disabled: its message sets the "$" items and decodes nothing,
  // so its record is the quality record.
  MakeRaw(
      "SatID=3C4D5E6F FrameTime=2026-11-01T06:00:45 ChannelFreq=402000000 FreqOffset=120 "
      "CarrierLevel=10 ModLevel=20 Trailer=20BB53C5 data=@@@A\n");
  ASSERT_TRUE(session_->DecodeFile(RawPath(), false));
  session_->Decoder().EndStation();
  EXPECT_EQ(Item("OFF3.$TIMETAG"),
            "11/01/2026 06:00:45,$SATID,3C4D5E6F,$SIGNAL_STRENGTH,85,$FREQUENCY_ERROR,2,"
            "$DATA_QUALITY,N,$FAILURE_CODE,?,$GOES_SPACECRAFT,M,$ORIGINAL_LENGTH,4,"
            "$ACTUAL_LENGTH,4");
  EXPECT_EQ(Item("OFF3.WL"), "");
  EXPECT_EQ(Item("OFF3.$CHANNEL"), "");  // below channel 1: no channel
  EXPECT_FALSE(HasItem("OFF3.$CHANNEL.$LASTUPDATE"));
  EXPECT_EQ(Item("OFF3.$MODULATION"), "L");
  EXPECT_EQ(Item("OFF3.$FAILURE_CODE"), "?");
}

// The channel and the modulation class are items of their own, with
// last-update items, but no part of the record that clients parse.
TEST_F(FileLoopTest, ChannelAndModulationAreSetOutsideTheRecord) {
  MakeRaw(
      "SatID=3C4D5E6F FrameTime=2026-11-01T07:00:12 ChannelFreq=402185500 ModLevel=10 data=@@@A\n"
      "SatID=3C4D5E6F FrameTime=2026-11-01T06:00:12 ChannelFreq=402101500 ModLevel=71 data=@@@B\n");
  ASSERT_TRUE(session_->DecodeFile(RawPath(), false));
  session_->Decoder().EndStation();
  const std::string quality =
      "$SATID,3C4D5E6F,$SIGNAL_STRENGTH,120,$FREQUENCY_ERROR,0,$DATA_QUALITY,N,$FAILURE_CODE,G,"
      "$GOES_SPACECRAFT,M,$ORIGINAL_LENGTH,4,$ACTUAL_LENGTH,4";
  std::string global = quality;
  for (std::size_t at = 0; (at = global.find('$', at)) != std::string::npos; at += 6) {
    global.insert(at, "OFF3.");
  }
  for (const char* key : {"OFF3.$TIMETAG", "OFF3.$GOESTIMED"}) {
    EXPECT_EQ(Item(key), "11/01/2026 06:00:12," + quality) << key;
  }
  // The later message's record was the last whose values passed.
  EXPECT_EQ(Item("$REALTIME"), "11/01/2026 07:00:12," + global);
  // The older message does not overwrite the newer one's channel.
  EXPECT_EQ(Item("OFF3.$CHANNEL"), "57");
  EXPECT_EQ(Item("OFF3.$MODULATION"), "L");
  EXPECT_EQ(Item("OFF3.$CHANNEL.$LASTUPDATE"), "11/01/2026 07:00:12");
  EXPECT_EQ(Item("OFF3.$MODULATION.$LASTUPDATE"), "11/01/2026 07:00:12");
  EXPECT_EQ(Item("OFF3.$LASTUPDATE"), "11/01/2026 07:00:12");
}

TEST_F(FileLoopTest, UnknownSatIDIsNamedAndSkipped) {
  MakeRaw("SatID=99 FrameTime=2026-11-01T06:00:00 data=hello\n");
  ASSERT_TRUE(session_->DecodeFile(RawPath(), false));
  // The decoder holds the default record of the station named after it.
  EXPECT_EQ(session_->Decoder().StationRecord().StationName, "0099");
  MakeRaw("SatID=99 FrameTime=2026-11-01T06:00:00 data=hello\n" + kLake0600);
  ASSERT_TRUE(session_->DecodeFile(RawPath(), true));
  EXPECT_EQ(session_->Decoder().StationRecord().StationName, "LAKE2");
  EXPECT_EQ(CountMessages("Message from Station: 0099 - hello"), 2);
  EXPECT_EQ(CountMessages("GOESTIMED from 0099"), 0);
  EXPECT_EQ(CountMessages("GOESTIMED from LAKE2"), 1);
  EXPECT_FALSE(HasItem("0099.$SATID"));
  for (const std::string& key : session_->Database().Keys()) {
    EXPECT_NE(key.rfind("0099", 0), 0u) << key;
  }
  EXPECT_EQ(session_->Loop().Counts().Records, 3u);
  EXPECT_EQ(session_->Loop().Counts().Messages, 1u);
  // A station with no SatID gets nothing.
  EXPECT_EQ(Item("QUIET4.$SATID"), "");
}

TEST_F(FileLoopTest, SiteTypePylorIsRewrittenAtTheFirstMessage) {
  EXPECT_EQ(store_->GetParameter("Station:RIVER1,SiteType").value_or(""), "pylor");
  MakeRaw(kRiver0600);
  ASSERT_TRUE(session_->DecodeFile(RawPath(), false));
  EXPECT_EQ(store_->GetParameter("Station:RIVER1,SiteType").value_or(""), "7264");
}

// The SatID's station and the site type are kept between messages only
// while the setup stays as it was: a change applies from the next message.
TEST_F(FileLoopTest, ASetupChangeBetweenMessagesAppliesAtTheNextMessage) {
  MakeRaw(kRiver0600);
  ASSERT_TRUE(session_->DecodeFile(RawPath(), false));
  ASSERT_EQ(store_->GetParameter("Station:RIVER1,SiteType").value_or(""), "7264");
  ASSERT_TRUE(store_->SetParameter("Station:RIVER1,SiteType", "PYLOR"));
  ASSERT_TRUE(store_->SetParameter("Station:LAKE2,SatID", "1A2B3C4D"));
  ASSERT_TRUE(store_->SetParameter("Station:RIVER1,SatID", "77777777"));
  MakeRaw(kRiver0700);
  ASSERT_TRUE(session_->DecodeFile(RawPath(), true));
  EXPECT_EQ(CountMessages("GOESTIMED from LAKE2 on  at 11/01/2026 07:00:12"), 1);
  EXPECT_EQ(Item("LAKE2.$SATID"), "1A2B3C4D");
  EXPECT_EQ(store_->GetParameter("Station:RIVER1,SiteType").value_or(""), "PYLOR");
  ASSERT_TRUE(store_->SetParameter("Station:LAKE2,SiteType", "Pylor"));
  ASSERT_TRUE(session_->DecodeFile(RawPath(), true));
  EXPECT_EQ(store_->GetParameter("Station:LAKE2,SiteType").value_or(""), "7264");
}

// The setup store's answers with a version that never moves: a server
// whose setup changed behind its version, which only a refresh brings in.
class TUnversionedChanges : public ISetupServer {
 public:
  explicit TUnversionedChanges(TSetupStore& store) : s_(store) {}
  std::optional<Variant> GetGeneralSetup() override { return s_.GetGeneralSetup(); }
  bool SetGeneralSetup(const Variant& r) override { return s_.SetGeneralSetup(r); }
  std::optional<Variant> GetStationSetup(const std::string& st) override {
    return s_.GetStationSetup(st);
  }
  std::optional<Variant> GetSensorSetup(const std::string& st, const std::string& se) override {
    return s_.GetSensorSetup(st, se);
  }
  std::optional<Variant> GetDecoderSetup() override { return s_.GetDecoderSetup(); }
  bool SetDecoderSetup(const Variant& r) override { return s_.SetDecoderSetup(r); }
  std::optional<Variant> GetMuxSetup(int receiver) override { return s_.GetMuxSetup(receiver); }
  std::optional<Variant> GetSensorDecodeSetup(const std::string& t, const std::string& st,
                                              const std::string& se) override {
    return s_.GetSensorDecodeSetup(t, st, se);
  }
  bool SetSensorDecodeSetup(const std::string& t, const std::string& st, const std::string& se,
                            const Variant& r) override {
    return s_.SetSensorDecodeSetup(t, st, se, r);
  }
  std::optional<Variant> GetDataServerSetup() override { return s_.GetDataServerSetup(); }
  bool RemoveEntry(const std::string& section, const std::string& name) override {
    return s_.RemoveEntry(section, name);
  }
  std::optional<std::string> GetParameter(const std::string& key) override {
    if (key.rfind("SATID,", 0) == 0) ++SatIdQuestions;
    return s_.GetParameter(key);
  }
  bool SetParameter(const std::string& key, const std::string& value) override {
    return s_.SetParameter(key, value);
  }
  bool AnnounceSetupChange(const std::string& appId) override {
    return s_.AnnounceSetupChange(appId);
  }
  bool AnnounceUser(const std::string& appId, const std::string& user,
                    const std::string& access) override {
    return s_.AnnounceUser(appId, user, access);
  }
  std::optional<TSetupUser> GetCurrentUser() override { return s_.GetCurrentUser(); }
  std::uint32_t Advise(ISetupEventSink* sink) override { return s_.Advise(sink); }
  bool Unadvise(std::uint32_t cookie) override { return s_.Unadvise(cookie); }
  std::uint64_t SetupVersion() const override { return Versioned ? s_.SetupVersion() : 1; }

  bool Versioned = false;  // the store's own version instead of one that never moves
  int SatIdQuestions = 0;  // "SATID," parameters asked for

 private:
  TSetupStore& s_;
};

// What the loop and the decoder keep per station (the SatID's station, the
// station's plan and records) is never taken past a change of the setup,
// even in the middle of a file where the stations take turns: a change
// that moves the server's version, or a refresh (Refresh Params, the
// server's setup-change event) after a change that did not, applies from
// the next message on.
TEST_F(FileLoopTest, ASetupChangeInTheMiddleOfAFileAppliesFromTheNextMessage) {
  const std::string lake0700 =
      "SatID=2B3C4D5E FrameTime=2026-11-01T07:00:30 ChannelFreq=402185500 FreqOffset=-99 "
      "CarrierLevel=-33 ModLevel=50 data=B1@Ac.\n";
  const struct {
    const char* name;
    bool versionMoves;  // else the session is refreshed after the change
  } cases[] = {{"the version moves", true}, {"a refresh", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_);  // no items saved by the case before
    fs::create_directories(home_);
    StartSession(kSetup);
    TUnversionedChanges unversioned(*store_);
    std::string error;
    if (!c.versionMoves) {
      session_ = std::make_unique<TDecodeSession>(unversioned, sink_, clock_, pump_, Home());
      ASSERT_TRUE(session_->Start(error)) << error;
    }
    sink_.Messages.clear();
    MakeRaw(kRiver0600 + kLake0600 + kRiver0700 + lake0700);
    // Once LAKE2's first message is under way: RIVER1's Q reads the first
    // value of its block from now on, and LAKE2 loses its SatID.
    bool changed = false;
    pump_.OnEvents = [&] {
      if (changed || CountMessages("GOESTIMED from LAKE2") == 0) return;
      changed = true;
      // RIVER1's first message was decoded with the old scheme.
      EXPECT_EQ(Item("RIVER1.Q"), "34.0");
      TSensorDecodeSetup scheme;
      ASSERT_EQ(FromVariant(*store_->GetSensorDecodeSetup("GOESTIMED", "RIVER1", "Q"), scheme),
                rrOk);
      scheme.SKIP_COMMA = 0;
      ASSERT_TRUE(store_->SetSensorDecodeSetup("GOESTIMED", "RIVER1", "Q", ToVariant(scheme)));
      ASSERT_TRUE(store_->SetParameter("Station:LAKE2,SatID", "5E5E5E5E"));
      if (!c.versionMoves) session_->ClearRatingTables();
    };
    ASSERT_TRUE(session_->DecodeFile(RawPath(), true));
    pump_.OnEvents = nullptr;
    session_->Decoder().EndStation();
    ASSERT_TRUE(changed);
    // RIVER1's second message with the new scheme.
    EXPECT_EQ(Item("RIVER1.$TIMETAG"), "11/01/2026 07:00:00,Q,13.0,WL,1.30");
    EXPECT_EQ(Item("RIVER1.Q"), "13.0");
    // LAKE2's second message has no station any more.
    EXPECT_EQ(CountMessages("GOESTIMED from LAKE2 on  at 11/01/2026 06:00:30"), 1);
    EXPECT_EQ(CountMessages("GOESTIMED from LAKE2 on  at 11/01/2026 07:00:30"), 0);
    EXPECT_EQ(Item("LAKE2.$TIMETAG"), "11/01/2026 06:00:00,WL,98");
    session_.reset();  // before the server it was made on
  }
}

// Every SatID's answer is kept and found again among many: a file of 300
// SatIDs (one a station's, the others unknown) read twice asks the server
// once per SatID, and the station's messages are decoded every time.
TEST_F(FileLoopTest, ManySatIDsAreEachAskedForOnce) {
  TUnversionedChanges watched(*store_);
  watched.Versioned = true;
  std::string error;
  session_ = std::make_unique<TDecodeSession>(watched, sink_, clock_, pump_, Home());
  ASSERT_TRUE(session_->Start(error)) << error;
  std::string raw;
  for (int i = 0; i < 300; ++i) {
    char satId[16];
    std::snprintf(satId, sizeof satId, "%08X", 0x70000000u + static_cast<unsigned>(i * 7919));
    raw += "SatID=" + std::string(i % 50 == 0 ? "1A2B3C4D" : satId) +
           " FrameTime=2026-11-01T06:00:12 ChannelFreq=402101500 data=:1.25,3.4 \n";
  }
  MakeRaw(raw);
  // No site type to rewrite: the setup stays as it is while the file is read.
  ASSERT_TRUE(store_->SetParameter("Station:RIVER1,SiteType", "NONE"));
  sink_.Messages.clear();
  const int asked = watched.SatIdQuestions;
  ASSERT_TRUE(session_->DecodeFile(RawPath(), true));
  ASSERT_TRUE(session_->DecodeFile(RawPath(), true));
  EXPECT_EQ(watched.SatIdQuestions - asked, 295);  // 294 unknown SatIDs and RIVER1's
  EXPECT_EQ(CountMessages("GOESTIMED from RIVER1 on  at 11/01/2026 06:00:12"), 12);
  EXPECT_EQ(session_->Loop().Counts().Messages, 12u);
  session_.reset();  // before the server it was made on
}

TEST_F(FileLoopTest, ParityErrorQuotesTheMessageDataOnce) {
  // Two parity errors in one message, one in the next.
  MakeRaw(
      "SatID=1A2B3C4D FrameTime=2026-11-01T06:00:12 data=:$1,$2 \n"
      "SatID=1A2B3C4D FrameTime=2026-11-01T07:00:12 data=:$3,4 \n");
  ASSERT_TRUE(session_->DecodeFile(RawPath(), false));
  EXPECT_EQ(CountMessages("WARNING: Decode problem (station RIVER1) in data: \":$1,$2 \""), 1);
  EXPECT_EQ(CountMessages("WARNING: Decode problem (station RIVER1) in data: \":$3,4 \""), 1);
  EXPECT_EQ(CountMessages("WARNING: Parity Error decoding"), 3);
  EXPECT_EQ(Item("RIVER1.WL"), "");
  EXPECT_EQ(Item("RIVER1.Q"), "40.0");
}

TEST_F(FileLoopTest, DecodeAllHandlesEveryMessageUnderItsSatIDAndStoresNothing) {
  std::string setup = kSetup;
  setup.replace(setup.find("\"DecodeAll\": false"), 18, "\"DecodeAll\": true");
  StartSession(setup);
  MakeRaw("SatID=99 FrameTime=2026-11-01T06:00:00 data=hello\n" + kRiver0600);
  ASSERT_TRUE(session_->DecodeFile(RawPath(), false));
  session_->Decoder().EndStation();
  EXPECT_EQ(CountMessages("GOESTIMED from 0099 on  at 11/01/2026 06:00:00"), 1);
  EXPECT_EQ(CountMessages("GOESTIMED from 1A2B3C4D"), 1);
  EXPECT_EQ(Item("RIVER1.$SATID"), "");
  EXPECT_EQ(Item("RIVER1.$CHANNEL"), "");
  EXPECT_EQ(Item("RIVER1.$MODULATION"), "");
  EXPECT_FALSE(HasItem("RIVER1.$CHANNEL.$LASTUPDATE"));
  EXPECT_EQ(Item("$TIMETAG"), "");
  EXPECT_FALSE(HasItem("0099.$SATID"));
}

// Three records; the byte offsets where each ends.
struct TThreeRecords {
  std::string description = kRiver0600 + kLake0600 + kRiver0700;
  std::int64_t end1 = 0, end2 = 0, end3 = 0;
};

TThreeRecords ThreeRecords() {
  TThreeRecords r;
  r.end1 = 2 + 33 + 8 + 10;
  r.end2 = r.end1 + 33 + 8 + 6;
  r.end3 = r.end2 + 33 + 8 + 10;
  return r;
}

TEST_F(FileLoopTest, PauseOrCloseStopsAtARecordAndTheNextRunResumes) {
  for (const bool closing : {false, true}) {
    SCOPED_TRACE(closing ? "closing" : "paused");
    sink_.Messages.clear();
    fs::remove(PosPath());
    const TThreeRecords three = ThreeRecords();
    const std::string bytes = MakeRaw(three.description);
    ASSERT_EQ(static_cast<std::int64_t>(bytes.size()), three.end3);

    // The switch is thrown while the second message is being handled.
    TDriverFlags& flags = session_->Flags();
    pump_.OnEvents = [&] {
      if (CountMessages("GOESTIMED from") == 2) (closing ? flags.Closing : flags.Paused) = true;
    };
    EXPECT_FALSE(session_->DecodeFile(RawPath(), false));
    EXPECT_TRUE(flags.Idle);
    EXPECT_EQ(PosText(), PositionText(three.end2));
    EXPECT_EQ(CountMessages("Completed processing of file"), 0);

    // While the switch stays on, nothing is read and the position stays.
    EXPECT_FALSE(session_->DecodeFile(RawPath(), false));
    EXPECT_EQ(PosText(), PositionText(three.end2));

    pump_.OnEvents = nullptr;
    flags.Paused = false;
    flags.Closing = false;
    EXPECT_TRUE(session_->DecodeFile(RawPath(), false));
    EXPECT_EQ(PosText(), PositionText(three.end3));
    EXPECT_EQ(CountMessages("GOESTIMED from RIVER1 on  at 11/01/2026 06:00:12"), 1);
    EXPECT_EQ(CountMessages("GOESTIMED from LAKE2"), 1);
    EXPECT_EQ(CountMessages("GOESTIMED from RIVER1 on  at 11/01/2026 07:00:12"), 1);
    EXPECT_EQ(Item("RIVER1.WL"), "1.30");
  }
}

TEST_F(FileLoopTest, PositionFileDecidesWhereTheNextRunStarts) {
  const TThreeRecords three = ThreeRecords();
  MakeRaw(three.description);
  struct Case {
    const char* name;
    std::string posBefore;  // "" for none
    bool ignorePos;
    int messages;  // messages decoded
    std::string posAfter;
  };
  const Case cases[] = {
      {"no position file", "", false, 3, PositionText(three.end3)},
      {"resume after the first record", PositionText(three.end1), false, 2,
       PositionText(three.end3)},
      {"at the end", PositionText(three.end3), false, 0, PositionText(three.end3)},
      {"beyond the end", "     99999", false, 0, "     99999"},
      {"damaged", "garbage!!!", false, 3, PositionText(three.end3)},
      {"too short", "      53", false, 3, PositionText(three.end3)},
      {"ignored", PositionText(three.end1), true, 3, PositionText(three.end3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink_.Messages.clear();
    fs::remove(PosPath());
    if (!c.posBefore.empty()) {
      ASSERT_TRUE(WriteFileAtomically(PosPath(), c.posBefore));
    }
    EXPECT_TRUE(session_->DecodeFile(RawPath(), c.ignorePos));
    EXPECT_EQ(CountMessages("GOESTIMED from"), c.messages);
    EXPECT_EQ(CountMessages("No more data to process in file " + RawPath()),
              c.messages == 0 ? 1 : 0);
    EXPECT_EQ(PosText(), c.posAfter);
  }
}

TEST_F(FileLoopTest, IgnorePosDeletesThePositionFileWhileTheFileIsRead) {
  MakeRaw(kRiver0600 + kLake0600);
  ASSERT_TRUE(WriteFileAtomically(PosPath(), PositionText(2)));
  bool sawPosition = true;
  pump_.OnEvents = [&] {
    if (CountMessages("GOESTIMED from") == 1) sawPosition = fs::exists(PosPath());
  };
  EXPECT_TRUE(session_->DecodeFile(RawPath(), true));
  EXPECT_FALSE(sawPosition);
  EXPECT_TRUE(fs::exists(PosPath()));
}

TEST_F(FileLoopTest, GrowingFileWithAHalfWrittenRecordIsReadOnceAndWhole) {
  const TThreeRecords three = ThreeRecords();
  // The receiver has written two records and 20 bytes of the third.
  MakeRaw(kRiver0600 + kLake0600 + "Cut=20 " + kRiver0700);
  EXPECT_TRUE(session_->DecodeFile(RawPath(), false));
  EXPECT_EQ(PosText(), PositionText(three.end2));
  EXPECT_EQ(CountMessages("GOESTIMED from"), 2);

  // Later the third record is whole and a fourth follows.
  MakeRaw(three.description +
          "SatID=2B3C4D5E FrameTime=2026-11-01T07:00:30 ChannelFreq=402185500 data=B1@Ac.\n");
  EXPECT_TRUE(session_->DecodeFile(RawPath(), false));
  EXPECT_EQ(CountMessages("GOESTIMED from"), 4);
  EXPECT_EQ(CountMessages("GOESTIMED from RIVER1 on  at 11/01/2026 07:00:12"), 1);
  EXPECT_EQ(Item("RIVER1.WL"), "1.30");
  EXPECT_EQ(Item("LAKE2.WL"), "99");
  EXPECT_EQ(PosText(), PositionText(three.end3 + 33 + 8 + 6));
}

// Sets the file's last change `seconds` back from now.
void AgeFile(const std::string& path, int seconds) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(seconds));
}

TEST_F(FileLoopTest, AHalfWrittenRecordIsNamedOnceAndLeftForTheNextRun) {
  const TThreeRecords three = ThreeRecords();
  const std::string held = "Record at offset " + std::to_string(three.end2) + " of " + RawPath() +
                           " is not complete yet; left for the next run";
  MakeRaw(kRiver0600 + kLake0600 + "Cut=45 " + kRiver0700);
  EXPECT_TRUE(session_->DecodeFile(RawPath(), false));
  EXPECT_EQ(CountMessages(held), 1);
  EXPECT_EQ(CountMessages("GOESTIMED from"), 2);
  EXPECT_EQ(PosText(), PositionText(three.end2));

  // The next run finds only the held record: it says so instead of "no
  // more data", and keeps the position.
  sink_.Messages.clear();
  EXPECT_TRUE(session_->DecodeFile(RawPath(), false));
  EXPECT_EQ(sink_.Messages, std::vector<std::string>{held});
  EXPECT_EQ(PosText(), PositionText(three.end2));

  // Detail level Low does not show it.
  sink_.Messages.clear();
  sink_.Level = dlLow;
  EXPECT_TRUE(session_->DecodeFile(RawPath(), false));
  EXPECT_TRUE(sink_.Messages.empty());
}

TEST_F(FileLoopTest, ARecordThatStaysCutShortIsReadAsItStandsOnceTheFileHasSettled) {
  const TThreeRecords three = ThreeRecords();
  struct Case {
    const char* name;
    int cut;             // bytes of the third record in the file
    int decodeInterval;  // of the decoder setup
    int age;             // seconds since the file last changed
    int messages;
    std::string warning;  // "" for none
  };
  const std::string at = "WARNING: Record at offset " + std::to_string(three.end2) + " of " +
                         RawPath() + " stays cut short (";
  const Case cases[] = {
      {"changed 10 minutes ago", 45, 3600, 600, 2, ""},
      {"unchanged for an hour", 45, 3600, 3700, 3, at + "45 of 51 bytes); read as it stands"},
      {"unchanged for a shorter interval", 45, 600, 700, 3,
       at + "45 of 51 bytes); read as it stands"},
      {"at least a minute", 45, 0, 30, 2, ""},
      {"no whole header", 20, 3600, 3700, 2, at + "20 of 37 header bytes); skipped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string saveItems = "\"SaveItems\": true";
    std::string setup = kSetup;
    setup.replace(setup.find(saveItems), saveItems.size(),
                  saveItems + ", \"DecodeInterval\": " + std::to_string(c.decodeInterval));
    StartSession(setup);
    sink_.Messages.clear();
    fs::remove(PosPath());
    const std::string bytes =
        MakeRaw(kRiver0600 + kLake0600 + "Cut=" + std::to_string(c.cut) + " " + kRiver0700);
    AgeFile(RawPath(), c.age);
    EXPECT_TRUE(session_->DecodeFile(RawPath(), false));
    session_->Decoder().EndStation();
    EXPECT_EQ(CountMessages("GOESTIMED from"), c.messages);
    EXPECT_EQ(CountMessages("WARNING: Record at offset"), c.warning.empty() ? 0 : 1);
    if (!c.warning.empty()) {
      EXPECT_EQ(CountMessages(c.warning), 1);
    }
    const bool taken = !c.warning.empty();
    EXPECT_EQ(PosText(),
              PositionText(taken ? static_cast<std::int64_t>(bytes.size()) : three.end2));
    if (c.messages == 3) {
      // 8 of the 10 data bytes are there; the trailer is missing.
      EXPECT_EQ(Item("RIVER1.$FAILURE_CODE"), "?");
      EXPECT_EQ(Item("RIVER1.$ORIGINAL_LENGTH"), "10");
      EXPECT_EQ(Item("RIVER1.$ACTUAL_LENGTH"), "8");
      EXPECT_EQ(Item("RIVER1.WL"), "1.30");
      EXPECT_EQ(CountMessages("Message from Station: RIVER1 - :1.30,3."), 1);
    }
  }
}

TEST_F(FileLoopTest, AfterACutShortRecordTheNextRecordsAreReadFromTheEnd) {
  // The receiver stopped in the middle of a record and, started again,
  // goes on appending whole records to the same file.
  const std::string cut = MakeRaw(kRiver0600 + "Cut=45 " + kRiver0700);
  AgeFile(RawPath(), 7200);
  EXPECT_TRUE(session_->DecodeFile(RawPath(), false));
  EXPECT_EQ(CountMessages("GOESTIMED from"), 2);
  std::string more;
  std::string error;
  ASSERT_TRUE(BuildRawFile(kLake0600, RawPath(), more, error)) << error;
  ASSERT_TRUE(WriteFileAtomically(RawPath(), cut + more.substr(2)));
  EXPECT_TRUE(session_->DecodeFile(RawPath(), false));
  EXPECT_EQ(CountMessages("GOESTIMED from LAKE2"), 1);
  EXPECT_EQ(Item("LAKE2.WL"), "98");
  EXPECT_EQ(PosText(), PositionText(static_cast<std::int64_t>(cut.size() + more.size() - 2)));
}

// The decoder setup with the quality log on, in `path` (relative to the
// home directory).
std::string QualitySetup(const std::string& path) {
  const std::string saveItems = "\"SaveItems\": true";
  std::string setup = kSetup;
  setup.replace(setup.find(saveItems), saveItems.size(),
                saveItems + ", \"StoreQuality\": true, \"QualityPath\": \"" + path +
                    "\", \"QualityFile\": \"QLyymmdd.Log\"");
  return setup;
}

// Messages of two days: known stations, an unknown SatID, a bad reception
// below channel 1 with a parity mark, and an empty buffer after midnight.
const std::string kQualityMessages =
    kRiver0600 + kLake0600 +
    "SatID=99 FrameTime=2026-11-01T06:00:50 ChannelFreq=402103000 ModLevel=49.5 data=hello\n"
    "SatID=3C4D5E6F FrameTime=2026-11-01T06:00:45 ChannelFreq=402000000 FreqOffset=120 "
    "CarrierLevel=10 ModLevel=20.25 Trailer=20BB53C5 data=@@$A\n"
    "SatID=2B3C4D5E FrameTime=2026-11-02T00:00:05 ChannelFreq=402185500 ModLevel=55 "
    "data=DATA BUFFER EMPTY\n";

std::string Fixture(const std::string& name) {
  std::string text;
  EXPECT_TRUE(ReadWholeFile(std::string(QV_FIXTURES_DIR) + "/quality_written/" + name, text))
      << name;
  return text;
}

std::string FileText(const std::string& path) {
  std::string text;
  return ReadWholeFile(path, text) ? text : "(none)";
}

TEST_F(FileLoopTest, StoreQualityWritesALineForEveryMessageIntoTheLogOfItsDate) {
  StartSession(QualitySetup("log/"));
  const std::string bytes = MakeRaw(kQualityMessages);
  ASSERT_TRUE(session_->DecodeFile(RawPath(), false));
  EXPECT_EQ(FileText(Home() + "log/QL261101.Log"), Fixture("QL261101.Log"));
  EXPECT_EQ(FileText(Home() + "log/QL261102.Log"), Fixture("QL261102.Log"));
  EXPECT_EQ(CountMessages("ERROR"), 0);

  // The file resumed where it stopped: only the new message is added.
  MakeRaw(kQualityMessages + kRiver0700);
  ASSERT_TRUE(session_->DecodeFile(RawPath(), false));
  EXPECT_EQ(FileText(Home() + "log/QL261101.Log"),
            Fixture("QL261101.Log") +
                "11/01/2026 07:00:12,QUALITY,RIVER1.$CHANNEL,1,RIVER1.$SATID,1A2B3C4D,"
                "RIVER1.$SIGNAL_STRENGTH,0,RIVER1.$FREQUENCY_ERROR,0,RIVER1.$MODULATION,10,"
                "RIVER1.$DATA_QUALITY,N,RIVER1.$FAILURE_CODE,?,RIVER1.$GOES_SPACECRAFT,M,"
                "RIVER1.$ORIGINAL_LENGTH,10,RIVER1.$ACTUAL_LENGTH,10,RIVER1.$PARITY,0,"
                "RIVER1.$BUFFER_EMPTY,0\r\n");
  EXPECT_EQ(FileText(Home() + "log/QL261102.Log"), Fixture("QL261102.Log"));
}

TEST_F(FileLoopTest, QualityLogCutsOffAPartLineLeftByACrashAndKeepsWholeLines) {
  StartSession(QualitySetup("log/"));
  fs::create_directories(Home() + "log");
  const std::string whole = "11/01/2026 05:00:00,QUALITY,OLD.$CHANNEL,3\r\n";
  struct Case {
    const char* name;
    std::string before;
    std::string kept;
  };
  const Case cases[] = {
      {"part line", whole + "11/01/2026 05:30:00,QUALITY,RIVER1.$CHA", whole},
      {"part line without a line before", "11/01/2026 05:30:00,QUAL", ""},
      {"whole lines", whole, whole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(PosPath());
    ASSERT_TRUE(WriteFileAtomically(Home() + "log/QL261101.Log", c.before));
    MakeRaw(kQualityMessages);
    ASSERT_TRUE(session_->DecodeFile(RawPath(), false));
    EXPECT_EQ(FileText(Home() + "log/QL261101.Log"), c.kept + Fixture("QL261101.Log"));
  }
}

TEST_F(FileLoopTest, AQualityLogThatCannotBeWrittenIsReportedOnceAndDecodingGoesOn) {
  // The quality path runs through a plain file.
  ASSERT_TRUE(WriteFileAtomically(Home() + "blocker", "x"));
  StartSession(QualitySetup("blocker/log/"));
  MakeRaw(kQualityMessages + kRiver0700);
  ASSERT_TRUE(session_->DecodeFile(RawPath(), false));
  EXPECT_EQ(CountMessages("ERROR"), 2);
  EXPECT_EQ(CountMessages("ERROR: Unable to write quality log file " + Home() +
                          "blocker/log/QL261101.Log: "),
            1);
  EXPECT_EQ(CountMessages("ERROR: Unable to write quality log file " + Home() +
                          "blocker/log/QL261102.Log: "),
            1);
  EXPECT_EQ(CountMessages("GOESTIMED from"), 5);
  EXPECT_EQ(Item("RIVER1.WL"), "1.30");
}

TEST_F(FileLoopTest, WithoutStoreQualityNoLogIsWritten) {
  std::string setup = QualitySetup("log/");
  setup.replace(setup.find("\"StoreQuality\": true"), 20, "\"StoreQuality\": false");
  StartSession(setup);
  MakeRaw(kQualityMessages);
  ASSERT_TRUE(session_->DecodeFile(RawPath(), false));
  EXPECT_FALSE(fs::exists(Home() + "log"));
}

TEST_F(FileLoopTest, ANegativeRightDigitIsRefusedWhenTheSetupLoads) {
  // -1 decimals would show RIVER1.WL like 1 decimal.
  std::string setup = kSetup;
  const std::string digits = "\"RIGHT_DIGIT\": 2";
  setup.replace(setup.find(digits), digits.size(), "\"RIGHT_DIGIT\": -1");
  std::string error;
  EXPECT_FALSE(TSetupStore::FromText(setup, "", Home(), NowStamp(clock_), error));
  EXPECT_EQ(error, "Sensors.RIVER1.WL.RIGHT_DIGIT: expected an integer from 0 to 32767");
  // The setup held stays in use.
  MakeRaw(kRiver0600);
  ASSERT_TRUE(session_->DecodeFile(RawPath(), false));
  EXPECT_EQ(Item("RIVER1.WL"), "1.25");
}

TEST_F(FileLoopTest, MissingFileIsAnErrorAndWritesNoPosition) {
  EXPECT_FALSE(session_->DecodeFile(RawPath("NONE.RAW"), false));
  EXPECT_EQ(CountMessages("Error 100: Unable to open file " + RawPath("NONE.RAW")), 1);
  EXPECT_FALSE(fs::exists(PosPath("NONE.POS")));
}

TEST_F(FileLoopTest, DetailLevelLowKeepsOnlyTheMessageLines) {
  sink_.Level = dlLow;
  MakeRaw(kRiver0600);
  ASSERT_TRUE(session_->DecodeFile(RawPath(), false));
  ASSERT_EQ(sink_.Messages.size(), 1u);
  EXPECT_EQ(sink_.Messages[0], "GOESTIMED from RIVER1 on  at 11/01/2026 06:00:12");
}

// A status sink that fails on the line of one message.
class TThrowingSink : public TRecordingStatusSink {
 public:
  void AddStatusMessage(const std::string& text) override {
    if (text.rfind("Message from Station: 0099", 0) == 0) throw std::runtime_error("disk full");
    TRecordingStatusSink::AddStatusMessage(text);
  }
};

TEST_F(FileLoopTest, ARecordThatFailsIsSkippedAndTheFileGoesOn) {
  TThrowingSink sink;
  TDecodeSession session(*store_, sink, clock_, pump_, Home());
  std::string error;
  ASSERT_TRUE(session.Start(error)) << error;
  MakeRaw("SatID=99 FrameTime=2026-11-01T06:00:00 data=x\n" + kLake0600);
  EXPECT_TRUE(session.DecodeFile(RawPath(), false));
  EXPECT_EQ(session.Loop().Counts().Failures, 1u);
  EXPECT_EQ(session.Loop().Counts().Records, 2u);
  EXPECT_EQ(sink.Messages.back(), "Completed processing of file " + RawPath());
  EXPECT_EQ(std::count(sink.Messages.begin(), sink.Messages.end(),
                       "GOESTIMED from LAKE2 on  at 11/01/2026 06:00:30"),
            1);
  EXPECT_EQ(PosText(), PositionText(2 + 33 + 8 + 1 + 33 + 8 + 6));
}

TEST_F(FileLoopTest, ProgressIsToldTheRecordsAndThePosition) {
  const TThreeRecords three = ThreeRecords();
  MakeRaw(three.description);
  std::vector<std::pair<std::uint64_t, std::int64_t>> seen;
  session_->Loop().Progress = [&](const TFileProgress& p) {
    EXPECT_EQ(p.Path, RawPath());
    EXPECT_EQ(p.Size, three.end3);
    seen.emplace_back(p.Records, p.Position);
  };
  std::string shown = "-";
  session_->Loop().ShowCurrentFile = [&](const std::string& path) { shown = path; };
  ASSERT_TRUE(session_->DecodeFile(RawPath(), false));
  EXPECT_EQ(shown, RawPath());
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), std::make_pair(std::uint64_t{3}, three.end3));
}

TEST_F(FileLoopTest, ProgressComesEveryThousandRecordsAndOnceAtTheEnd) {
  std::string description;
  for (int i = 0; i < 2000; ++i) description += kLake0600;
  MakeRaw(description);
  std::vector<std::uint64_t> seen;
  session_->Loop().Progress = [&](const TFileProgress& p) { seen.push_back(p.Records); };
  sink_.Level = dlLow;
  ASSERT_TRUE(session_->DecodeFile(RawPath(), false));
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{1000, 2000}));
}

TEST_F(FileLoopTest, SavedItemsComeBackInTheNextSession) {
  MakeRaw(kRiver0600);
  ASSERT_TRUE(session_->DecodeFile(RawPath(), false));
  std::string error;
  ASSERT_TRUE(session_->Finish(error)) << error;
  ASSERT_TRUE(fs::exists(Home() + "DECODEDATA.DAT"));
  StartSession(kSetup);
  EXPECT_EQ(Item("RIVER1.WL"), "1.25");
  EXPECT_EQ(Item("RIVER1.$SIGNAL_STRENGTH"), "117");
  EXPECT_TRUE(HasItem("QUIET4.WL"));
}

// A decoder killed after a file's position moved on never reads those
// records again, so what they gave must already be in the saved items.
TEST_F(FileLoopTest, TheItemsAreSavedBeforeThePositionMovesOn) {
  MakeRaw(kRiver0600);
  ASSERT_TRUE(session_->DecodeFile(RawPath(), false));
  const std::string position = PosText();
  ASSERT_NE(position, "(none)");
  // Killed: no Finish, the session's memory is simply gone.
  StartSession(kSetup);
  EXPECT_EQ(Item("RIVER1.WL"), "1.25");
  EXPECT_EQ(Item("RIVER1.$SIGNAL_STRENGTH"), "117");
  // The next run starts after the record and finds nothing new.
  sink_.Messages.clear();
  ASSERT_TRUE(session_->DecodeFile(RawPath(), false));
  EXPECT_EQ(CountMessages("No more data to process in file"), 1);
  EXPECT_EQ(PosText(), position);
}

TEST_F(FileLoopTest, AFailedSaveKeepsThePositionSoTheRecordsAreReadAgain) {
  MakeRaw(kRiver0600);
  bool failing = true;
  TSaveFileSteps steps;
  steps.Commit = [&](const std::string& temporary, const std::string& path, std::string* error) {
    if (!failing) return CommitTemporary(temporary, path, error);
    fs::remove(temporary);
    if (error != nullptr) *error = "disk full";
    return false;
  };
  session_->Database().SetSaveFileSteps(steps);
  ASSERT_TRUE(session_->DecodeFile(RawPath(), false));
  EXPECT_EQ(PosText(), "(none)");
  EXPECT_EQ(CountMessages("Error 840: the items cannot be saved to " + Home() +
                          "DECODEDATA.DAT: disk full; the file's position is kept"),
            1);

  // Once saving works again the same record is decoded and the position
  // moves on.
  failing = false;
  sink_.Messages.clear();
  ASSERT_TRUE(session_->DecodeFile(RawPath(), false));
  EXPECT_EQ(CountMessages("GOESTIMED from RIVER1"), 1);
  EXPECT_NE(PosText(), "(none)");
  EXPECT_EQ(CountMessages("Error 840"), 0);
}

TEST_F(FileLoopTest, WithoutSaveItemsThePositionMovesOnAndNoItemFileIsWritten) {
  std::string setup = kSetup;
  const std::string saveItems = "\"SaveItems\": true";
  setup.replace(setup.find(saveItems), saveItems.size(), "\"SaveItems\": false");
  StartSession(setup);
  MakeRaw(kRiver0600);
  ASSERT_TRUE(session_->DecodeFile(RawPath(), false));
  EXPECT_NE(PosText(), "(none)");
  EXPECT_FALSE(fs::exists(Home() + "DECODEDATA.DAT"));
}

// Records the published changes ("key=value") and how many came per call.
class TChangeRecorder : public IItemObserver {
 public:
  void ItemPublished(std::string_view key, std::string_view value, double /*timeStamp*/) override {
    std::lock_guard<std::mutex> guard(lock_);
    Changes.push_back(std::string(key) + "=" + std::string(value));
    Calls.push_back(1);
  }
  void ItemsPublished(std::span<const TPublishedItem> changes) override {
    std::lock_guard<std::mutex> guard(lock_);
    for (const TPublishedItem& c : changes)
      Changes.push_back(std::string(c.Key) + "=" + std::string(c.Value));
    Calls.push_back(changes.size());
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> guard(lock_);
    return Changes.size();
  }
  std::vector<std::string> Changes;
  std::vector<std::size_t> Calls;

 private:
  std::mutex lock_;
};

// A message's item changes are told together once it is decoded, exactly
// as they would be one by one: the same changes, in the same order.  A
// pump that runs events has what came so far told before the events run.
TEST_F(FileLoopTest, AMessagesChangesAreToldTogetherInTheOrderTheyWereWritten) {
  MakeRaw(kRiver0600 + kLake0600 + kRiver0700);
  std::vector<std::string> told[2];
  std::vector<std::size_t> calls[2];
  for (const bool runs : {false, true}) {
    // Both runs start from nothing: the first run's saved items stay out.
    fs::remove(Home() + "DECODEDATA.DAT");
    fs::remove(Home() + "DECODEDATA.DAT.STR");
    StartSession(kSetup);
    TChangeRecorder recorder;
    session_->Database().SetItemObserver(&recorder);
    pump_.Runs = runs;
    // What was told when events first ran after the first write.
    bool checked = false;
    std::size_t toldAtFirstEvents = 0;
    pump_.OnEvents = [&] {
      if (!checked && Item("RIVER1.$SATID") == "1A2B3C4D") {
        checked = true;
        toldAtFirstEvents = recorder.Count();
      }
    };
    ASSERT_TRUE(session_->DecodeFile(RawPath(), true));
    calls[runs] = recorder.Calls;
    session_->Decoder().EndStation();
    session_->Database().SetItemObserver(nullptr);
    pump_.OnEvents = nullptr;
    told[runs] = recorder.Changes;
    if (runs) {
      EXPECT_GT(toldAtFirstEvents, 0u) << "events ran before the changes so far were told";
    } else {
      EXPECT_EQ(toldAtFirstEvents, 0u);
    }
  }
  EXPECT_EQ(told[0], told[1]);
  // Without events in between, one call per message.
  EXPECT_EQ(calls[0].size(), 3u) << ::testing::PrintToString(calls[0]);
  EXPECT_GT(calls[1].size(), calls[0].size());
  // The message's items, the previous record's first, each item as often
  // as it was written.
  const auto& changes = told[0];
  const auto at = [&](const std::string& change) {
    return std::find(changes.begin(), changes.end(), change) - changes.begin();
  };
  EXPECT_LT(at("RIVER1.$SATID=1A2B3C4D"), at("RIVER1.WL=1.25"));
  EXPECT_LT(at("RIVER1.WL=1.25"), at("LAKE2.$SATID=2B3C4D5E"));
  EXPECT_LT(at("LAKE2.WL=98"), at("RIVER1.WL=1.30"));
  EXPECT_EQ(std::count(changes.begin(), changes.end(), "RIVER1.$DATA_QUALITY=N"), 2);
}

// A message that fails part way (here its status line cannot be written)
// still tells the changes it made, before those of the next message.
TEST_F(FileLoopTest, AMessageThatFailsPartWayStillTellsWhatItWrote) {
  class TFailingSink : public TRecordingStatusSink {
   public:
    void AddStatusMessage(const std::string& text) override {
      if (text.rfind("GOESTIMED from RIVER1", 0) == 0) throw std::runtime_error("disk full");
      TRecordingStatusSink::AddStatusMessage(text);
    }
  } sink;
  TDecodeSession session(*store_, sink, clock_, pump_, Home());
  std::string error;
  ASSERT_TRUE(session.Start(error)) << error;
  TChangeRecorder recorder;
  session.Database().SetItemObserver(&recorder);
  pump_.Runs = false;
  MakeRaw(kRiver0600 + kLake0600);
  EXPECT_TRUE(session.DecodeFile(RawPath(), false));
  session.Database().SetItemObserver(nullptr);
  EXPECT_EQ(session.Loop().Counts().Failures, 1u);
  const auto& changes = recorder.Changes;
  const auto at = [&](const std::string& change) {
    return std::find(changes.begin(), changes.end(), change) - changes.begin();
  };
  const auto satId = at("RIVER1.$SATID=1A2B3C4D");
  ASSERT_LT(satId, static_cast<std::ptrdiff_t>(changes.size()));
  EXPECT_LT(at("RIVER1.$MODULATION=H"), at("LAKE2.$SATID=2B3C4D5E"));
  EXPECT_EQ(at("RIVER1.WL=1.25"), static_cast<std::ptrdiff_t>(changes.size()));  // not decoded
  EXPECT_EQ(recorder.Calls.size(), 2u);
}

// While a message is being decoded, a reader on another thread is never
// held by it: the lock is free between the writes.
TEST_F(FileLoopTest, AReaderOnAnotherThreadReadsWhileAMessageIsDecoded) {
  MakeRaw(kRiver0600);
  pump_.Runs = false;
  std::vector<std::string> seen;
  bool heldUp = false;
  pump_.OnEvents = [&] {
    auto reader = std::async(std::launch::async, [this] { return Item("RIVER1.$SATID"); });
    if (reader.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      heldUp = true;
      return;  // the reader gets in once the message is done
    }
    seen.push_back(reader.get());
  };
  ASSERT_TRUE(session_->DecodeFile(RawPath(), false));
  pump_.OnEvents = nullptr;
  EXPECT_FALSE(heldUp);
  ASSERT_FALSE(seen.empty());
  // The message's write before the events is seen there already.
  EXPECT_EQ(seen.back(), "1A2B3C4D");
}

}  // namespace
}  // namespace qv
