/*
 * Checks the field readers against tables of cases. Each case names its data, the place of the
 * field and the expected status and value; a fixture turns it into a TFieldPlace, calls one reader
 * and compares the result. The six-bit and eight-bit readers share TBinaryCase and Place. The
 * fixed and free ASCII readers share TAsciiCase, with positionAfter checked only for the free one.
 * Plain tests then cover 16-bit wrap of positions, ReadText's bound and the status texts.
 */
#include "decoding/value_readers.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

template <typename T>
std::string CaseName(const testing::TestParamInfo<T>& caseInfo) {
  // gtest appends this to the test's name, as in ".../AAA", so each name must be unique within its
  // suite and hold only letters, digits and underscores.
  return caseInfo.param.name;
}

struct TBinaryCase {
  const char* name;
  std::string data;
  std::uint16_t length;  // 0: the data's size
  // Position counts from 1, and position 0 reads a code-0 character. BitOffset skips leading bits
  // of the first character, ByteSize counts whole characters and BitSize adds bits taken from the
  // character after.
  std::uint16_t position, bitOffset, byteSize, bitSize;
  bool isSigned;
  TDecodeStatus status;
  // Compared exactly, which works because every expected value is an integer a double holds
  // exactly.
  double value;
};

TFieldPlace Place(const TBinaryCase& c) {
  TFieldPlace p;
  p.Data = c.data;
  // Since 0 means the data's size, no case can ask for a length of zero.
  p.Length = c.length != 0 ? c.length : static_cast<std::uint16_t>(c.data.size());
  p.Position = c.position;
  p.BitOffset = c.bitOffset;
  p.ByteSize = c.byteSize;
  p.BitSize = c.bitSize;
  return p;
}

// The cases expect each character to give its low six bits, with the first character most
// significant: "AAA" is 1, 1, 1, so 1*4096 + 1*64 + 1 = 4161. A signed read takes the field's top
// bit as the sign, so "p" gives 48 unsigned and 48 - 64 = -16 signed.
class SixBitReader : public testing::TestWithParam<TBinaryCase> {};

TEST_P(SixBitReader, ReadsFieldAndStatus) {
  const TBinaryCase& c = GetParam();
  const TReadResult r = ReadSixBit(Place(c), c.isSigned);
  // The message prints the actual status as text beside the expected one as a number, so a failing
  // case shows both.
  EXPECT_EQ(r.Status, c.status) << DecodeStatusText(r.Status) << " / " << int(c.status);
  EXPECT_EQ(r.Value, c.value);
}

