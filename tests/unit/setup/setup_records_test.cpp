/*
 * Tests conversion between setup records and variant arrays. Each record type has a layout string
 * with one type letter per element. FromVariant converts a loose array into typed elements and
 * named members, and ToVariant writes them back; ConvertElement and ElementVarType give the
 * converted value and the variant type for a single letter. Cases cover round trips, where named
 * members sit, failures that leave the record untouched, reading by moving out of the answer, the
 * decoder's optional tenth element and the default records.
 */
#include "setup/setup_records.h"

#include <gtest/gtest.h>

#include <functional>

namespace qv {
namespace {

// A distinct value of the layout's kind for every element, given as a
// text or a number of another kind so that reading must convert it.
Variant LooseElement(char type, std::size_t i) {
  const auto n = static_cast<std::int32_t>(i);
  switch (type) {
    case 'T':
      return Variant("text" + std::to_string(i));
    case 'B':
      // Even positions give the text True and odd ones the text 0, so booleans alternate; element
      // 13 of the general layout reads false.
      return Variant(i % 2 == 0 ? "True" : "0");
    case 'b':
      return Variant(static_cast<double>(n + 100));
    case 'h':
      // A negative number as text: position 7 gives -1007.
      return Variant("-" + std::to_string(n + 1000));
    case 'H':
      // A 64-bit integer that reading must narrow to the element's kind.
      return Variant(std::int64_t{n + 40000});
    case 'i':
      // A number as text: position 12 gives 1200000, the GMTOffset expected below.
      return Variant(std::to_string(n * 100000));
    case 'f':
      return Variant(n + 0.5);
  }
  return Variant();
}

// One loose element per layout letter, in layout order.
std::vector<Variant> LooseRecord(std::string_view types) {
  std::vector<Variant> e;
  for (std::size_t i = 0; i < types.size(); ++i) e.push_back(LooseElement(types[i], i));
  return e;
}

// Reads a loose array with one element beyond the layout, then checks that writing gives each
// element its layout type and the value ConvertElement makes of the loose one, that the extra
// element comes through unchanged, and that reading and writing again reproduce the same array.
template <class R>
void ExpectRoundTrip(std::string_view types, const char* name) {
  SCOPED_TRACE(name);
  std::vector<Variant> loose = LooseRecord(types);
  loose.push_back(Variant("carried beyond the layout"));
  R record;
  ASSERT_EQ(FromVariant(Variant(loose), record), rrOk);
  const Variant written = ToVariant(record);
  ASSERT_EQ(written.Items().size(), types.size() + 1);
  for (std::size_t i = 0; i < types.size(); ++i) {
    const Variant& e = written.Items()[i];
    EXPECT_EQ(e.Type(), ElementVarType(types[i])) << "element " << i;
    Variant expected;
    ASSERT_TRUE(ConvertElement(loose[i], types[i], expected));
    EXPECT_EQ(e, expected) << "element " << i;
  }
  EXPECT_EQ(written.Items().back(), Variant("carried beyond the layout"));
  // Reading what was written changes nothing.
  R again;
  ASSERT_EQ(FromVariant(written, again), rrOk);
  EXPECT_EQ(ToVariant(again), written);
}

TEST(SetupRecords, EveryElementRoundTripsWithItsType) {
  ExpectRoundTrip<TGeneralSetup>(layouts::kGeneral, "general");
  ExpectRoundTrip<TMuxSetup>(layouts::kMux, "mux");
  ExpectRoundTrip<TDecoderSetup>(layouts::kDecoder, "decoder");
  ExpectRoundTrip<TDataServerSetup>(layouts::kDataServer, "data server");
  ExpectRoundTrip<TStationSetup>(layouts::kStation, "station");
  ExpectRoundTrip<TSensorSetup>(layouts::kSensor, "sensor");
  ExpectRoundTrip<TSensorDecodeSetup>(layouts::kSensorDecode, "scheme");
}

// Each named member is checked against its position, e.g. BadValueReplacement at 26 reads 2600000
// and ChangeTime at 36 reads 3600000.
TEST(SetupRecords, NamedMembersSitOnTheirElements) {
  TGeneralSetup g;
  ASSERT_EQ(FromVariant(Variant(LooseRecord(layouts::kGeneral)), g), rrOk);
  EXPECT_EQ(g.TablePath, "text3");
  EXPECT_EQ(g.RawPath, "text5");
  EXPECT_EQ(g.StationList, "text6");
  EXPECT_EQ(g.GMTOffset, 1200000);
  EXPECT_FALSE(g.DecodeAll);  // element 13: "0"
  EXPECT_FALSE(g.DecodeToLocalTime);
  EXPECT_TRUE(g.CustomGMTOffset);
  EXPECT_FALSE(g.ReplaceBadValues);
  EXPECT_EQ(g.BadValueReplacement, 2600000);
  EXPECT_FALSE(g.ReplaceInRawList);
  EXPECT_EQ(g.ChangeTime, 3600000);

  TSensorSetup s;
  ASSERT_EQ(FromVariant(Variant(LooseRecord(layouts::kSensor)), s), rrOk);
  EXPECT_EQ(s.STATION, "text0");
  EXPECT_EQ(s.SENSOR, "text1");
  EXPECT_EQ(s.EQUATION, "text2");
  EXPECT_EQ(s.RAWLIST, "text5");
  EXPECT_TRUE(s.ENABLED);
  EXPECT_EQ(s.RIGHT_DIGIT, -1007);
  EXPECT_TRUE(s.IS_TEXT);

  TSensorDecodeSetup d;
  ASSERT_EQ(FromVariant(Variant(LooseRecord(layouts::kSensorDecode)), d), rrOk);
  EXPECT_EQ(d.LINK, "text27");
  EXPECT_EQ(d.TEMPLATE_NAME, "text28");
  EXPECT_EQ(d.BYTE_SIZE, -1009);
  EXPECT_EQ(d.DELTA_TIME, 1900000);

  // A changed member is what is written.
  d.DELTA_TIME = -900;
  d.LINK = "GOESTIMED:R1:WL";
  TSensorDecodeSetup back;
  ASSERT_EQ(FromVariant(ToVariant(d), back), rrOk);
  EXPECT_EQ(back.DELTA_TIME, -900);
  EXPECT_EQ(back.LINK, "GOESTIMED:R1:WL");
}

// A null answer is rrNone; an empty variant, a text, an array of only eight elements, an element
// that does not convert, a null element or a value beyond 32 bits is rrFailed, and none of them
// changes any member.
TEST(SetupRecords, NullIsNoRecordAndBadArraysFailLeavingTheRecordAlone) {
  std::vector<Variant> shortDecoder = LooseRecord(layouts::kDecoder);
  shortDecoder.resize(8);
  std::vector<Variant> badElement = LooseRecord(layouts::kDecoder);
  badElement[4] = Variant("one hour");
  std::vector<Variant> nullElement = LooseRecord(layouts::kDecoder);
  nullElement[0] = Variant::Null();
  std::vector<Variant> overflow = LooseRecord(layouts::kDecoder);
  // 2^40 does not fit the 32-bit element at position 3.
  overflow[3] = Variant(std::int64_t{1} << 40);
  struct Case {
    const char* what;
    Variant input;
    TRecordResult expected;
  };
  const Case cases[] = {
      {"null", Variant::Null(), rrNone},
      {"empty", Variant(), rrFailed},
      {"text", Variant("x"), rrFailed},
      {"eight elements", Variant(shortDecoder), rrFailed},
      {"unconvertible element", Variant(badElement), rrFailed},
      {"null element", Variant(nullElement), rrFailed},
      {"32-bit overflow", Variant(overflow), rrFailed},
  };
  for (const Case& c : cases) {
    TDecoderSetup d;
    d.RunList = "untouched";
    EXPECT_EQ(FromVariant(c.input, d), c.expected) << c.what;
    EXPECT_EQ(d.RunList, "untouched") << c.what;
  }
  TStationSetup st;
  std::vector<Variant> station = LooseRecord(layouts::kStation);
  // 256 is one more than an 8-bit element holds.
  station[16] = Variant(256);  // 8 bits
  EXPECT_EQ(FromVariant(Variant(station), st), rrFailed);
}

// Reading an answer that is not needed afterwards takes its elements over
// instead of copying them; it must read exactly what the copying read
// gives: elements of their kind already, elements that convert, a late
// element that does not (it takes its empty value), missing late
// elements, elements beyond the layout, and answers that fail.
template <class R>
void ExpectTakingReadsAsCopying(const char* name, const Variant& answer) {
  SCOPED_TRACE(name);
  R copied;
  R taken;
  // Both records start from the same non-default contents, so a failed read is seen to leave them
  // equal.
  copied.Elements = {Variant("untouched")};
  taken.Elements = {Variant("untouched")};
  const TRecordResult copiedResult = FromVariant(answer, copied);
  // The moving read gets its own copy, so both reads start from the same answer.
  Variant consumed = answer;
  EXPECT_EQ(FromVariant(std::move(consumed), taken), copiedResult);
  EXPECT_EQ(ToVariant(taken), ToVariant(copied));
}

TEST(SetupRecords, TakingTheAnswerOverReadsWhatCopyingReads) {
  std::vector<Variant> loose = LooseRecord(layouts::kSensorDecode);
  loose.push_back(Variant("carried beyond the layout"));
  TSensorDecodeSetup typed;
  ASSERT_EQ(FromVariant(Variant(loose), typed), rrOk);
  std::vector<Variant> mixed = ToVariant(typed).Items();
  mixed[4] = Variant(std::int32_t{6});  // a number where a text belongs
  mixed[18] = Variant("12");
  std::vector<Variant> bad = mixed;
  // Text that does not convert, so this answer fails.
  bad[18] = Variant("twelve");
  std::vector<Variant> lateBad = LooseRecord(layouts::kDecoder);
  // Element 9 of the decoder is the late change stamp, whose bad value takes the empty value
  // instead of failing.
  lateBad[9] = Variant("yesterday");
  std::vector<Variant> nine = LooseRecord(layouts::kDecoder);
  nine.resize(9);
  std::vector<Variant> eight = nine;
  eight.resize(8);
  ExpectTakingReadsAsCopying<TSensorDecodeSetup>("loose", Variant(loose));
  ExpectTakingReadsAsCopying<TSensorDecodeSetup>("typed", ToVariant(typed));
  ExpectTakingReadsAsCopying<TSensorDecodeSetup>("mixed", Variant(mixed));
  ExpectTakingReadsAsCopying<TSensorDecodeSetup>("unconvertible", Variant(bad));
  ExpectTakingReadsAsCopying<TSensorDecodeSetup>("null", Variant::Null());
  ExpectTakingReadsAsCopying<TSensorDecodeSetup>("text", Variant("x"));
  ExpectTakingReadsAsCopying<TDecoderSetup>("late element bad", Variant(lateBad));
  ExpectTakingReadsAsCopying<TDecoderSetup>("late element missing", Variant(nine));
  ExpectTakingReadsAsCopying<TDecoderSetup>("too short", Variant(eight));
  ExpectTakingReadsAsCopying<TSensorSetup>("sensor", Variant(LooseRecord(layouts::kSensor)));
  ExpectTakingReadsAsCopying<TStationSetup>("station", Variant(LooseRecord(layouts::kStation)));
}

// The decoder record needs only nine elements; the tenth, ChangeTime, is read when it converts,
// takes 0 when it does not, and is always written.
TEST(SetupRecords, DecoderRecordReadsNineElementsAndWritesTen) {
  std::vector<Variant> nine = LooseRecord(layouts::kDecoder);
  nine.resize(9);
  TDecoderSetup d;
  ASSERT_EQ(FromVariant(Variant(nine), d), rrOk);
  EXPECT_EQ(d.AutoDecodePath, "text2");
  // Position 4 gives 4 × 100000.
  EXPECT_EQ(d.DecodeInterval, 400000);
  d.ChangeTime = 12345;
  const Variant written = ToVariant(d);
  ASSERT_EQ(written.Items().size(), 10u);
  EXPECT_EQ(written.Items()[9], Variant(std::int32_t{12345}));
  // A change stamp that does not convert is not read, so it does not fail.
  std::vector<Variant> ten = LooseRecord(layouts::kDecoder);
  ten[9] = Variant("yesterday");
  EXPECT_EQ(FromVariant(Variant(ten), d), rrOk);
  EXPECT_EQ(d.ChangeTime, 0);
}

// Default records derive their paths from the home in TRecordDefaults, so /srv/qv/ gives
// /srv/qv/LOG/ and /srv/qv/RAW/, and take its stamp as their change time.
TEST(SetupRecords, Defaults) {
  const TRecordDefaults d{"/srv/qv/", 700000000};
  const TGeneralSetup g = DefaultGeneralSetup(d);
  const Variant gv = ToVariant(g);
  const auto& ge = gv.Items();
  EXPECT_EQ(ge[4], Variant("/srv/qv/LOG/"));
  EXPECT_EQ(g.RawPath, "/srv/qv/RAW/");
  EXPECT_EQ(ge[8], Variant(std::uint16_t{60000}));
  EXPECT_EQ(ge[9], Variant(std::uint16_t{60000}));
  EXPECT_EQ(ge[10], Variant(std::int32_t{180000}));
  EXPECT_EQ(ge[11], Variant(std::int32_t{2000}));
  EXPECT_EQ(g.BadValueReplacement, 998877);
  EXPECT_EQ(g.ChangeTime, 700000000);
  EXPECT_EQ(g.TablePath, "");
  EXPECT_FALSE(g.DecodeAll);

  const TMuxSetup m = DefaultMuxSetup(d);
  const Variant mv = ToVariant(m);
  const auto& me = mv.Items();
  EXPECT_EQ(me[4], Variant(std::uint16_t{9600}));
  EXPECT_EQ(m.RawFileDirectory, "/srv/qv/RAW/");
  EXPECT_EQ(me[6], Variant("yyyymmdd.RAW"));
  EXPECT_EQ(me[9], Variant(std::int32_t{60}));
  EXPECT_EQ(me[15], Variant("5010"));
  EXPECT_EQ(m.ChangeTime, 700000000);

  const TDecoderSetup dec = DefaultDecoderSetup(d);
  EXPECT_EQ(dec.AutoDecodePath, "");
  EXPECT_EQ(dec.DecodeInterval, 3600);
  EXPECT_EQ(dec.QualityPath, "/srv/qv/LOG/");
  EXPECT_EQ(dec.QualityFile, "QLyymmdd.Log");
  EXPECT_FALSE(dec.StoreQuality);
  EXPECT_FALSE(dec.SaveItems);
  EXPECT_EQ(dec.ChangeTime, 700000000);

  const Variant dv = ToVariant(DefaultDataServerSetup(d));
  const auto& de = dv.Items();
  EXPECT_EQ(de[1], Variant("VUZadudu"));
  EXPECT_EQ(de[4], Variant(std::uint8_t{4}));
  EXPECT_EQ(de[5], Variant(std::int32_t{700000000}));

  // A default station record is marked [default] at element 74 and carries the stamp in elements
  // 22 and 75.
  const TStationSetup st = DefaultStationSetup("RIVER1", d);
  const Variant sv = ToVariant(st);
  const auto& se = sv.Items();
  EXPECT_EQ(st.StationName, "RIVER1");
  EXPECT_EQ(se[74], Variant("[default]"));
  EXPECT_EQ(se[16], Variant(std::uint8_t{3}));
  EXPECT_EQ(se[17], Variant(std::uint8_t{0}));
  EXPECT_EQ(se[18], Variant(true));
  EXPECT_EQ(se[19], Variant(false));
  EXPECT_EQ(se[20], Variant(true));
  EXPECT_EQ(se[21], Variant(true));
  EXPECT_EQ(se[22], Variant(std::int32_t{700000000}));
  EXPECT_EQ(se[75], Variant(std::int32_t{700000000}));
  EXPECT_EQ(se[68], Variant(std::int32_t{1}));
  EXPECT_EQ(se[71], Variant(std::uint8_t{1}));
  EXPECT_EQ(se[13], Variant(""));
  EXPECT_EQ(se[24], Variant(0.0f));

  // A new scheme for a topic, station and sensor starts disabled with the values below; its first
  // element is the topic.
  const TSensorDecodeSetup n = NewSensorDecodeSetup("GOESTIMED", "R1", "WL");
  EXPECT_EQ(n.FORMAT, "6BIT");
  EXPECT_EQ(n.BYTE_SIZE, 3);
  EXPECT_EQ(n.BYTE_POS, 1);
  EXPECT_EQ(n.BIT_POS, 1);
  EXPECT_EQ(n.NEXT, 3);
  EXPECT_EQ(n.DELTA_TIME, -900);
  EXPECT_EQ(n.ROUNDOFF_TIME, 900);
  EXPECT_EQ(n.AMOUNT, 0);
  EXPECT_FALSE(n.ENABLED);
  EXPECT_EQ(ToVariant(n).Items()[0], Variant("GOESTIMED"));
}

}  // namespace
}  // namespace qv
