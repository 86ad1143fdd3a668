/*
 * Tests TSetupStore, which holds the whole setup as a JSON document and answers setup-server calls
 * from it. FromText parses text against a home directory and a stamp, filling each record from
 * defaults and making relative paths absolute. Open reads a file, and changes write the file back
 * in its own shape, undone when the write fails. Names of stations, sensors, topics and parameter
 * keys ignore case. Every change and reload moves SetupVersion, and advised sinks receive
 * announcements.
 */
#include "setup/setup_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>

#include "base/atomic_file.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// One entry of every kind: relative paths to resolve against the home, Elements maps that set
// array elements by position, a scheme giving only one field, and parameter keys in mixed case.
const char* kShape = R"({
  "General":    { "TablePath": "tables/", "RawPath": "raw/", "StationList": "RIVER1,LAKE2",
                  "GMTOffset": 0, "DecodeAll": false, "DecodeToLocalTime": false, "CustomGMTOffset": false,
                  "ReplaceBadValues": false, "BadValueReplacement": 998877, "ReplaceInRawList": false,
                  "Elements": { "30": true } },
  "Mux":        { "RawFileDirectory": "raw/" },
  "Decoder":    { "RunList": "", "ClientList": "", "AutoDecodePath": "raw/*.RAW, /abs/*.RAW", "BaseTime": 0,
                  "DecodeInterval": 3600, "QualityPath": "log/", "QualityFile": "QLyymmdd.Log",
                  "StoreQuality": false, "SaveItems": true },
  "DataServer": { },
  "Stations": {
    "RIVER1": { "SatID": "1A2B3C4D", "SensorList": "WL,TEMP", "Enable": "YES", "SiteType": "NONE",
                "Elements": { "24": 1.5, "16": 7 } },
    "LAKE2":  { "SatID": "2B3C4D5E" }
  },
  "Sensors": {
    "RIVER1": { "WL":   { "ENABLED": true, "EQUATION": "X*0.01", "RIGHT_DIGIT": 2, "IS_TEXT": false, "RAWLIST": "" },
                "TEMP": { "ENABLED": true, "EQUATION": "", "RIGHT_DIGIT": 1, "IS_TEXT": false, "RAWLIST": "",
                          "Elements": { "17": 0.1 } } }
  },
  "Schemes": {
    "GOESTIMED": { "RIVER1": { "WL": { "ENABLED": true, "FORMAT": "6BIT", "BLOCK_ID": "B1", "BOUND1": 1, "BOUND2": 2,
                                       "BYTE_POS": 2, "BYTE_SIZE": 3, "NEXT": 3, "AMOUNT": 4,
                                       "DELTA_TIME": -900, "OFFSET_TIME": 0, "ROUNDOFF_TIME": 900, "LINK": "" },
                               "TEMP": { "AMOUNT": 1 } } }
  },
  "Parameters": { "Channel,57": "GOESTimed", "CHANNEL,101": "GOESRandom", "Demod,A": "7,x,1200",
                  "Demod,B": "7,y,300", "SENSOR:RIVER1:WL,OFFSET": "0.5" },
  "CurrentUser": { "Name": "NONE", "Access": "" }
})";

// Load stamp, taken as the change time by records that do not give their own.
constexpr TStamp kNow = 700000000;

// Parses text with /srv/qv as home and fails the expectation with the parser's message when no
// store comes back.
std::unique_ptr<TSetupStore> Load(const std::string& text, const std::string& path = "") {
  std::string error;
  auto store = TSetupStore::FromText(text, path, "/srv/qv", kNow, error);
  EXPECT_TRUE(store) << error;
  return store;
}

