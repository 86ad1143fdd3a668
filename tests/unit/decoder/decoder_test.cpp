/*
 * Checks the generic station decoder through a recording subclass that turns each decoded value,
 * problem and text into a short note string, and counts scheme runs, station ends and pump calls.
 * A fake setup answers station, sensor, scheme and parameter requests and counts them, so a test
 * can check both what comes out of a message and how often the setup was asked. Each test fills
 * the fake with records, calls DecodeStation with a message text, and compares notes, value times
 * and counters. The later groups check that records are kept per setup version until the version
 * moves or DropSetupRecords is called, including a change made from a pump event in the middle of
 * a message.
 */
#include "decoding/decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include <memory>
#include <string>
#include <vector>

#include "base/stamp.h"
#include "recording_decoder.h"
#include "setup/setup_store.h"
#include "setup_fake.h"

namespace qv {
namespace {

using test::TCountingPump;
using test::TFakeSetup;
using test::TRecordingDecoder;
using test::TSchemeSpec;
using test::TSensorSpec;
using testing::ElementsAre;
using testing::IsEmpty;

// The message type for every decode; scheme links are built from it as well.
constexpr const char* kTopic = "GOESTIMED";

// All stamps fall on one March 2006 day by default; the day argument lets the midnight cases reach
// back into the previous day.
TStamp At(int h, int m, int s, int day = 7) {
  return EncodeStamp(2006, 3, day, h, m, s);
}

// Fixture sharing one fake setup, default general settings and a counting pump with the decoder;
// every Decode uses 10:20:00 as the message time.
class DecoderTest : public testing::Test {
 protected:
  TFakeSetup setup;
  TGeneralSetup general;
  TCountingPump pump;
  // Declared after setup, general and pump so that those members already exist when the decoder is
  // built from them.
  TRecordingDecoder decoder{setup, general, pump};
  TStamp messageTime = At(10, 20, 0);

