/*
 * Drives LoadSetup against a scripted setup server, a fake clock and a pump, checking which
 * records end up in the TProcessSetup and what gets reported. LoadSetup keeps asking the SetupLoad
 * parameter until it reads OK or kSetupReadyTimeoutMs of monotonic time have passed. It then reads
 * the general, mux, decoder and data-server records, falling back to defaults record by record,
 * and hands the decode interval in milliseconds to a callback. Later tests cover FetchStationSetup
 * and its kin, IdenticalVariants, and the TRecordMemos and TRecordMemo that keep converted records
 * between fetches.
 */
#include "setup/setup_load.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fakes/clock_pump.h"
#include "fakes/recording_status_sink.h"
#include "fakes/scripted_setup_server.h"

namespace qv {
namespace {

// Home directory passed to LoadSetup; defaults built from it show up as /srv/qv/RAW/ when a record
// cannot be read.
const std::string kHome = "/srv/qv/";

class LoadSetupTest : public ::testing::Test {
 protected:
  // Scripts a ready server whose four records differ from the defaults in known members, so a test
  // can tell a loaded value from a default one; the scripted records start from defaults built for
  // a throwaway home "/x/" with stamp 1.
  void SetUp() override {
    server.Parameters["SetupLoad"] = "OK";
    TGeneralSetup g = DefaultGeneralSetup({"/x/", 1});
    g.RawPath = "/data/raw/";
    g.DecodeAll = true;
    server.General = ToVariant(g);
    TMuxSetup m = DefaultMuxSetup({"/x/", 1});
    m.RawFileDirectory = "/data/mux/";
    server.Mux = ToVariant(m);
    TDecoderSetup d = DefaultDecoderSetup({"/x/", 1});
    d.AutoDecodePath = "/data/raw/*.RAW";
    d.DecodeInterval = 600;
    server.Decoder = ToVariant(d);
    server.DataServer = ToVariant(DefaultDataServerSetup({"/x/", 1}));
  }

  // Runs LoadSetup with this fixture's parts and records every interval handed to the callback, so
  // tests can both count and check them.
  bool Load() {
    return LoadSetup(server, status, clock, pump, kHome, setup,
                     [this](std::int64_t ms) { intervals.push_back(ms); });
  }