// The home is joined to relative paths, and in AutoDecodePath to each relative pattern of the
// comma list; absolute paths are left alone.
TEST(SetupStore, RecordsComeFromTheFileWithDefaultsAndAbsolutePaths) {
  auto store = Load(kShape);
  ASSERT_TRUE(store);
  TGeneralSetup g;
  ASSERT_EQ(FromVariant(*store->GetGeneralSetup(), g), rrOk);
  EXPECT_EQ(g.TablePath, "/srv/qv/tables/");
  EXPECT_EQ(g.RawPath, "/srv/qv/raw/");
  EXPECT_EQ(g.StationList, "RIVER1,LAKE2");
  EXPECT_EQ(g.ChangeTime, kNow);
  EXPECT_EQ(g.Elements[30], Variant(true));
  EXPECT_EQ(g.Elements[4], Variant("/srv/qv/LOG/"));  // a default from the home directory

  TDecoderSetup d;
  ASSERT_EQ(FromVariant(*store->GetDecoderSetup(), d), rrOk);
  EXPECT_EQ(d.AutoDecodePath, "/srv/qv/raw/*.RAW, /abs/*.RAW");
  EXPECT_EQ(d.QualityPath, "/srv/qv/log/");
  EXPECT_TRUE(d.SaveItems);

  TMuxSetup m;
  ASSERT_EQ(FromVariant(*store->GetMuxSetup(0), m), rrOk);
  EXPECT_EQ(m.RawFileDirectory, "/srv/qv/raw/");
  // Mux index 1 is not in the document, so it answers null.
  EXPECT_TRUE(store->GetMuxSetup(1)->IsNull());
  TDataServerSetup ds;
  ASSERT_EQ(FromVariant(*store->GetDataServerSetup(), ds), rrOk);
  EXPECT_EQ(ds.Elements[1], Variant("VUZadudu"));

  TStationSetup st;
  // The lookup ignores case, while the record carries the name as the document gives it.
  ASSERT_EQ(FromVariant(*store->GetStationSetup("river1"), st), rrOk);
  EXPECT_EQ(st.StationName, "RIVER1");
  EXPECT_EQ(st.SensorList, "WL,TEMP");
  EXPECT_EQ(st.Elements[kStationSatIDElement], Variant("1A2B3C4D"));
  // The JSON numbers take the kinds of their elements: 1.5 becomes a float and 7 an 8-bit unsigned
  // value.
  EXPECT_EQ(st.Elements[24], Variant(1.5f));
  EXPECT_EQ(st.Elements[16], Variant(std::uint8_t{7}));
  EXPECT_TRUE(store->GetStationSetup("NOPE")->IsNull());

  TSensorSetup s;
  ASSERT_EQ(FromVariant(*store->GetSensorSetup("RIVER1", "wl"), s), rrOk);
  EXPECT_EQ(s.STATION, "RIVER1");
  EXPECT_EQ(s.SENSOR, "WL");
  EXPECT_EQ(s.EQUATION, "X*0.01");
  EXPECT_EQ(s.RIGHT_DIGIT, 2);
  EXPECT_TRUE(s.ENABLED);
  EXPECT_TRUE(store->GetSensorSetup("RIVER1", "RAIN")->IsNull());
  // LAKE2 has no Sensors entry at all, so every sensor of it answers null.
  EXPECT_TRUE(store->GetSensorSetup("LAKE2", "WL")->IsNull());

  TSensorDecodeSetup w;
  ASSERT_EQ(FromVariant(*store->GetSensorDecodeSetup("goestimed", "RIVER1", "WL"), w), rrOk);
  EXPECT_EQ(w.TOPIC, "GOESTIMED");
  EXPECT_TRUE(w.ENABLED);
  EXPECT_EQ(w.BLOCK_ID, "B1");
  EXPECT_EQ(w.BYTE_POS, 2);
  EXPECT_EQ(w.BIT_POS, 1);  // not given: the new-scheme default
  // A scheme that gives one field takes the new-scheme defaults, disabled.
  TSensorDecodeSetup t;
  ASSERT_EQ(FromVariant(*store->GetSensorDecodeSetup("GOESTIMED", "RIVER1", "TEMP"), t), rrOk);
  EXPECT_FALSE(t.ENABLED);
  EXPECT_EQ(t.AMOUNT, 1);
  EXPECT_EQ(t.FORMAT, "6BIT");
  EXPECT_EQ(t.BYTE_SIZE, 3);
  EXPECT_EQ(t.DELTA_TIME, -900);
  EXPECT_EQ(t.ROUNDOFF_TIME, 900);
  EXPECT_TRUE(store->GetSensorDecodeSetup("GOESRANDOM", "RIVER1", "WL")->IsNull());
}