  void Decode(const std::string& data, const std::string& station = "RIVER1") {
    // The length goes in as 16 bits next to the text; every test message is far shorter than that.
    decoder.DecodeStation(kTopic, station, messageTime, static_cast<std::uint16_t>(data.size()),
                          data);
  }
  // RIVER1 with the one sensor WL decoded by `scheme`.
  void OneSensor(const TSchemeSpec& scheme, TSensorSpec sensor = {}) {
    // Replaces any earlier RIVER1 station record, so the sensor list then holds only WL.
    setup.AddStation("RIVER1", "WL");
    sensor.Station = "RIVER1";
    sensor.Sensor = "WL";
    setup.AddSensorWithScheme(sensor, scheme);
  }
};

// --- DecodeStation: the enable parameter, the records, the sensor order ---

struct TEnableCase {
  const char* answer;  // nullptr: the request fails
  bool decoded;
};

class DecoderEnable : public DecoderTest, public testing::WithParamInterface<TEnableCase> {};

// Only the word YES, in any letter case, enables the station; a leading blank, another
// true-looking word, an empty answer and a failing request all leave it undecoded.
TEST_P(DecoderEnable, OnlyYesInAnyCaseDecodes) {
  TSchemeSpec s;
  s.BytePos = 2;
  OneSensor(s);
  if (GetParam().answer == nullptr) {
    setup.FailParameters = true;
  } else {
    setup.Parameters["Station:RIVER1,Enable"] = GetParam().answer;
  }
  // BytePos 2 starts the field at the first character, so AAA is read and the trailing x keeps the
  // field short of the data end.
  Decode("AAAx");
  EXPECT_EQ(decoder.Notes.size(), GetParam().decoded ? 1u : 0u);
  // A station that is skipped is not ended either.
  EXPECT_EQ(decoder.EndStations, GetParam().decoded ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Answers, DecoderEnable,
                         testing::Values(TEnableCase{"YES", true}, TEnableCase{"yes", true},
                                         TEnableCase{"yEs", true}, TEnableCase{"Y", false},
                                         TEnableCase{"TRUE", false}, TEnableCase{"", false},
                                         TEnableCase{" YES", false}, TEnableCase{"ERROR", false},
                                         TEnableCase{nullptr, false}));

// The first message finds no station record at all and the second a record of ten empty strings;
// neither ends the station or asks for a sensor.
TEST_F(DecoderTest, MissingOrBadStationRecordSkipsWithoutEndStation) {
  setup.Parameters["Station:RIVER1,Enable"] = "YES";
  Decode("AAAx");
  EXPECT_EQ(decoder.EndStations, 0);
  Variant::TArray shortRecord(10, Variant(std::string()));
  setup.Stations["RIVER1"] = Variant(shortRecord);
  Decode("AAAx");
  EXPECT_EQ(decoder.EndStations, 0);
  EXPECT_TRUE(setup.SensorRequests.empty());
}

// Sensors are requested in name order ignoring case; the empty name from the double comma is kept
// and sorts first. Each request is recorded as station|sensor.
TEST_F(DecoderTest, SensorsRunInNameOrderIgnoringCaseWithEmptyNames) {
  setup.AddStation("RIVER1", "wl,Temp,,b,A");
  Decode("AAAx");
  EXPECT_THAT(setup.SensorRequests,
              ElementsAre("RIVER1|", "RIVER1|A", "RIVER1|b", "RIVER1|Temp", "RIVER1|wl"));
  EXPECT_EQ(decoder.EndStations, 1);
}

// Each sensor is stopped by a different gap: A's sensor record is disabled by its last field, B's
// scheme is disabled, C reads no values and D has no scheme. No scheme runs, yet the station still
// ends.
TEST_F(DecoderTest, DisabledSensorOrSchemeOrNoAmountIsNotRun) {
  setup.AddStation("RIVER1", "A,B,C,D");
  TSchemeSpec on;
  on.BytePos = 2;
  TSchemeSpec off = on;
  off.Enabled = false;
  TSchemeSpec none = on;
  none.Amount = 0;
  setup.AddSensorWithScheme({"RIVER1", "A", "", "", false}, on);
  setup.AddSensorWithScheme({"RIVER1", "B"}, off);
  setup.AddSensorWithScheme({"RIVER1", "C"}, none);
  setup.AddSensor({"RIVER1", "D"});  // no scheme at all
  Decode("AAAx");
  EXPECT_EQ(decoder.Schemes, 0);
  EXPECT_THAT(decoder.Notes, IsEmpty());
  EXPECT_EQ(decoder.EndStations, 1);
}

// Amount 2 on AAAx would need a second field reaching the data end, so one value and one problem
// come out; the longer message then gives two values and no problem, so the counts start fresh for
// each station.
TEST_F(DecoderTest, CountsResetPerStationAndEventsRunThroughout) {
  TSchemeSpec s;
  s.BytePos = 2;
  s.Amount = 2;  // the second value ends at the data length
  OneSensor(s);
  Decode("AAAx");
  EXPECT_EQ(decoder.DecodedCount(), 1);
  EXPECT_EQ(decoder.ProblemCount(), 1);
  // Before the sensor, after the scheme and after each value.
  EXPECT_GE(pump.Count, 3);
  Decode("AAAAAAx");
  EXPECT_EQ(decoder.DecodedCount(), 2);
  EXPECT_EQ(decoder.ProblemCount(), 0);
}

// --- RunScheme: placement of the values ---

struct TPlacementCase {
  const char* name;
  std::string data;
  TSchemeSpec scheme;
  std::vector<std::string> notes;
};

// Builds a scheme that searches for the block identifier id starting at an index from bound1 to
// bound2; the cases show that a bound2 of 0 leaves the window open at the top.
TSchemeSpec Block(const char* id, std::int32_t bound1, std::int32_t bound2,
                  bool ignoreCase = false) {
  TSchemeSpec s;
  s.BlockId = id;
  s.Bound1 = bound1;
  s.Bound2 = bound2;
  s.IgnoreCase = ignoreCase;
  return s;
}

// Applies one change to a copy of s, so a case can set a few fields inline with a captureless
// lambda.
TSchemeSpec With(TSchemeSpec s, void (*change)(TSchemeSpec&)) {
  change(s);
  return s;
}

class DecoderPlacement : public DecoderTest, public testing::WithParamInterface<TPlacementCase> {};

// Each case sets up one RIVER1.WL sensor with the given scheme and lists every note expected from
// one message.
TEST_P(DecoderPlacement, DecodesTheExpectedValues) {
  OneSensor(GetParam().scheme);
  Decode(GetParam().data);
  EXPECT_EQ(decoder.Notes, GetParam().notes);
}

// Value notes end in /digits and a status, problem notes give @position and a status; each case is
// named after its name field so a failing placement is easy to find.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecoderPlacement,
    testing::Values(
        // The block identifier window: BOUND1 1, BOUND2 2 takes index 1 or 2.
        TPlacementCase{"BlockAtOne", "B1AAax", Block("B1", 1, 2), {"V RIVER1.WL 4193/2 s0"}},
        TPlacementCase{"BlockFieldAtDataEnd", "B1AAa", Block("B1", 1, 2), {"P RIVER1.WL @4 s5"}},
        TPlacementCase{"BlockAtTwo", "xB1AAAx", Block("B1", 1, 2), {"V RIVER1.WL 4161/2 s0"}},
        TPlacementCase{"BlockAtThree", "xxB1AAAx", Block("B1", 1, 2), {}},
        TPlacementCase{"Window23AtOne", "B1AAAx", Block("B1", 2, 3), {}},
        TPlacementCase{"Window23AtTwo", "xB1AAAx", Block("B1", 2, 3), {"V RIVER1.WL 4161/2 s0"}},
        TPlacementCase{"Window23AtThree", "xxB1AAAx", Block("B1", 2, 3), {"V RIVER1.WL 4161/2 s0"}},
        TPlacementCase{"Window23AtFour", "xxxB1AAAx", Block("B1", 2, 3), {}},
        TPlacementCase{"OpenWindow", "xxxxxB1AAAx", Block("B1", 1, 0), {"V RIVER1.WL 4161/2 s0"}},
        TPlacementCase{"NoBlock", "xxxxxAAAx", Block("B1", 1, 0), {}},
        TPlacementCase{
            "IgnoreCaseFinds", "b1AAAx", Block("B1", 1, 2, true), {"V RIVER1.WL 4161/2 s0"}},
        TPlacementCase{"CaseMatters", "b1AAAx", Block("B1", 1, 2, false), {}},
        // Skips: line feeds, then blanks, then commas.
        TPlacementCase{"SkipTwoLineFeeds",
                       "x\ny\nAAAx",
                       With({}, [](TSchemeSpec& s) { s.SkipLf = 2; }),
                       {"V RIVER1.WL 4161/2 s0"}},
        TPlacementCase{"SkipBlanksThenComma",
                       "#  ,AAAx",
                       With(Block("#", 1, 0),
                            [](TSchemeSpec& s) {
                              // Block # is at index 1; two blank skips pass the two blanks and one
                              // comma skip passes the comma, so the field is AAA.
                              s.SkipBlank = 2;
                              s.SkipComma = 1;
                            }),
                       {"V RIVER1.WL 4161/2 s0"}},
        // The comma before the blank is not seen: the comma skip then runs
        // to the end of the data.
        TPlacementCase{"SkipOrderMatters",
                       "#, AAAx",
                       With(Block("#", 1, 0),
                            [](TSchemeSpec& s) {
                              // After # the single blank skip passes the blank that follows the
                              // comma, leaving no comma ahead; the comma skip then runs past the
                              // seven characters and the problem is reported at 8.
                              s.SkipBlank = 1;
                              s.SkipComma = 1;
                            }),
                       {"P RIVER1.WL @8 s5"}},
        // BYTE_POS and BIT_POS are 1-based; without a block the position
        // starts before the first character.
        TPlacementCase{"BytePosOneReadsBeforeData", "AAAx", {}, {"P RIVER1.WL @1 s4"}},
        TPlacementCase{"BytePosTwo",
                       "AAAx",
                       With({}, [](TSchemeSpec& s) { s.BytePos = 2; }),
                       {"V RIVER1.WL 4161/2 s0"}},
        TPlacementCase{"BitPosThree",
                       "Ap.",
                       With({},
                            [](TSchemeSpec& s) {
                              s.BytePos = 2;
                              s.BitPos = 3;
                              s.ByteSize = 1;
                            }),
                       {"V RIVER1.WL 7/2 s0"}},
        TPlacementCase{"BitPosSevenSkipsCharacter",
                       "xAA.",
                       With({},
                            [](TSchemeSpec& s) {
                              // As the case name says, a bit position of 7 is past the first
                              // character, so reading moves on into the following one.
                              s.BytePos = 2;
                              s.BitPos = 7;
                              s.ByteSize = 2;
                            }),
                       {"V RIVER1.WL 65/2 s0"}},
        // NEXT and BIT_NEXT: 8-bit fields out of a six-bit stream.
        TPlacementCase{"BitNext",
                       "AAAAx",
                       With({},
                            [](TSchemeSpec& s) {
                              // In u6bit each field is one character plus two bits and the step is
                              // one character plus two bits, so three 8-bit values are read out of
                              // four A's.
                              s.Format = "u6bit";
                              s.BytePos = 2;
                              s.ByteSize = 1;
                              s.BitSize = 2;
                              s.Next = 1;
                              s.BitNext = 2;
                              s.Amount = 3;
                            }),
                       {"V RIVER1.WL 4/2 s0", "V RIVER1.WL 16/2 s0", "V RIVER1.WL 65/2 s0"}},
        TPlacementCase{"EightBit",
                       "x\x01\x02\xFF\xFEx",
                       With({},
                            [](TSchemeSpec& s) {
                              // BytePos 3 starts at the 01 byte; two-byte fields step by two, so
                              // 01 02 gives 258 and FF FE gives -2: the 8bit format reads the high
                              // byte first and as a signed number.
                              s.Format = "8bit";
                              s.BytePos = 3;
                              s.ByteSize = 2;
                              s.Next = 2;
                              s.Amount = 2;
                            }),
                       {"V RIVER1.WL 258/2 s0", "V RIVER1.WL -2/2 s0"}},
        TPlacementCase{"FixedAscii",
                       "x12.5 3.75x",
                       With({},
                            [](TSchemeSpec& s) {
                              // BytePos 3 starts at 12.5; four-character fields start five apart,
                              // so the blank is stepped over and 3.75 is the second value.
                              s.Format = "Ascii";
                              s.BytePos = 3;
                              s.ByteSize = 4;
                              s.Next = 5;
                              s.Amount = 2;
                            }),
                       {"V RIVER1.WL 12.5/2 s0", "V RIVER1.WL 3.75/2 s0"}},
        TPlacementCase{"FreeAscii",
                       ":X 12.5,M,7 ",
                       With(Block(":X", 0, 0),
                            [](TSchemeSpec& s) {
                              // ByteSize 0 reads free ASCII tokens after the block: 12.5, then M,
                              // which is no number and gives a problem at 9, then 7.
                              s.Format = "ASCII";
                              s.ByteSize = 0;
                              s.Amount = 3;
                            }),
                       {"V RIVER1.WL 12.5/2 s0", "P RIVER1.WL @9 s1", "V RIVER1.WL 7/2 s0"}},
        TPlacementCase{"UnknownFormat",
                       "AAAAAAx",
                       With({},
                            [](TSchemeSpec& s) {
                              // An unknown format name gives status 2 for every field, while the
                              // position still steps three characters per field from 1.
                              s.Format = "7BIT";
                              s.Amount = 2;
                            }),
                       {"P RIVER1.WL @1 s2", "P RIVER1.WL @4 s2"}},
        TPlacementCase{"SixBitSpecials",
                       "x$AA/AA AAx",
                       With({},
                            [](TSchemeSpec& s) {
                              // Each field starts with a special character, $ or / or a blank,
                              // followed by AA; each kind gives its own status, at positions 3, 6
                              // and 9.
                              s.BytePos = 3;
                              s.Amount = 3;
                            }),
                       {"P RIVER1.WL @3 s3", "P RIVER1.WL @6 s1", "P RIVER1.WL @9 s4"}}),
    [](const testing::TestParamInfo<TPlacementCase>& caseInfo) { return caseInfo.param.name; });

// The last token 7 is followed by a single blank; Position() afterwards reports 12, the length of
// the message.
TEST_F(DecoderTest, FreeAsciiLeavesPositionAfterLastToken) {
  TSchemeSpec s = Block(":X", 0, 0);
  s.Format = "ASCII";
  s.ByteSize = 0;
  s.Amount = 3;
  OneSensor(s);
  Decode(":X 12.5,M,7 ");
  EXPECT_EQ(decoder.Position(), 12);
}

// --- Value times ---

struct TRoundCase {
  TStamp message;
  std::int32_t offset, roundoff;
  TStamp expected;
};

class FirstValueTimes : public testing::TestWithParam<TRoundCase> {};

// FirstValueTime subtracts the offset from the message time, rounds to the nearest multiple of the
// unit and, when that is later than the message, steps one unit back; a unit of 0 only applies the
// offset.
TEST_P(FirstValueTimes, RoundsToNearestNeverLater) {
  const TRoundCase& c = GetParam();
  EXPECT_EQ(FirstValueTime(c.message, c.offset, c.roundoff), c.expected);
}

// Worked: 10:20 minus 600 s is 10:10, rounded to 10:15, not later than 10:20 and so kept; an
// offset of -3600 gives 11:20, rounded 11:00, later than the message and so stepped back to 10:00;
// at 00:05 an offset of 900 gives 23:50 on day 6, rounded 23:45, and 600 gives 23:55, rounded to
// midnight of day 7.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirstValueTimes,
    testing::Values(TRoundCase{At(10, 20, 0), 600, 900, At(10, 15, 0)},
                    TRoundCase{At(10, 20, 0), 0, 900, At(10, 15, 0)},
                    TRoundCase{At(10, 22, 30), 0, 900, At(10, 15, 0)},  // tie up, then back
                    TRoundCase{At(10, 22, 29), 0, 900, At(10, 15, 0)},
                    TRoundCase{At(10, 30, 0), 0, 900, At(10, 30, 0)},
                    TRoundCase{At(10, 20, 0), 0, 0, At(10, 20, 0)},
                    TRoundCase{At(10, 20, 0), 1200, 0, At(10, 0, 0)},
                    TRoundCase{At(10, 20, 0), -3600, 3600, At(10, 0, 0)},
                    // Around midnight: back into the previous day.
                    TRoundCase{At(0, 5, 0), 900, 900, At(23, 45, 0, 6)},
                    TRoundCase{At(0, 5, 0), 600, 900, At(0, 0, 0)},
                    TRoundCase{At(23, 59, 59, 6), 0, 3600, At(23, 0, 0, 6)},
                    TRoundCase{At(0, 0, 0), 0, 86400, At(0, 0, 0)},
                    // A negative unit rounds like a positive one.
                    TRoundCase{At(10, 20, 0), 0, -900, At(10, 15, 0)},
                    // Before 1985 the remainder is negative: rounding goes
                    // toward 0, then steps back behind the message.
                    TRoundCase{-1000, 0, 900, -900}, TRoundCase{-100, 0, 900, -900},
                    TRoundCase{-500, 0, 900, -900}, TRoundCase{100, 0, 900, 0},
                    // No overflow at the ends of the range.
                    TRoundCase{2147483647, -1, 0, -2147483647 - 1}));

// Only the offset is set, so the first time is 10:15; the three values then fall 15 minutes apart
// going back.
TEST_F(DecoderTest, ValueTimesStepFromTheRoundedFirstTime) {
  TSchemeSpec s;
  s.BytePos = 2;
  s.Amount = 3;
  s.OffsetTime = 600;
  OneSensor(s);
  Decode("AAABBBCCCx");
  EXPECT_THAT(decoder.Times, ElementsAre(At(10, 15, 0), At(10, 0, 0), At(9, 45, 0)));
}

// --- Scheme chains, relative position and time, the base value ---

class DecoderChain : public DecoderTest {
 protected:
  // Points a scheme at another sensor name's scheme on RIVER1 under the same message type, in the
  // topic:station:sensor form.
  void Link(TSchemeSpec& from, const char* sensor) {
    from.Link = std::string(kTopic) + ":RIVER1:" + sensor;
  }
};

// Both schemes feed WL's equation X*2: the first reads 1000 and gives 2000; the second continues
// relatively after it with base 1000, so AAA 4161 and BBB 8322 become 5161 and 9322 before
// doubling.
TEST_F(DecoderChain, LinkedSchemeContinuesRelativeAndAddsBase) {
  setup.AddStation("RIVER1", "WL");
  setup.AddSensor({"RIVER1", "WL", "X*2"});
  TSchemeSpec first;
  first.BytePos = 3;
  first.Amount = 1;
  Link(first, "WL_B");
  TSchemeSpec second;
  second.RelativePos = true;
  second.RelativeTime = true;
  second.AddBase = true;
  second.Amount = 2;
  setup.AddScheme(kTopic, "RIVER1", "WL", first);
  setup.AddScheme(kTopic, "RIVER1", "WL_B", second);
  // "@Oh" is 1000; the second scheme goes on after it, at the time where
  // the first one stopped, and adds 1000 before the equation.
  Decode("x@OhAAABBBx");
  EXPECT_THAT(decoder.Notes, ElementsAre("V RIVER1.WL 2000/2 s0", "V RIVER1.WL 10322/2 s0",
                                         "V RIVER1.WL 18644/2 s0"));
  EXPECT_THAT(decoder.Times, ElementsAre(At(10, 15, 0), At(10, 0, 0), At(9, 45, 0)));
  // PreviousValue is the last raw value read, BBB's 8322, before the base and the equation.
  EXPECT_EQ(decoder.PreviousValue(), 8322);
}

// Sensors run in name order, so A reads 1000 with a base of 0 first, and B then adds that 1000 to
// AAA's 4161.
TEST_F(DecoderChain, PreviousValueCarriesAcrossSensors) {
  setup.AddStation("RIVER1", "B,A");
  TSchemeSpec a;
  a.BytePos = 3;
  a.AddBase = true;  // the first scheme adds 0
  TSchemeSpec b = a;
  b.BytePos = 6;
  setup.AddSensorWithScheme({"RIVER1", "A"}, a);
  setup.AddSensorWithScheme({"RIVER1", "B"}, b);
  Decode("x@OhAAAx");
  EXPECT_THAT(decoder.Notes, ElementsAre("V RIVER1.A 1000/2 s0", "V RIVER1.B 5161/2 s0"));
}

// The link into the disabled OFF scheme ends the chain before NEVER; the counter shows only the
// first scheme ran, though OFF was still fetched.
TEST_F(DecoderChain, LinkToDisabledOrMissingSchemeEndsChain) {
  setup.AddStation("RIVER1", "WL");
  setup.AddSensor({"RIVER1", "WL"});
  TSchemeSpec first;
  first.BytePos = 3;
  Link(first, "OFF");
  TSchemeSpec off;
  off.Enabled = false;
  off.BytePos = 5;
  Link(off, "NEVER");
  TSchemeSpec never;
  setup.AddScheme(kTopic, "RIVER1", "WL", first);
  setup.AddScheme(kTopic, "RIVER1", "OFF", off);
  setup.AddScheme(kTopic, "RIVER1", "NEVER", never);
  Decode("xAAABBBx");
  EXPECT_EQ(decoder.Schemes, 1);
  EXPECT_THAT(decoder.Notes, ElementsAre("V RIVER1.WL 4161/2 s0"));
  // The held scheme is the last one fetched.
  EXPECT_EQ(decoder.Scheme().SENSOR, "OFF");

  // A link to a scheme the setup lacks ends the chain too; the counter keeps rising across
  // messages, from 1 to 2.
  TSchemeSpec dangling;
  dangling.BytePos = 3;
  Link(dangling, "MISSING");
  setup.AddScheme(kTopic, "RIVER1", "WL", dangling);
  Decode("xAAABBBx");
  EXPECT_EQ(decoder.Schemes, 2);
}

// A links to its own scheme; the counter reaches the per-sensor bound from A's loop plus B's
// single scheme.
TEST_F(DecoderChain, LinkCycleStopsAfterBoundedNumberOfSchemes) {
  setup.AddStation("RIVER1", "A,B");
  TSchemeSpec self;
  self.BytePos = 3;
  Link(self, "A");
  setup.AddSensorWithScheme({"RIVER1", "A"}, self);
  TSchemeSpec b;
  b.BytePos = 6;
  setup.AddSensorWithScheme({"RIVER1", "B"}, b);
  Decode("xAAABBBx");
  EXPECT_EQ(decoder.Schemes, TDecoder::kMaxSchemesPerSensor + 1);
  // The next sensor still runs and the station ends normally.
  EXPECT_EQ(decoder.Notes.back(), "V RIVER1.B 8322/2 s0");
  EXPECT_EQ(decoder.EndStations, 1);
}

// --- Replacement, equations and failures ---

TEST_F(DecoderTest, ReplacementTurnsProblemsIntoValuesWithoutEquation) {
  // With replacement on, the $ field's problem becomes -9999 and WL's equation X*10 is not applied
  // to it, while AAA becomes 41610; AddBase adds 0 in this first scheme.
  general.ReplaceBadValues = true;
  general.BadValueReplacement = -9999;
  TSchemeSpec s;
  s.BytePos = 3;
  s.Amount = 2;
  s.AddBase = true;
  OneSensor(s, {"", "", "X*10"});
  Decode("x$AAAAAx");
  EXPECT_THAT(decoder.Notes, ElementsAre("V RIVER1.WL -9999/2 s3", "V RIVER1.WL 41610/2 s0"));

  general.ReplaceBadValues = false;
  decoder.Notes.clear();
  Decode("x$AAAAAx");
  EXPECT_THAT(decoder.Notes, ElementsAre("P RIVER1.WL @3 s3", "V RIVER1.WL 41610/2 s0"));
}

// Text sensors take the field characters as text: HELLO is five characters from BytePos 3, and the
// second field at 8 lacks room in the nine characters, so it is a problem unless replacement gives
// the replacement number as text.
TEST_F(DecoderTest, TextSensorReadsCharactersAndTakesReplacementText) {
  TSchemeSpec s;
  s.BytePos = 3;
  s.ByteSize = 5;
  s.Next = 5;
  s.Amount = 2;
  TSensorSpec text;
  text.IsText = true;
  OneSensor(s, text);
  Decode("xHELLOabc");
  EXPECT_THAT(decoder.Notes, ElementsAre("T RIVER1.WL 'HELLO'", "P RIVER1.WL @8 s5"));
  general.ReplaceBadValues = true;
  general.BadValueReplacement = 998877;
  decoder.Notes.clear();
  Decode("xHELLOabc");
  EXPECT_THAT(decoder.Notes, ElementsAre("T RIVER1.WL 'HELLO'", "T RIVER1.WL '998877'"));
}

// The equation sees ASCII as 1 in an ASCII scheme and 0 otherwise: 12 gives 12 + 100, while the
// six-bit AAA gives 4161 unchanged.
TEST_F(DecoderTest, EquationSeesAsciiFlag) {
  TSchemeSpec s;
  s.Format = "ASCII";
  s.BytePos = 3;
  s.ByteSize = 2;
  OneSensor(s, {"", "", "X + ASCII * 100"});
  Decode("x12x");
  TSchemeSpec six;
  six.BytePos = 3;
  setup.AddScheme(kTopic, "RIVER1", "WL", six);
  Decode("xAAAx");
  EXPECT_THAT(decoder.Notes, ElementsAre("V RIVER1.WL 112/2 s0", "V RIVER1.WL 4161/2 s0"));
}

// LN of zero fails, so A's equation error stops the station before B; the station still ends and
// the failure text is kept.
TEST_F(DecoderTest, EquationFailureEndsStationAndDecoderStaysUsable) {
  setup.AddStation("RIVER1", "A,B");
  TSchemeSpec s;
  s.BytePos = 3;
  setup.AddSensorWithScheme({"RIVER1", "A", "LN(X - X)"}, s);
  setup.AddSensorWithScheme({"RIVER1", "B"}, s);
  Decode("xAAAx");
  EXPECT_THAT(decoder.Notes, IsEmpty());
  EXPECT_EQ(decoder.EndStations, 1);
  EXPECT_FALSE(decoder.LastFailure().empty());

  // Once A's record has no equation both sensors decode, and a message without failure empties
  // LastFailure.
  setup.AddSensor({"RIVER1", "A"});
  Decode("xAAAx");
  EXPECT_THAT(decoder.Notes, ElementsAre("V RIVER1.A 4161/2 s0", "V RIVER1.B 4161/2 s0"));
  EXPECT_EQ(decoder.EndStations, 2);
  EXPECT_EQ(decoder.LastFailure(), "");
}

// --- The raw list ---

TEST_F(DecoderTest, RawListNotifiesSameAndOtherStations) {
  TSchemeSpec s;
  s.BytePos = 3;
  OneSensor(s, {"", "", "X+1", "WL2,LAKE2.LEVEL,LAKE2.NOTE,river1.COPY,MISSING,LAKE2.BAD"});
  setup.AddSensor({"RIVER1", "WL2", "X/10", "", true, 1});
  setup.AddSensor({"LAKE2", "LEVEL", "", "", true, 0});
  setup.AddSensor({"LAKE2", "NOTE", "", "", true, 0, true});
  setup.AddSensor({"river1", "COPY", "", "", true, 3});
  setup.AddSensor({"LAKE2", "BAD", "LN(X - X)"});
  Decode("xAAAx");
  EXPECT_THAT(decoder.Notes, ElementsAre("V RIVER1.WL 4162/2 s0", "V RIVER1.WL2 416.1/1 s0",
                                         "OV LAKE2.LEVEL 4161/0 s0", "OT LAKE2.NOTE ''",
                                         "V river1.COPY 4161/3 s0"));
}

// A problem reaches the raw list only once ReplaceInRawList is set, and the replacement -1 is
// passed on without LEVEL's equation X*2.
TEST_F(DecoderTest, RawListFollowsReplacementOnlyWhenAskedTo) {
  TSchemeSpec s;
  s.BytePos = 3;
  OneSensor(s, {"", "", "", "LAKE2.LEVEL"});
  setup.AddSensor({"LAKE2", "LEVEL", "X*2"});
  Decode("x$AAx");
  EXPECT_THAT(decoder.Notes, ElementsAre("P RIVER1.WL @3 s3"));

  general.ReplaceBadValues = true;
  general.BadValueReplacement = -1;
  decoder.Notes.clear();
  Decode("x$AAx");
  EXPECT_THAT(decoder.Notes, ElementsAre("V RIVER1.WL -1/2 s3"));

  general.ReplaceInRawList = true;
  decoder.Notes.clear();
  Decode("x$AAx");
  EXPECT_THAT(decoder.Notes, ElementsAre("V RIVER1.WL -1/2 s3", "OV LAKE2.LEVEL -1/2 s3"));
}

// --- Records change between messages ---

// The decoder keeps what it converted, yet a record the server answers
// differently is used from the next message on, with no event to say so.
TEST_F(DecoderTest, ChangedRecordsAreUsedAtTheNextMessage) {
  // While the records stay the same, the same message gives the same notes.
  TSchemeSpec one;
  one.BytePos = 2;
  OneSensor(one, {"", "", "X*2"});
  Decode("AAAAAAx");
  Decode("AAAAAAx");
  EXPECT_THAT(decoder.Notes, ElementsAre("V RIVER1.WL 8322/2 s0", "V RIVER1.WL 8322/2 s0"));

  decoder.Notes.clear();
  // The new sensor and scheme records apply at the next message: two values, each through X+1 with
  // one digit.
  setup.AddSensor({"RIVER1", "WL", "X+1", "", true, 1});
  TSchemeSpec two = one;
  two.Amount = 2;
  setup.AddScheme(kTopic, "RIVER1", "WL", two);
  Decode("AAAAAAx");
  EXPECT_THAT(decoder.Notes, ElementsAre("V RIVER1.WL 4162/1 s0", "V RIVER1.WL 4162/1 s0"));

  decoder.Notes.clear();
  // An empty sensor list leaves nothing to decode.
  setup.AddStation("RIVER1", "");
  Decode("AAAAAAx");
  EXPECT_THAT(decoder.Notes, ElementsAre());
}

// A server that tells its version is asked once per record for the whole
// run, however many stations take turns; a change that the version does not
// show is seen once the records are dropped.
TEST_F(DecoderTest, RecordsAreKeptForTheRunUntilDropped) {
  // With a version reported, every station, sensor and scheme record is asked for once across both
  // passes over the 2100 stations.
  setup.Version = 7;
  constexpr int kStations = 2100;  // 8,400 sensors and schemes
  auto name = [](int n) { return "ST" + std::to_string(n); };
  for (int n = 0; n < kStations; ++n) {
    setup.AddStation(name(n), "A,B,C,D");
    for (const char* sensor : {"A", "B", "C", "D"}) {
      TSchemeSpec s;
      s.BytePos = 2;
      setup.AddSensorWithScheme({name(n), sensor}, s);
    }
  }
  for (int pass = 0; pass < 2; ++pass) {
    for (int n = 0; n < kStations; ++n) Decode("AAAx", name(n));
  }
  EXPECT_EQ(setup.StationRequests, kStations);
  EXPECT_EQ(setup.SensorRequests.size(), 4u * kStations);
  EXPECT_EQ(setup.SchemeRequests, 4 * kStations);
  EXPECT_EQ(decoder.Notes.size(), 8u * kStations);

  // The records kept answer until they are dropped.
  setup.AddStation(name(0), "B");
  setup.AddSensor({name(0), "B", "X+1", "", true, 0});
  decoder.Notes.clear();
  Decode("AAAx", name(0));
  EXPECT_THAT(decoder.Notes, ElementsAre("V ST0.A 4161/2 s0", "V ST0.B 4161/2 s0",
                                         "V ST0.C 4161/2 s0", "V ST0.D 4161/2 s0"));
  decoder.DropSetupRecords();
  decoder.Notes.clear();
  Decode("AAAx", name(0));
  EXPECT_THAT(decoder.Notes, ElementsAre("V ST0.B 4162/0 s0"));
  EXPECT_EQ(setup.StationRequests, kStations + 1);
}

// Lets pending events run: calls `Event` (when set) each time.
class TScriptedPump : public IEventPump {
 public:
  std::function<void()> Event;
  // Runs Event each time the decoder lets pending events run, between and during its sensors.
  void ProcessPendingEvents() override {
    if (Event) Event();
  }
  // Waiting does nothing, so no test blocks.
  void Wait(int) override {}
};

// What the decoder keeps for a station holds only until the setup moves,
// and the setup may move in the middle of a message, through an event that
// runs between two sensors: the sensors after it are decoded with the new
// records.  Dropping the records from such an event (a refresh) must not
// pull them from under the message being decoded.
TEST(DecoderPlan, ASetupChangeBetweenTwoSensorsIsUsedForTheSensorsThatFollow) {
  // One case moves the version, the other drops the kept records, both from inside the pump event.
  const struct {
    const char* name;
    bool drop;  // dropped by the owner, else the version moves
  } cases[] = {{"version moves", false}, {"records dropped", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFakeSetup setup;
    setup.Version = 7;
    setup.AddStation("RIVER1", "A,B");
    TSchemeSpec scheme;
    scheme.BytePos = 2;
    setup.AddSensorWithScheme({"RIVER1", "A"}, scheme);
    setup.AddSensorWithScheme({"RIVER1", "B"}, scheme);
    TGeneralSetup general;
    TScriptedPump pump;
    TRecordingDecoder decoder(setup, general, pump);
    const std::string data = "AAAAAAx";
    auto decode = [&] {
      decoder.Notes.clear();
      decoder.DecodeStation(kTopic, "RIVER1", At(10, 20, 0),
                            static_cast<std::uint16_t>(data.size()), data);
      return decoder.Notes;
    };
    EXPECT_THAT(decode(), ElementsAre("V RIVER1.A 4161/2 s0", "V RIVER1.B 4161/2 s0"));

    // Once A is decoded, B's record changes.
    bool changed = false;
    // The event acts once, after A's note and before B is decoded; both records change, so B uses
    // X+1 within this message while A's X+2 shows only at the next one, as 4163.
    pump.Event = [&] {
      if (changed || decoder.Notes.size() != 1) return;
      changed = true;
      setup.AddSensor({"RIVER1", "B", "X+1", "", true, 0});
      setup.AddSensor({"RIVER1", "A", "X+2", "", true, 0});
      if (c.drop) {
        decoder.DropSetupRecords();
        // Dropping from within the event empties the kept plans at once, yet the message still
        // finishes with B.
        EXPECT_EQ(decoder.PlanCount(), 0u);
      } else {
        setup.Version = 8;
      }
    };
    EXPECT_THAT(decode(), ElementsAre("V RIVER1.A 4161/2 s0", "V RIVER1.B 4162/0 s0"));
    EXPECT_THAT(decode(), ElementsAre("V RIVER1.A 4163/0 s0", "V RIVER1.B 4162/0 s0"));
  }
}

// The enable parameter and the station record are kept with the plan too,
// and a call that failed is asked again at the next message.
TEST(DecoderPlan, AFailedCallIsAskedAgainAndAnAnswerIsKeptForTheVersion) {
  TFakeSetup setup;
  setup.Version = 3;
  setup.AddStation("RIVER1", "WL");
  TSchemeSpec scheme;
  scheme.BytePos = 2;
  setup.AddSensorWithScheme({"RIVER1", "WL"}, scheme);
  TGeneralSetup general;
  TCountingPump pump;
  TRecordingDecoder decoder(setup, general, pump);
  const std::string data = "AAAAAAx";
  auto decode = [&] {
    decoder.Notes.clear();
    decoder.DecodeStation(kTopic, "RIVER1", At(10, 20, 0), static_cast<std::uint16_t>(data.size()),
                          data);
    return decoder.Notes.size();
  };
  // A failed parameter request only skips this message; the next one asks again and decodes.
  setup.FailParameters = true;
  EXPECT_EQ(decode(), 0u);
  setup.FailParameters = false;
  EXPECT_EQ(decode(), 1u);
  // Kept while the version stays: a disabled station is still decoded ...
  setup.Parameters["Station:RIVER1,Enable"] = "NO";
  EXPECT_EQ(decode(), 1u);
  EXPECT_EQ(setup.StationRequests, 1);
  // ... until the version moves.
  setup.Version = 4;
  EXPECT_EQ(decode(), 0u);
  // The station record held by the driver's fetch is the kept one, or the
  // default record of a station the server does not know.
  decoder.FetchStationRecord("RIVER1");
  EXPECT_EQ(decoder.StationRecord().SensorList, "WL");
  decoder.FetchStationRecord("NOWHERE");
  EXPECT_EQ(decoder.StationRecord().StationName, "NOWHERE");
  EXPECT_EQ(decoder.StationRecord().SensorList, "");
  // Version 4 asks for RIVER1 once more and NOWHERE adds the third request.
  EXPECT_EQ(setup.StationRequests, 3);
}

// The driver keeps a handle to a station's state with the station's SatID.
// A handle leads to that station's record; once the states started afresh
// (names beyond the bound) it is replaced by the station's new state.
TEST(DecoderPlan, AStationHandleLeadsToItsStationAndIsRenewedWhenTheStatesStartAfresh) {
  TFakeSetup setup;
  setup.Version = 3;
  setup.AddStation("RIVER1", "WL");
  setup.AddStation("LAKE2", "A,B");
  TGeneralSetup general;
  TCountingPump pump;
  TRecordingDecoder decoder(setup, general, pump);
  // Handles are taken before any fetch; over both rounds the setup is asked once per station.
  TDecoder::TStationHandle river = decoder.StationHandle("RIVER1");
  TDecoder::TStationHandle lake = decoder.StationHandle("LAKE2");
  for (int round = 0; round < 2; ++round) {
    decoder.FetchStationRecord(river);
    EXPECT_EQ(decoder.StationRecord().SensorList, "WL");
    decoder.FetchStationRecord(lake);
    EXPECT_EQ(decoder.StationRecord().SensorList, "A,B");
  }
  EXPECT_EQ(setup.StationRequests, 2);
  const TDecoder::TStationState* before = river.get();
  // Fetching kMaxStations other names passes the bound, so the states start afresh and the state
  // river held is no longer the current one.
  for (std::size_t i = 0; i < TDecoder::kMaxStations; ++i) {
    decoder.FetchStationRecord("NAME" + std::to_string(i));
  }
  // The fetch replaces the handle it is given with RIVER1's new state, the same one StationHandle
  // now returns.
  decoder.FetchStationRecord(river);
  EXPECT_NE(river.get(), before);
  EXPECT_EQ(river->Name(), "RIVER1");
  EXPECT_EQ(decoder.StationRecord().SensorList, "WL");
  EXPECT_EQ(river, decoder.StationHandle("RIVER1"));
}

// The in-process store tells when its setup changed, so the decoder does
// not ask it again for every message; every change is seen all the same.
TEST(DecoderWithStore, ChangesInTheStoreAreUsedAtTheNextMessage) {
  // RIGHT_DIGIT 2 gives the /2 in the notes, and X*2 turns AAA's 4161 into 8322.
  const char* text = R"({
    "Stations": { "RIVER1": { "SensorList": "WL", "Enable": "YES" } },
    "Sensors": { "RIVER1": { "WL": { "ENABLED": true, "EQUATION": "X*2", "RIGHT_DIGIT": 2 } } },
    "Schemes": { "GOESTIMED": { "RIVER1": { "WL": {
      "ENABLED": true, "FORMAT": "6BIT", "BYTE_POS": 2, "BYTE_SIZE": 3, "NEXT": 3, "AMOUNT": 1,
      "DELTA_TIME": -900, "ROUNDOFF_TIME": 900 } } } }
  })";
  std::string error;
  std::unique_ptr<TSetupStore> store = TSetupStore::FromText(text, "", "", 0, error);
  ASSERT_TRUE(store) << error;
  TGeneralSetup general;
  TCountingPump pump;
  TRecordingDecoder decoder(*store, general, pump);
  auto decode = [&] {
    decoder.Notes.clear();
    const std::string data = "AAAAAAx";
    decoder.DecodeStation(kTopic, "RIVER1", At(10, 20, 0), static_cast<std::uint16_t>(data.size()),
                          data);
    return decoder.Notes;
  };
  EXPECT_THAT(decode(), ElementsAre("V RIVER1.WL 8322/2 s0"));
  EXPECT_THAT(decode(), ElementsAre("V RIVER1.WL 8322/2 s0"));