  TScriptedSetupServer server;
  TRecordingStatusSink status;
  FakeClock clock;
  // waits counts how often LoadSetup paused between readiness questions; zero means the first
  // answer was OK.
  TClockPump pump{clock};
  TProcessSetup setup;
  std::vector<std::int64_t> intervals;
};

// A ready server: all four records are loaded, the decoder's 600 seconds are handed on once as
// 600000 ms, nothing is reported and nothing waits.
TEST_F(LoadSetupTest, LoadsTheFourRecordsAndHandsOnTheInterval) {
  EXPECT_TRUE(Load());
  EXPECT_TRUE(setup.General.DecodeAll);
  EXPECT_EQ(setup.Mux.RawFileDirectory, "/data/mux/");
  EXPECT_EQ(setup.Decoder.AutoDecodePath, "/data/raw/*.RAW");
  EXPECT_EQ(intervals, std::vector<std::int64_t>{600000});
  EXPECT_TRUE(status.Messages.empty());
  EXPECT_EQ(pump.waits, 0);
}

// An empty AutoDecodePath takes the general RawPath, a negative interval is stored and handed on
// as 0, and any other interval is kept as it is.
TEST_F(LoadSetupTest, EmptyAutoDecodePathTakesRawPathAndNegativeIntervalIsZero) {
  struct Case {
    std::string autoPath;
    std::int32_t interval;
    std::string expectedPath;
    std::int32_t expectedInterval;
  };
  // The last case is the largest int32 second count, whose millisecond value 2147483647000 fits
  // only in 64 bits.
  const Case cases[] = {
      {"", -5, "/data/raw/", 0},
      {"", 3600, "/data/raw/", 3600},
      {"/a/*.RAW", 2147483647, "/a/*.RAW", 2147483647},
  };
  for (const Case& c : cases) {
    TDecoderSetup d = DefaultDecoderSetup({"/x/", 1});
    d.AutoDecodePath = c.autoPath;
    d.DecodeInterval = c.interval;
    server.Decoder = ToVariant(d);
    intervals.clear();
    EXPECT_TRUE(Load());
    EXPECT_EQ(setup.Decoder.AutoDecodePath, c.expectedPath);
    EXPECT_EQ(setup.Decoder.DecodeInterval, c.expectedInterval);
    // The interval in milliseconds does not overflow.
    EXPECT_EQ(intervals, std::vector<std::int64_t>{std::int64_t{c.expectedInterval} * 1000});
  }
}

// The server stays BUSY: LoadSetup gives up less than a second after the timeout, never asks for a
// record, hands on no interval and leaves the setup it was given untouched.
TEST_F(LoadSetupTest, AServerThatNeverGetsReadyGivesFalseAfterAMinuteTouchingNothing) {
  server.Parameters["SetupLoad"] = "BUSY";
  setup.General.StationList = "previous";
  setup.Decoder.DecodeInterval = 77;
  // Elapsed time is taken from the monotonic clock, the one the timeout is measured on.
  const std::int64_t start = clock.MonotonicMs();
  EXPECT_FALSE(Load());
  const std::int64_t waited = clock.MonotonicMs() - start;
  EXPECT_GE(waited, kSetupReadyTimeoutMs);
  EXPECT_LT(waited, kSetupReadyTimeoutMs + 1000);
  EXPECT_GT(pump.waits, 100);  // asked again and again, with events between
  EXPECT_EQ(setup.General.StationList, "previous");
  EXPECT_EQ(setup.Decoder.DecodeInterval, 77);
  EXPECT_EQ(server.RecordCalls, 0);
  EXPECT_TRUE(intervals.empty());
  EXPECT_TRUE(status.Messages.empty());
}

// The wall clock jumps eight hours back and forth between questions, yet the wait still ends after
// the timeout of monotonic time, so local time plays no part in it.
TEST_F(LoadSetupTest, TheMinuteOfWaitingIgnoresChangesOfTheWallClock) {
  server.Parameters["SetupLoad"] = "BUSY";
  int questions = 0;
  // An outer nullopt from the hook leaves the answer to the scripted Parameters, here BUSY.
  server.OnGetParameter = [&](const std::string&) -> std::optional<std::optional<std::string>> {
    // Someone sets the wall clock back and forth while we wait.
    clock.SetLocalNow(++questions % 2 ? TLocalDateTime{2006, 3, 7, 10, 0, 0, 0}
                                      : TLocalDateTime{2006, 3, 7, 18, 0, 0, 0});
    return std::nullopt;
  };
  const std::int64_t start = clock.MonotonicMs();
  EXPECT_FALSE(Load());
  EXPECT_GE(clock.MonotonicMs() - start, kSetupReadyTimeoutMs);
  EXPECT_LT(clock.MonotonicMs() - start, kSetupReadyTimeoutMs + 1000);
}

// Readiness arrives at readyAt: before the clock reads readyAt / 2 the question fails outright,
// then it answers BUSY, then OK, so failed calls and BUSY answers both keep the loop waiting
// inside the minute.
TEST_F(LoadSetupTest, AServerThatGetsReadyWithinTheMinuteIsLoaded) {
  const std::int64_t readyAt = clock.MonotonicMs() + 59000;
  server.OnGetParameter = [&](const std::string& key) -> std::optional<std::optional<std::string>> {
    if (key != "SetupLoad") return std::nullopt;
    if (clock.MonotonicMs() < readyAt / 2) return std::optional<std::string>();  // call fails
    return std::optional<std::string>(clock.MonotonicMs() >= readyAt ? "OK" : "BUSY");
  };
  EXPECT_TRUE(Load());
  EXPECT_TRUE(setup.General.DecodeAll);
}

// For each record in turn, a null answer, an array too short to convert, or (for general) a failed
// call makes LoadSetup return false and leaves that record at defaults built from kHome, while the
// others are loaded as scripted; only a bad array is reported, each with its own error number.
TEST_F(LoadSetupTest, EachRecordThatCannotBeReadIsLeftAtItsDefaults) {
  const Variant tooShort(Variant::TArray{Variant("x")});
  struct Case {
    const char* what;
    // Points at the scripted answer to replace, so one table covers all four records.
    std::optional<Variant> TScriptedSetupServer::*record;
    std::optional<Variant> answer;
    const char* message;  // "" for none
  };
  const Case cases[] = {
      {"general null", &TScriptedSetupServer::General, Variant::Null(), ""},
      {"general bad", &TScriptedSetupServer::General, tooShort,
       "Error 7: Unable to retrieve General Setup parameters"},
      {"general call failed", &TScriptedSetupServer::General, std::nullopt, ""},
      {"mux null", &TScriptedSetupServer::Mux, Variant::Null(), ""},
      {"mux bad", &TScriptedSetupServer::Mux, tooShort,
       "Error 400: Unable to retrieve QV Mux setup parameters"},
      {"decoder null", &TScriptedSetupServer::Decoder, Variant::Null(), ""},
      {"decoder bad", &TScriptedSetupServer::Decoder, tooShort,
       "Error 500: Unable to retrieve QV Decode setup parameters"},
      {"data server null", &TScriptedSetupServer::DataServer, Variant::Null(), ""},
      {"data server bad", &TScriptedSetupServer::DataServer, tooShort,
       "Error 601: Unable to retrieve Data Storage Setup parameters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp runs again so that every case starts from the ready server and changes just one
    // record.
    SetUp();
    server.*c.record = c.answer;
    status.Messages.clear();
    intervals.clear();
    // Contents of an earlier load that must not survive.
    setup.General.RawPath = "/old/";
    setup.Mux.RawFileDirectory = "/old/";
    setup.Decoder.QualityFile = "old";
    setup.DataServer.Elements.clear();
    EXPECT_FALSE(Load());
    if (*c.message != '\0') {
      EXPECT_EQ(status.Messages, std::vector<std::string>{c.message});
    } else {
      EXPECT_TRUE(status.Messages.empty());
    }
    const bool general = c.record == &TScriptedSetupServer::General;
    const bool mux = c.record == &TScriptedSetupServer::Mux;
    const bool decoder = c.record == &TScriptedSetupServer::Decoder;
    // A failed general or mux record shows the kHome-based RAW default; in every other case the
    // scripted path arrives.
    EXPECT_EQ(setup.General.RawPath, general ? "/srv/qv/RAW/" : "/data/raw/");
    EXPECT_EQ(setup.Mux.RawFileDirectory, mux ? "/srv/qv/RAW/" : "/data/mux/");
    EXPECT_EQ(setup.Decoder.QualityFile, "QLyymmdd.Log");
    // The default decoder interval is 3600; when the decoder record fails no interval is handed on
    // at all, otherwise 600 s is.
    EXPECT_EQ(setup.Decoder.DecodeInterval, decoder ? 3600 : 600);
    EXPECT_EQ(intervals.size(), decoder ? 0u : 1u);
    // The data-server record is a default one in every case, scripted or fallen back, so it always
    // has six elements.
    EXPECT_EQ(setup.DataServer.Elements.size(), 6u);
    EXPECT_EQ(setup.DataServer.Elements[1], Variant("VUZadudu"));
  }
}

// A throwing readiness call ends the load with false; a throwing general-record call is not
// reported, yet the mux record after it is still loaded.
TEST_F(LoadSetupTest, ThrowingCallsEndTheirStepsSilently) {
  server.Throw = true;
  EXPECT_FALSE(Load());  // the readiness question fails too
  struct TThrowingRecords : TScriptedSetupServer {
    std::optional<Variant> GetGeneralSetup() override { throw std::runtime_error("gone"); }
  } records;
  records.Parameters["SetupLoad"] = "OK";
  records.Mux = server.Mux;
  records.Decoder = server.Decoder;
  records.DataServer = server.DataServer;
  // This call passes no interval callback.
  EXPECT_FALSE(LoadSetup(records, status, clock, pump, kHome, setup));
  EXPECT_TRUE(status.Messages.empty());
  EXPECT_EQ(setup.Mux.RawFileDirectory, "/data/mux/");
}

// FetchStationSetup gives rrOk, rrNone for an unknown station, rrFailed for an empty array and
// rrCallFailed for a failed call; out always carries the station's name, and every result but rrOk
// fills it with the default record, whose element 74 reads [default].
TEST(FetchRecords, StationFallsBackToItsDefaultRecord) {
  TScriptedSetupServer server;
  TStationSetup good = EmptyStationSetup("R1");
  good.SensorList = "WL";
  server.Stations["R1"] = ToVariant(good);
  server.Stations["BAD"] = Variant(Variant::TArray{});
  // A nullopt answer stands for a call that fails.
  server.Stations["DOWN"] = std::nullopt;
  const TRecordDefaults defaults{"/srv/", 123};
  struct Case {
    const char* station;
    TRecordResult result;
    const char* sensors;
  };
  const Case cases[] = {
      {"R1", rrOk, "WL"},
      {"NONE", rrNone, ""},
      {"BAD", rrFailed, ""},
      {"DOWN", rrCallFailed, ""},
  };
  for (const Case& c : cases) {
    TStationSetup out;
    EXPECT_EQ(FetchStationSetup(server, c.station, defaults, out), c.result) << c.station;
    EXPECT_EQ(out.StationName, c.station);
    EXPECT_EQ(out.SensorList, c.sensors);
    EXPECT_EQ(out.Elements[74], Variant(c.result == rrOk ? "" : "[default]")) << c.station;
  }
  // A missing sensor record gives rrNone and leaves the record passed in untouched, unlike a
  // station, which gets its default.
  TSensorSetup sensor;
  sensor.EQUATION = "kept";
  EXPECT_EQ(FetchSensorSetup(server, "R1", "WL", sensor), rrNone);
  EXPECT_EQ(sensor.EQUATION, "kept");
  TSensorDecodeSetup scheme;
  // Throw makes every scripted call throw, which the fetch reports as rrCallFailed.
  server.Throw = true;
  EXPECT_EQ(FetchSensorDecodeSetup(server, "T", "R1", "WL", scheme), rrCallFailed);
}

// --- Fetching through the record memos ---

// Everything a conversion can see must match: -0 and 0, or two kinds of
// the same number, convert to different records.
TEST(RecordMemos, IdenticalVariantsSeeEveryConvertibleDifference) {
  using A = Variant::TArray;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Variant a, b;
    bool identical;
  };
  // NaN is not identical to itself, while two empty variants or two nulls are; an empty variant
  // and a null differ.
  const Case cases[] = {
      {Variant("WL"), Variant("WL"), true},
      {Variant("WL"), Variant("wl"), false},
      {Variant(std::int32_t{7}), Variant(std::int32_t{7}), true},
      {Variant(std::int32_t{7}), Variant(std::int16_t{7}), false},
      {Variant(std::int32_t{7}), Variant(std::uint32_t{7}), false},
      {Variant(0.0), Variant(-0.0), false},
      {Variant(0.0F), Variant(-0.0F), false},
      {Variant::Date(0.0), Variant::Date(-0.0), false},
      {Variant(1.5), Variant(1.5), true},
      {Variant(nan), Variant(nan), false},
      {Variant(), Variant(), true},
      {Variant::Null(), Variant::Null(), true},
      {Variant::Null(), Variant(), false},
      {Variant(A{Variant("a"), Variant(A{Variant(0.0)})}),
       Variant(A{Variant("a"), Variant(A{Variant(0.0)})}), true},
      {Variant(A{Variant("a"), Variant(A{Variant(0.0)})}),
       Variant(A{Variant("a"), Variant(A{Variant(-0.0)})}), false},
      {Variant(A{Variant("a")}), Variant(A{Variant("a"), Variant("b")}), false},
  };
  // Each pair is checked in both orders, so the relation must be symmetric.
  for (const Case& c : cases) {
    EXPECT_EQ(IdenticalVariants(c.a, c.b), c.identical)
        << VariantDisplayText(c.a) << " / " << VariantDisplayText(c.b);
    EXPECT_EQ(IdenticalVariants(c.b, c.a), c.identical);
  }
}

// A station server that answers one record per name and counts the calls.
struct TStationServer : TScriptedSetupServer {
  int StationCalls = 0;
  std::optional<Variant> GetStationSetup(const std::string& station) override {
    ++StationCalls;
    // Counts first, then answers from the scripted Stations map.
    return TScriptedSetupServer::GetStationSetup(station);
  }
};

// Builds the variant a server would return for station R1 with the given sensor list.
Variant StationWith(const std::string& sensors) {
  TStationSetup s = EmptyStationSetup("R1");
  s.SensorList = sensors;
  return ToVariant(s);
}

// With the memos the results are those of the plain fetch, call by call,
// whatever the server answers in between.
TEST(RecordMemos, FetchesGiveWhatThePlainFetchGives) {
  TStationServer server;
  TRecordMemos memos;
  const TRecordDefaults defaults{"/srv/", 123};
  // The answers repeat a record, change it, fail the call, answer null, answer an unconvertible
  // empty array and then return to earlier records, so memo hits, misses and failures each meet a
  // record different from the last one.
  const std::vector<std::optional<Variant>> answers = {
      StationWith("WL"), StationWith("WL"),          StationWith("WL,TEMP"), std::nullopt,
      Variant::Null(),   Variant(Variant::TArray{}), StationWith("WL,TEMP"), StationWith("WL"),
  };
  for (std::size_t i = 0; i < answers.size(); ++i) {
    server.Stations["R1"] = answers[i];
    TStationSetup plain;
    TStationSetup memo;
    // The plain fetch runs first on the same scripted answer, so both fetches see what the server
    // holds at step i.
    const TRecordResult expected = FetchStationSetup(server, "R1", defaults, plain);
    EXPECT_EQ(FetchStationSetup(server, "R1", defaults, memo, memos), expected) << i;
    EXPECT_EQ(ToVariant(memo), ToVariant(plain)) << i;
  }
  // The server was asked every time, as it cannot tell what changed.
  EXPECT_EQ(server.StationCalls, 2 * static_cast<int>(answers.size()));

  // A failed record leaves the held one as it was, as the plain fetch does.
  TSensorSetup sensor;
  sensor.EQUATION = "kept";
  EXPECT_EQ(FetchSensorSetup(server, "R1", "WL", sensor, memos), rrNone);
  EXPECT_EQ(sensor.EQUATION, "kept");
  server.Throw = true;
  TSensorDecodeSetup scheme;
  EXPECT_EQ(FetchSensorDecodeSetup(server, "T", "R1", "WL", scheme, memos), rrCallFailed);
}

// A server that tells its version is asked again only when the version
// moves; a record, a missing record and a bad record are all kept.
TEST(RecordMemos, AVersionedServerIsAskedAgainOnlyAfterItsVersionMoved) {
  TStationServer server;
  server.Version = 5;
  TRecordMemos memos;
  const TRecordDefaults defaults{"/srv/", 123};
  server.Stations["R1"] = StationWith("WL");
  server.Stations["BAD"] = Variant(Variant::TArray{});
  TStationSetup out;
  // The second pass is answered from the memos, so three calls in all, one per name.
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(FetchStationSetup(server, "R1", defaults, out, memos), rrOk);
    EXPECT_EQ(out.SensorList, "WL");
    EXPECT_EQ(FetchStationSetup(server, "NONE", defaults, out, memos), rrNone);
    EXPECT_EQ(FetchStationSetup(server, "BAD", defaults, out, memos), rrFailed);
    // out now holds the BAD station's default record, kept from the failed conversion.
    EXPECT_EQ(out.Elements[74], Variant("[default]"));
  }
  EXPECT_EQ(server.StationCalls, 3);