// Keys ignore case. SATID,<id> names the station with that satellite id, Station:<name>,<field>
// reads a station field, a record name and member read that member as text, a key ending in ,*
// lists the second parts of the matching keys with or without a leading '-', and other keys read
// Parameters; an unknown entry answers ERROR, a known station's field that was never given answers
// the empty text.
TEST(SetupStore, ParameterAnswers) {
  auto store = Load(kShape);
  ASSERT_TRUE(store);
  const std::pair<const char*, const char*> cases[] = {
      {"SetupLoad", "OK"},
      {"SATID,1a2b3c4d", "RIVER1"},
      {"SATID,2B3C4D5E", "LAKE2"},
      {"SATID,FFFFFFFF", "ERROR"},
      {"Station:RIVER1,SatID", "1A2B3C4D"},
      {"station:river1,SENSORS", "WL,TEMP"},
      {"Station:RIVER1,Enable", "YES"},
      {"Station:RIVER1,SiteType", "NONE"},
      {"Station:LAKE2,SiteType", ""},
      {"Station:NOPE,SatID", "ERROR"},
      {"Decoder,DecodeInterval", "3600"},
      {"Decoder,AutoDecodePath", "/srv/qv/raw/*.RAW, /abs/*.RAW"},
      {"General,DecodeAll", "False"},
      {"general,tablepath", "/srv/qv/tables/"},
      {"General,NoSuchField", "ERROR"},
      {"-CHANNEL,*", "57,101"},
      {"Channel,*", "57,101"},
      {"-Demod,*", "A,B"},
      {"-Nothing,*", ""},
      {"CHANNEL,57", "GOESTimed"},
      {"Demod,a", "7,x,1200"},
      {"sensor:river1:wl,offset", "0.5"},
      {"Channel,58", "ERROR"},
  };
  for (const auto& [key, answer] : cases) {
    // value_or marks a failed call, which no case expects.
    EXPECT_EQ(store->GetParameter(key).value_or("(failed)"), answer) << key;
  }
}

// Each test gets its own temporary directory, named by process id and test name, holding a fresh
// copy of kShape as setup.json, removed afterwards.
class SetupStoreFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("qv_store_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "setup.json").string();
    std::ofstream(path_) << kShape;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::unique_ptr<TSetupStore> Open() {
    std::string error;
    // Open takes its home from the file's directory, as the QualityPath check below shows.
    auto store = TSetupStore::Open(path_, clock_, error);
    EXPECT_TRUE(store) << error;
    return store;
  }
  fs::path dir_;
  std::string path_;
  FakeClock clock_;
};