// A trailing "." stands for the one character that must follow a field.
INSTANTIATE_TEST_SUITE_P(
    Cases, SixBitReader,
    testing::Values(
        TBinaryCase{"AAA", "AAA.", 0, 1, 0, 3, 0, true, dsGoodData, 4161},
        TBinaryCase{"AllOnesSigned", "???.", 0, 1, 0, 3, 0, true, dsGoodData, -1},
        TBinaryCase{"AllOnesUnsigned", "???.", 0, 1, 0, 3, 0, false, dsGoodData, 262143},
        TBinaryCase{"OneCharSigned", "p.", 0, 1, 0, 1, 0, true, dsGoodData, -16},
        TBinaryCase{"OneCharUnsigned", "p.", 0, 1, 0, 1, 0, false, dsGoodData, 48},
        TBinaryCase{"TopBitCleared", "\xC1\xC1.", 0, 1, 0, 2, 0, false, dsGoodData, 65},
        TBinaryCase{"QuestionWithTopBit", "\xBF.", 0, 1, 0, 1, 0, false, dsGoodData, 63},
        TBinaryCase{"Backquote", "`.", 0, 1, 0, 1, 0, false, dsGoodData, 32},
        TBinaryCase{"Delete", "\x7F.", 0, 1, 0, 1, 0, false, dsGoodData, 63},
        TBinaryCase{"ParityFirst", "$AA.", 0, 1, 0, 3, 0, true, dsParityError, 0},
        TBinaryCase{"ParityLast", "AA$.", 0, 1, 0, 3, 0, true, dsParityError, 0},
        TBinaryCase{"NullData", "A/A.", 0, 1, 0, 3, 0, true, dsNullData, 0},
        TBinaryCase{"Blank", "A A.", 0, 1, 0, 3, 0, true, dsIllegalCharacter, 0},
        TBinaryCase{"Digit", "A0A.", 0, 1, 0, 3, 0, true, dsIllegalCharacter, 0},
        TBinaryCase{"Control",
                    "A\x01"
                    "A.",
                    0, 1, 0, 3, 0, true, dsIllegalCharacter, 0},
        TBinaryCase{"HighDollar",
                    "A\xA4"
                    "A.",
                    0, 1, 0, 3, 0, true, dsParityError, 0},
        // Bound: position + n + (k + b + 1) div 6 <= length.
        TBinaryCase{"EndsAtLength", "AAA", 0, 1, 0, 3, 0, true, dsEndOfData, 0},
        TBinaryCase{"OneMore", "AAAx", 0, 1, 0, 3, 0, true, dsGoodData, 4161},
        TBinaryCase{"LengthShorterThanData", "AAAx", 3, 1, 0, 3, 0, true, dsEndOfData, 0},
        TBinaryCase{"ExtraBitsNeedMore", "AAAx", 0, 1, 0, 3, 5, true, dsEndOfData, 0},
        // The top five bits of "x" (111000) end the field.
        TBinaryCase{"ExtraBitsFit", "AAAx.", 0, 1, 0, 3, 5, false, dsGoodData, 4161 * 32 + 28},
        TBinaryCase{"PositionZeroReadsCode0", "AAAA", 0, 0, 0, 1, 0, true, dsIllegalCharacter, 0},
        TBinaryCase{"LengthBeyondDataReadsCode0", "AA", 10, 1, 0, 3, 0, true, dsIllegalCharacter,
                    0},
        // Bit offsets: the top b bits of the first character are skipped;
        // extra bits come from the top of the next character.
        TBinaryCase{"OffsetTwo", "\x7F\x40.", 0, 1, 2, 1, 0, false, dsGoodData, 15 << 2},
        TBinaryCase{"OffsetAcrossBoundary", "Ax.", 0, 1, 3, 1, 0, false, dsGoodData,
                    (1 << 3) | (0x38 >> 3)},
        // The last bit of "A" and the top five of "P" (010000): 101000.
        TBinaryCase{"OffsetSignedNegative", "AP.", 0, 1, 5, 1, 0, true, dsGoodData, -24},
        TBinaryCase{"OffsetUnsigned", "AP.", 0, 1, 5, 1, 0, false, dsGoodData, 40},
        TBinaryCase{"OffsetSignedPositive", "@P.", 0, 1, 5, 1, 0, true, dsGoodData, 8},
        TBinaryCase{"OnlyExtraBits", "x.", 0, 1, 0, 0, 3, false, dsGoodData, 7},
        TBinaryCase{"OnlyExtraBitsSigned", "x.", 0, 1, 0, 0, 3, true, dsGoodData, -1},
        TBinaryCase{"ZeroWidth", "x.", 0, 1, 0, 0, 0, true, dsGoodData, 0},
        // Signed fields of 1 to 5 characters: most negative, -1 and largest.
        TBinaryCase{"Signed1Min", "`.", 0, 1, 0, 1, 0, true, dsGoodData, -32},
        TBinaryCase{"Signed2Min", "`@.", 0, 1, 0, 2, 0, true, dsGoodData, -2048},
        TBinaryCase{"Signed3Min", "`@@.", 0, 1, 0, 3, 0, true, dsGoodData, -131072},
        TBinaryCase{"Signed4Min", "`@@@.", 0, 1, 0, 4, 0, true, dsGoodData, -8388608},
        TBinaryCase{"Signed5Min", "`@@@@.", 0, 1, 0, 5, 0, true, dsGoodData, -536870912},
        TBinaryCase{"Signed5MinusOne", "?????.", 0, 1, 0, 5, 0, true, dsGoodData, -1},
        TBinaryCase{"Signed5Max", "_????.", 0, 1, 0, 5, 0, true, dsGoodData, 536870911},
        TBinaryCase{"Unsigned5Max", "?????.", 0, 1, 0, 5, 0, false, dsGoodData, 1073741823},
        // Six characters overflow the 32-bit accumulator: the top bits are lost.
        TBinaryCase{"SixCharsKeepLow32Bits", "A@@@@@.", 0, 1, 0, 6, 0, false, dsGoodData,
                    static_cast<double>(static_cast<std::int32_t>(1u << 30))}),
    CaseName<TBinaryCase>);