  server.Stations["R1"] = StationWith("WL,TEMP");
  // Only once the version moves is R1 asked again, one more call.
  ++server.Version;
  EXPECT_EQ(FetchStationSetup(server, "R1", defaults, out, memos), rrOk);
  EXPECT_EQ(out.SensorList, "WL,TEMP");
  EXPECT_EQ(server.StationCalls, 4);

  // A failed call is not kept: the next fetch asks again.
  ++server.Version;
  server.Stations["R1"] = std::nullopt;
  EXPECT_EQ(FetchStationSetup(server, "R1", defaults, out, memos), rrCallFailed);
  server.Stations["R1"] = StationWith("LEVEL");
  EXPECT_EQ(FetchStationSetup(server, "R1", defaults, out, memos), rrOk);
  EXPECT_EQ(out.SensorList, "LEVEL");
  // Both the failed call and the fetch after it reached the server: six calls.
  EXPECT_EQ(server.StationCalls, 6);

  // An answer that is no record at all after the next change is that, and
  // not the record kept before.
  ++server.Version;
  server.Stations["R1"] = Variant();
  // An empty Variant fails to convert, and the memo must not hand back the LEVEL record in its
  // place.
  EXPECT_EQ(FetchStationSetup(server, "R1", defaults, out, memos), rrFailed);
}

// A memo that can hold 300 records and is full clears itself before keeping the next one: after
// 301 records only the last is held, the first is gone, and a lookup under another version finds
// nothing.
TEST(RecordMemos, AFullMemoStartsAfresh) {
  constexpr std::size_t kMax = 300;
  TRecordMemo<TStationSetup> memo(kMax);
  TStationSetup out;
  for (std::size_t i = 0; i <= kMax; ++i) {
    const std::string name = "S" + std::to_string(i);
    TStationSetup s = EmptyStationSetup(name);
    EXPECT_EQ(memo.FromVariant(name, 1, ToVariant(s), out), rrOk);
    EXPECT_EQ(out.StationName, name);
  }
  EXPECT_EQ(memo.Size(), 1u);
  EXPECT_EQ(memo.Kept("S0", 1, out), std::nullopt);
  const std::string last = "S" + std::to_string(kMax);
  EXPECT_EQ(memo.Kept(last, 1, out), rrOk);
  EXPECT_EQ(memo.Kept(last, 0, out), std::nullopt);
}

}  // namespace
}  // namespace qv