// Makes changes through one store, then opens the file again to see them, and checks that the text
// keeps relative paths and the Elements maps.
TEST_F(SetupStoreFileTest, ChangesAreWrittenBackAndReadAgain) {
  {
    auto store = Open();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->GetParameter("Decoder,QualityPath").value_or(""), dir_.string() + "/log/");
    ASSERT_TRUE(store->SetParameter("Station:RIVER1,SatID", "99AA99AA"));
    ASSERT_TRUE(store->SetParameter("Station:river1,SiteType", "7264"));
    ASSERT_TRUE(store->SetParameter("channel,57", "GOESRandom"));  // replaces, keeps the key
    ASSERT_TRUE(store->SetParameter("Channel,300", "GOESRandom"));
    ASSERT_TRUE(store->SetParameter("Station:GHOST,SiteType", "X"));  // no such station
    ASSERT_TRUE(store->RemoveEntry("CHANNEL", "101"));
    // Removing an entry that is not there still succeeds.
    ASSERT_TRUE(store->RemoveEntry("CHANNEL", "999"));
    ASSERT_TRUE(store->SetParameter("Decoder,DecodeInterval", "600"));
    // A value that does not convert to the member's kind is refused.
    EXPECT_FALSE(store->SetParameter("Decoder,DecodeInterval", "ten minutes"));

    TSensorDecodeSetup scheme = NewSensorDecodeSetup("GOESRANDOM", "LAKE2", "WL");
    scheme.ENABLED = true;
    scheme.AMOUNT = 12;
    ASSERT_TRUE(store->SetSensorDecodeSetup("GOESRANDOM", "LAKE2", "WL", ToVariant(scheme)));
    // A variant that is no scheme record is refused.
    EXPECT_FALSE(store->SetSensorDecodeSetup("GOESRANDOM", "LAKE2", "WL", Variant("x")));

    TGeneralSetup g;
    ASSERT_EQ(FromVariant(*store->GetGeneralSetup(), g), rrOk);
    g.DecodeAll = true;
    g.TablePath = "/elsewhere/tables/";
    // ChangeTime is element 36, and the file keeps the given 123 there instead of the load stamp.
    g.ChangeTime = 123;
    ASSERT_TRUE(store->SetGeneralSetup(ToVariant(g)));
  }
  auto store = Open();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->GetParameter("SATID,99aa99aa").value_or(""), "RIVER1");
  EXPECT_EQ(store->GetParameter("SATID,1A2B3C4D").value_or(""), "ERROR");
  EXPECT_EQ(store->GetParameter("Station:RIVER1,SiteType").value_or(""), "7264");
  EXPECT_EQ(store->GetParameter("-Channel,*").value_or(""), "57,300");
  EXPECT_EQ(store->GetParameter("Channel,57").value_or(""), "GOESRandom");
  EXPECT_EQ(store->GetParameter("Station:GHOST,SiteType").value_or(""), "X");
  EXPECT_EQ(store->GetParameter("Decoder,DecodeInterval").value_or(""), "600");
  TSensorDecodeSetup scheme;
  ASSERT_EQ(FromVariant(*store->GetSensorDecodeSetup("GOESRandom", "lake2", "wl"), scheme), rrOk);
  EXPECT_TRUE(scheme.ENABLED);
  EXPECT_EQ(scheme.AMOUNT, 12);
  TGeneralSetup g;
  ASSERT_EQ(FromVariant(*store->GetGeneralSetup(), g), rrOk);
  EXPECT_TRUE(g.DecodeAll);
  EXPECT_EQ(g.TablePath, "/elsewhere/tables/");
  // RawPath was not changed, so it still reads relative to the home while the file keeps raw/.
  EXPECT_EQ(g.RawPath, dir_.string() + "/raw/");
  EXPECT_EQ(g.ChangeTime, 123);
  EXPECT_EQ(g.Elements[30], Variant(true));

  // The file keeps its shape: relative paths stay relative, the station's
  // other elements are kept.
  std::string text;
  ASSERT_TRUE(ReadWholeFile(path_, text));
  EXPECT_NE(text.find("\"RawPath\": \"raw/\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"AutoDecodePath\": \"raw/*.RAW, /abs/*.RAW\""), std::string::npos);
  // The station's Elements come back with key 16 before 24, not in the order the document gave
  // them.
  EXPECT_NE(text.find("\"Elements\": {\"16\": 7, \"24\": 1.5}"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Elements\": {\"17\": 0.1}"), std::string::npos) << text;
  EXPECT_NE(text.find("\"36\": 123"), std::string::npos) << text;
}