// Here whole bytes are taken, most significant first, so "\x12\x34" gives 0x1234. With bit offset
// 4 over 0x0F 0xF0, the field is the low four bits of the first byte and the high four of the
// second, 0xFF. Four extra bits then add the low nibble 0, giving 0xFF0.
class EightBitReader : public testing::TestWithParam<TBinaryCase> {};

TEST_P(EightBitReader, ReadsFieldAndStatus) {
  const TBinaryCase& c = GetParam();
  const TReadResult r = ReadEightBit(Place(c), c.isSigned);
  EXPECT_EQ(r.Status, c.status) << DecodeStatusText(r.Status) << " / " << int(c.status);
  EXPECT_EQ(r.Value, c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EightBitReader,
    testing::Values(
        TBinaryCase{"TwoBytes", "\x12\x34.", 0, 1, 0, 2, 0, false, dsGoodData, 0x1234},
        TBinaryCase{"WholeCharacters", "$/ .", 0, 1, 0, 3, 0, false, dsGoodData, 0x242F20},
        TBinaryCase{"SignedNegative", "\xFF\xFE.", 0, 1, 0, 2, 0, true, dsGoodData, -2},
        TBinaryCase{"UnsignedHigh", "\xFF\xFE.", 0, 1, 0, 2, 0, false, dsGoodData, 65534},
        TBinaryCase{"EndsAtLength", "\x01\x02", 0, 1, 0, 2, 0, false, dsEndOfData, 0},
        TBinaryCase{"BitOffset", "\x0F\xF0.", 0, 1, 4, 1, 0, false, dsGoodData, 0xFF},
        TBinaryCase{"BitOffsetAndExtra", "\x0F\xF0.", 0, 1, 4, 1, 4, false, dsGoodData, 0xFF0},
        TBinaryCase{"ExtraBitsNeedMore", "\x0F\xF0", 0, 1, 4, 1, 3, false, dsEndOfData, 0},
        TBinaryCase{"FourBytesNegative", std::string("\x80\x00\x00\x00.", 5), 0, 1, 0, 4, 0, false,
                    dsGoodData, -2147483648.0}),
    CaseName<TBinaryCase>);

// Positions and lengths wrap at 16 bits: a field that reaches past 65535
// passes the bound check and reads the wrapped characters (code 0 at
// position 0), never outside the data.
TEST(BinaryReaderWrap, HugeWidthWrapsAndStaysInsideTheData) {
  const std::string data = "ABCD";
  // With 16-bit sums, 2 + 65535 + (0 + 0 + 1) div 6 is 1, which is at most the length 4, so the
  // bound check passes.
  TFieldPlace p{data, 4, 2, 0, 65535, 0};
  EXPECT_EQ(ReadSixBit(p, true).Status, dsIllegalCharacter);  // reads code 0 past the data
  // The same wrapped place gives good data from the eight-bit reader, which rejects no byte value
  // in any of its cases.
  EXPECT_EQ(ReadEightBit(p, false).Status, dsGoodData);
}

struct TAsciiCase {
  const char* name;
  std::string data;
  std::uint16_t length;  // 0: the data's size
  // ByteSize is the field width in characters for the fixed reader; the free reader finds its own
  // width and gets 0.
  std::uint16_t position, byteSize;
  TDecodeStatus status;
  double value;
  std::uint16_t positionAfter;  // free reader only
};

class FixedAsciiReader : public testing::TestWithParam<TAsciiCase> {};

TEST_P(FixedAsciiReader, ConvertsField) {
  const TAsciiCase& c = GetParam();
  // ASCII fields are whole characters, so bit offset and bit size stay 0.
  TFieldPlace p{c.data,     c.length != 0 ? c.length : static_cast<std::uint16_t>(c.data.size()),
                c.position, 0,
                c.byteSize, 0};
  const TReadResult r = ReadFixedAscii(p);
  EXPECT_EQ(r.Status, c.status) << DecodeStatusText(r.Status) << " / " << int(c.status);
  // Allows a few units in the last place, since values such as 12.5 or 2E3 come from text
  // conversion.
  EXPECT_DOUBLE_EQ(r.Value, c.value);
}

// In these cases leading blanks pass but a trailing blank is illegal, and a "$" anywhere gives a
// parity error even after "M". An "M" gives null data unless an illegal character comes before it,
// and a number that overflows is illegal. For the bound, "x12.5" read at 2 with 4 characters ends
// at 5 and passes, while read at 3 it ends at 6 and gives end of data.
INSTANTIATE_TEST_SUITE_P(
    Cases, FixedAsciiReader,
    testing::Values(TAsciiCase{"Plain", "x12.5y", 0, 2, 4, dsGoodData, 12.5, 0},
                    TAsciiCase{"EndsExactlyAtLength", "x12.5", 0, 2, 4, dsGoodData, 12.5, 0},
                    TAsciiCase{"OneBeyondLength", "x12.5", 0, 3, 4, dsEndOfData, 0, 0},
                    TAsciiCase{"LeadingBlanks", "  -7", 0, 1, 4, dsGoodData, -7, 0},
                    TAsciiCase{"PlusAndExponent", "+2E3", 0, 1, 4, dsGoodData, 2000, 0},
                    TAsciiCase{"TrailingBlank", "12 ", 0, 1, 3, dsIllegalCharacter, 0, 0},
                    TAsciiCase{"AllBlank", "   ", 0, 1, 3, dsIllegalCharacter, 0, 0},
                    TAsciiCase{"Dollar", "1$3", 0, 1, 3, dsParityError, 0, 0},
                    TAsciiCase{"DollarBeatsM", "M$", 0, 1, 2, dsParityError, 0, 0},
                    TAsciiCase{"StopsAtM", "12M", 0, 1, 3, dsNullData, 0, 0},
                    TAsciiCase{"OnlyM", "MMM", 0, 1, 3, dsNullData, 0, 0},
                    TAsciiCase{"MAfterBadChar", "1xM", 0, 1, 3, dsIllegalCharacter, 0, 0},
                    TAsciiCase{"TwoPoints", "1.2.3", 0, 1, 5, dsIllegalCharacter, 0, 0},
                    TAsciiCase{"LoneSign", "-", 0, 1, 1, dsIllegalCharacter, 0, 0},
                    TAsciiCase{"Overflow", "1E999", 0, 1, 5, dsIllegalCharacter, 0, 0},
                    TAsciiCase{"PositionZeroReadsCode0", "5", 0, 0, 1, dsIllegalCharacter, 0, 0},
                    // 65535 + 2 - 1 wraps to 0: the bound passes, the read
                    // finds code 0 and stays inside the data.
                    TAsciiCase{"BoundWraps", "5", 0, 65535, 2, dsIllegalCharacter, 0, 0}),
    CaseName<TAsciiCase>);

class FreeAsciiReader : public testing::TestWithParam<TAsciiCase> {};

TEST_P(FreeAsciiReader, ReadsTokenAndMovesPosition) {
  const TAsciiCase& c = GetParam();
  TFieldPlace p{c.data,     c.length != 0 ? c.length : static_cast<std::uint16_t>(c.data.size()),
                c.position, 0,
                0,          0};
  // A copy the reader moves past the token; the test checks where it ends.
  std::uint16_t position = c.position;
  const TReadResult r = ReadFreeAscii(p, position);
  EXPECT_EQ(r.Status, c.status) << DecodeStatusText(r.Status) << " / " << int(c.status);
  EXPECT_DOUBLE_EQ(r.Value, c.value);
  EXPECT_EQ(position, c.positionAfter);
}

// In these cases the reader skips blanks, CR, LF and commas, and leaves the position on the
// character that stopped the token: in " \r\n,12.5," the token starts at 5 and the comma at 9
// stops it. At the length the token is empty and illegal; beyond it the status is end of data and
// the position stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, FreeAsciiReader,
    testing::Values(TAsciiCase{"SkipsSeparators", " \r\n,12.5,", 0, 1, 0, dsGoodData, 12.5, 9},
                    TAsciiCase{"LeadingM", "M,7 ", 0, 1, 0, dsNullData, 0, 2},
                    TAsciiCase{"MThenDigits", "M12 ", 0, 1, 0, dsNullData, 0, 4},
                    TAsciiCase{"Dollar", "1$2 ", 0, 1, 0, dsParityError, 0, 4},
                    TAsciiCase{"EmptyToken", ", x", 0, 1, 0, dsIllegalCharacter, 0, 3},
                    TAsciiCase{"LastCharacterNeverInToken", "12", 0, 1, 0, dsGoodData, 1, 2},
                    TAsciiCase{"AtLengthEmpty", "12", 0, 2, 0, dsIllegalCharacter, 0, 2},
                    TAsciiCase{"BeyondLength", "12", 0, 3, 0, dsEndOfData, 0, 3},
                    TAsciiCase{"SignsAndExponent", "-1.5e2 ", 0, 1, 0, dsGoodData, -150, 7},
                    TAsciiCase{"BadSequence", "1-2 ", 0, 1, 0, dsIllegalCharacter, 0, 4}),
    CaseName<TAsciiCase>);