  TSensorDecodeSetup scheme;
  // Reads WL's scheme back from the store, sets AMOUNT to 2 and writes it; the next message reads
  // two values.
  ASSERT_EQ(FromVariant(*store->GetSensorDecodeSetup(kTopic, "RIVER1", "WL"), scheme), rrOk);
  scheme.AMOUNT = 2;
  ASSERT_TRUE(store->SetSensorDecodeSetup(kTopic, "RIVER1", "WL", ToVariant(scheme)));
  EXPECT_THAT(decode(), ElementsAre("V RIVER1.WL 8322/2 s0", "V RIVER1.WL 8322/2 s0"));

  // The store's Enable and Sensors parameters act at the next message; a sensor listed twice is
  // decoded twice.
  ASSERT_TRUE(store->SetParameter("Station:RIVER1,Enable", "NO"));
  EXPECT_THAT(decode(), ElementsAre());
  ASSERT_TRUE(store->SetParameter("Station:RIVER1,Enable", "YES"));
  ASSERT_TRUE(store->SetParameter("Station:RIVER1,Sensors", "WL,WL"));
  EXPECT_THAT(decode(), ElementsAre("V RIVER1.WL 8322/2 s0", "V RIVER1.WL 8322/2 s0",
                                    "V RIVER1.WL 8322/2 s0", "V RIVER1.WL 8322/2 s0"));
  ASSERT_TRUE(store->SetParameter("Station:RIVER1,Sensors", ""));
  EXPECT_THAT(decode(), ElementsAre());
}

}  // namespace
}  // namespace qv