// With the directory gone no write can succeed: each change returns false with LastError set, and
// every read afterwards gives what the file held before.
TEST_F(SetupStoreFileTest, AFailedWriteFailsTheCallAndChangesNothing) {
  auto store = Open();
  ASSERT_TRUE(store);
  fs::remove_all(dir_);  // the file's directory is gone: no temporary file can be made
  EXPECT_FALSE(store->SetParameter("Station:RIVER1,SatID", "99AA99AA"));
  EXPECT_FALSE(store->LastError().empty());
  EXPECT_FALSE(store->SetParameter("Channel,57", "GOESRandom"));
  EXPECT_FALSE(store->SetParameter("Channel,58", "GOESRandom"));
  EXPECT_FALSE(store->RemoveEntry("Channel", "101"));
  EXPECT_FALSE(store->SetSensorDecodeSetup("NEW", "S", "X",
                                           ToVariant(NewSensorDecodeSetup("NEW", "S", "X"))));
  // Announcing a user records it in the document, so this fails too and the user stays NONE.
  EXPECT_FALSE(store->AnnounceUser("{APP}", "JOE", "x"));
  EXPECT_EQ(store->GetParameter("SATID,1A2B3C4D").value_or(""), "RIVER1");
  EXPECT_EQ(store->GetParameter("Channel,57").value_or(""), "GOESTimed");
  EXPECT_EQ(store->GetParameter("Channel,58").value_or(""), "ERROR");
  EXPECT_EQ(store->GetParameter("-Channel,*").value_or(""), "57,101");
  EXPECT_TRUE(store->GetSensorDecodeSetup("NEW", "S", "X")->IsNull());
  EXPECT_EQ(store->GetCurrentUser()->Name, "NONE");
}

// A reload of a bad file returns false with the path and reason and keeps what is held; a good
// file replaces the whole store, so RIVER1 is gone.
TEST_F(SetupStoreFileTest, ReloadKeepsWhatIsHeldWhenTheFileIsBad) {
  auto store = Open();
  ASSERT_TRUE(store);
  std::ofstream(path_) << "{\"General\": {\"DecodeAll\": 1}}";
  std::string error;
  EXPECT_FALSE(store->Reload(clock_, error));
  EXPECT_EQ(error, path_ + ": General.DecodeAll: expected true or false");
  EXPECT_EQ(store->GetParameter("SATID,1A2B3C4D").value_or(""), "RIVER1");
  std::ofstream(path_) << "{\"Parameters\": {\"A,B\": \"c\"}}";
  EXPECT_TRUE(store->Reload(clock_, error)) << error;
  EXPECT_EQ(store->GetParameter("SATID,1A2B3C4D").value_or(""), "ERROR");
  EXPECT_EQ(store->GetParameter("a,b").value_or(""), "c");
}

// Whoever keeps what it made of the store's answers relies on the version
// moving at every change, also at a change that could not be written, and
// at every reload; reads leave it alone.
TEST_F(SetupStoreFileTest, TheVersionMovesAtEveryChangeAndReload) {
  auto store = Open();
  ASSERT_TRUE(store);
  TSensorDecodeSetup scheme = NewSensorDecodeSetup("GOESTIMED", "RIVER1", "WL");
  const std::pair<const char*, std::function<bool()>> changes[] = {
      {"station parameter", [&] { return store->SetParameter("Station:RIVER1,Sensors", "WL"); }},
      {"record parameter", [&] { return store->SetParameter("General,DecodeAll", "True"); }},
      {"plain parameter", [&] { return store->SetParameter("Channel,58", "GOESTimed"); }},
      {"entry removed", [&] { return store->RemoveEntry("Channel", "58"); }},
      {"scheme",
       [&] { return store->SetSensorDecodeSetup("GOESTIMED", "RIVER1", "WL", ToVariant(scheme)); }},
      {"general", [&] { return store->SetGeneralSetup(*store->GetGeneralSetup()); }},
      {"decoder", [&] { return store->SetDecoderSetup(*store->GetDecoderSetup()); }},
      {"user", [&] { return store->AnnounceUser("{APP}", "JOE", "x"); }},
      {"reload",
       [&] {
         std::string error;
         return store->Reload(clock_, error);
       }},
  };
  for (const auto& [what, change] : changes) {
    const std::uint64_t before = store->SetupVersion();
    store->GetParameter("Station:RIVER1,Enable");
    store->GetSensorSetup("RIVER1", "WL");
    store->GetSensorDecodeSetup("GOESTIMED", "RIVER1", "WL");
    EXPECT_EQ(store->SetupVersion(), before) << what;
    EXPECT_TRUE(change()) << what;
    EXPECT_NE(store->SetupVersion(), before) << what;
  }
  // A change that cannot be written is undone, and the version moves all
  // the same.
  fs::remove_all(dir_);
  const std::uint64_t before = store->SetupVersion();
  EXPECT_FALSE(store->SetParameter("Channel,59", "GOESTimed"));
  EXPECT_NE(store->SetupVersion(), before);
  EXPECT_NE(store->SetupVersion(), 0u);
}