TEST(TextReader, TakesCharactersWithinBound) {
  const std::string data = "HELLO";
  std::string text;
  // From position 2, three characters of "HELLO" end at 4 and give "ELL"; from 4 they would end at
  // 6, past the length 5.
  EXPECT_EQ(ReadText({data, 5, 2, 0, 3, 0}, text), dsGoodData);
  EXPECT_EQ(text, "ELL");
  EXPECT_EQ(ReadText({data, 5, 3, 0, 3, 0}, text), dsGoodData);  // ends at the length
  EXPECT_EQ(text, "LLO");
  EXPECT_EQ(ReadText({data, 5, 4, 0, 3, 0}, text), dsEndOfData);
  // After end of data the text is empty, not the earlier "LLO", so the reader replaces the output
  // rather than appending to it.
  EXPECT_EQ(text, "");
  EXPECT_EQ(ReadText({data, 5, 2, 0, 0, 0}, text), dsGoodData);
  EXPECT_EQ(text, "");
  // A length beyond the data held gives only the characters held.
  EXPECT_EQ(ReadText({data, 9, 4, 0, 5, 0}, text), dsGoodData);
  EXPECT_EQ(text, "LO");
}

TEST(DecodeStatusTexts, AllSix) {
  const char* texts[] = {"Good Data",    "Null Data",         "Unknown Format",
                         "Parity Error", "Illegal Character", "Reached End of Data"};
  for (int i = 0; i < 6; ++i) {
    // The status values 0 to 5 map in order to these texts.
    EXPECT_STREQ(DecodeStatusText(static_cast<TDecodeStatus>(i)), texts[i]);
  }
  // A value past the last status gives an empty string rather than a text.
  EXPECT_STREQ(DecodeStatusText(static_cast<TDecodeStatus>(6)), "");
}

}  // namespace
}  // namespace qv