TEST(SetupStoreErrors, BadFilesNameWhereAndWhy) {
  // Each bad document fails with the path of the offending entry and the reason, or a line and
  // column for a syntax error; names differing only in case collide, Elements may not set what a
  // named field or the entry's name gives, and values are checked against their element's range,
  // 1e39 being beyond a float.
  const std::pair<const char*, const char*> cases[] = {
      {"{\n  \"General\": {\n    \"DecodeAll\" true\n  }\n}", "line 3, column 17: expected \":\""},
      {"[]", "(document): expected an object"},
      {R"({"Stationz": {}})", "Stationz: unknown field"},
      {R"({"Stations": {"RIVER1": {"SatId": "1A"}}})", "Stations.RIVER1.SatId: unknown field"},
      {R"({"Stations": {"RIVER1": {}, "river1": {}}})",
       "Stations.river1: the same name as RIVER1 (names ignore case)"},
      {R"({"Stations": {"RIVER1": []}})", "Stations.RIVER1: expected an object"},
      {R"({"General": {"DecodeAll": "yes"}})", "General.DecodeAll: expected true or false"},
      {R"({"General": {"TablePath": 5}})", "General.TablePath: expected a text"},
      {R"({"General": {"GMTOffset": 1.5}})",
       "General.GMTOffset: expected an integer from -2147483648 to 2147483647"},
      {R"({"General": {"Elements": {"99": 1}}})", "General.Elements.99: no such element"},
      {R"({"General": {"Elements": {"x": 1}}})", "General.Elements.x: no such element"},
      {R"({"General": {"Elements": {"3": "t/"}}})", "General.Elements.3: given as TablePath"},
      {R"({"General": {"Elements": {"8": 70000}}})",
       "General.Elements.8: expected an integer from 0 to 65535"},
      {R"({"Stations": {"R": {"Elements": {"0": "R"}}}})",
       "Stations.R.Elements.0: given by the entry's name"},
      {R"({"Stations": {"R": {"Elements": {"24": 1e39}}}})",
       "Stations.R.Elements.24: expected a number"},
      {R"({"Sensors": {"R": {"WL": {"RIGHT_DIGIT": 40000}}}})",
       "Sensors.R.WL.RIGHT_DIGIT: expected an integer from 0 to 32767"},
      {R"({"Sensors": {"R": {"WL": {"RIGHT_DIGIT": -1}}}})",
       "Sensors.R.WL.RIGHT_DIGIT: expected an integer from 0 to 32767"},
      {R"({"Sensors": {"R": []}})", "Sensors.R: expected an object"},
      {R"({"Schemes": {"T": {"R": {"WL": {"Format": "6BIT"}}}}})",
       "Schemes.T.R.WL.Format: unknown field"},
      {R"({"Schemes": {"T": {"R": {"WL": {}, "wl": {}}}}})",
       "Schemes.T.R.wl: the same name as WL (names ignore case)"},
      {R"({"Parameters": {"Channel,57": 5}})", "Parameters.Channel,57: expected a text"},
      {R"({"Parameters": {"A": "1", "a": "2"}})",
       "Parameters.a: the same name as A (names ignore case)"},
      {R"({"CurrentUser": {"Password": "x"}})", "CurrentUser.Password: unknown field"},
  };
  for (const auto& [text, message] : cases) {
    std::string error;
    // With an empty path the message carries no file-name prefix, unlike the Reload message above.
    EXPECT_FALSE(TSetupStore::FromText(text, "", "", kNow, error)) << text;
    EXPECT_EQ(error, message) << text;
  }
  std::string error;
  FakeClock clock;
  EXPECT_FALSE(TSetupStore::Open("/no/such/setup.json", clock, error));
  EXPECT_EQ(error, "/no/such/setup.json: cannot read the file");
}

// ToText gives text that loads to the same records and writes back identically, so one pass
// through the writer is stable.
TEST(SetupStore, WrittenTextLoadsToTheSameStore) {
  std::string error;
  auto first = TSetupStore::FromText(kShape, "", "/srv/qv/", kNow, error);
  ASSERT_TRUE(first) << error;
  const std::string text = first->ToText();
  auto second = TSetupStore::FromText(text, "", "/srv/qv/", kNow, error);
  ASSERT_TRUE(second) << error << "\n" << text;
  EXPECT_EQ(second->ToText(), text);
  EXPECT_EQ(*second->GetStationSetup("RIVER1"), *first->GetStationSetup("RIVER1"));
  EXPECT_EQ(*second->GetSensorSetup("RIVER1", "TEMP"), *first->GetSensorSetup("RIVER1", "TEMP"));
  EXPECT_EQ(*second->GetSensorDecodeSetup("GOESTIMED", "RIVER1", "WL"),
            *first->GetSensorDecodeSetup("GOESTIMED", "RIVER1", "WL"));
  EXPECT_EQ(*second->GetGeneralSetup(), *first->GetGeneralSetup());
  EXPECT_EQ(*second->GetDecoderSetup(), *first->GetDecoderSetup());
}

TEST(SetupStore, TheShippedSampleLoads) {
  std::string error;
  FakeClock clock;
  // QV_SOURCE_DIR is joined to the sample's relative path as a string literal.
  auto store = TSetupStore::Open(QV_SOURCE_DIR "/samples/setup.json", clock, error);
  ASSERT_TRUE(store) << error;
  EXPECT_EQ(store->GetParameter("SATID,1A2B3C4D").value_or(""), "RIVER1");
}

// Keeps a copy of each event so its dispatch id and arguments can be checked after delivery.
struct TRecordingSink : ISetupEventSink {
  std::vector<TSetupEvent> Events;
  void SetupEvent(const TSetupEvent& e) override { Events.push_back(e); }
};

// AnnounceSetupChange fires seRefresh with the application id, and AnnounceUser fires seUserChange
// with id, name and access and also records the user; after Unadvise the sink receives nothing
// more.
TEST(SetupStore, AnnouncementsReachTheAdvisedSinks) {
  auto store = Load(kShape);
  ASSERT_TRUE(store);
  TRecordingSink sink;
  const auto cookie = store->Advise(&sink);
  ASSERT_NE(cookie, 0u);
  EXPECT_TRUE(store->AnnounceSetupChange("{APP}"));
  EXPECT_TRUE(store->AnnounceUser("{APP}", "JOE", "\x01\x02"));
  EXPECT_EQ(store->GetCurrentUser()->Name, "JOE");
  // The access text is kept byte for byte, control characters included.
  EXPECT_EQ(store->GetCurrentUser()->Access, "\x01\x02");
  EXPECT_TRUE(store->Unadvise(cookie));
  EXPECT_TRUE(store->AnnounceSetupChange("{APP}"));
  ASSERT_EQ(sink.Events.size(), 2u);
  EXPECT_EQ(sink.Events[0].DispatchId, seRefresh);
  EXPECT_EQ(sink.Events[0].Args, std::vector<Variant>{Variant("{APP}")});
  EXPECT_EQ(sink.Events[1].DispatchId, seUserChange);
  EXPECT_EQ(sink.Events[1].Args,
            (std::vector<Variant>{Variant("{APP}"), Variant("JOE"), Variant("\x01\x02")}));
}

}  // namespace
}  // namespace qv
