#pragma once
// The value readers of the sensor decoder: six-bit and eight-bit binary
// fields, fixed-width and free ASCII numbers, and plain text, each with its
// bound check against the data length.
//
// Positions are 1-based indexes into the message data; position 0 lies
// before the first character and reads as a character of code 0, and so
// does every index past the end of the data held.  Positions and lengths
// are 16-bit and wrap like 16-bit unsigned numbers, in the bound checks as
// well as while reading.
#include <cstdint>
#include <string>
#include <string_view>

#include "decoding/decode_status.h"

namespace qv {

// 16-bit wrapping of position arithmetic.
constexpr std::uint16_t Wrap16(std::int64_t v) {
  return static_cast<std::uint16_t>(v);
}

// Where a field lies: the data, the data length the caller gave (every
// bound check uses it), the position and bit offset of the field's first
// character, and its width in characters plus extra bits.
struct TFieldPlace {
  std::string_view Data;
  std::uint16_t Length = 0;
  std::uint16_t Position = 0;
  std::uint16_t BitOffset = 0;
  std::uint16_t ByteSize = 0;
  std::uint16_t BitSize = 0;
};

struct TReadResult {
  TDecodeStatus Status = dsGoodData;
  double Value = 0;
};

// The character at a 1-based position: code 0 at position 0 and past the
// end of the data.
inline unsigned char CharAt(std::string_view data, std::uint16_t position) {
  return position == 0 || position > data.size() ? 0
                                                 : static_cast<unsigned char>(data[position - 1]);
}

// Six-bit field of ByteSize * 6 + BitSize bits, most significant bit first;
// the first BitOffset bits of the first character are skipped.  "?" counts
// as all ones, "$" is a parity error, "/" null data, any other character
// below 0x40 an illegal character (each ends the field with value 0).
// Signed fields are two's complement in a 32-bit accumulator.  Needs
// Position + ByteSize + (BitSize + BitOffset + 1) div 6 <= Length.
TReadResult ReadSixBit(const TFieldPlace& place, bool isSigned);
// As ReadSixBit with whole 8-bit characters and no special characters.
TReadResult ReadEightBit(const TFieldPlace& place, bool isSigned);
// ByteSize characters from Position as a decimal number.  Needs
// Position + ByteSize - 1 <= Length.
TReadResult ReadFixedAscii(const TFieldPlace& place);
// The next number token from Position: skips line feeds, carriage returns,
// blanks and commas, takes a leading "M" and then the characters of a
// number.  `position` is left after the token.  Needs Position <= Length.
TReadResult ReadFreeAscii(const TFieldPlace& place, std::uint16_t& position);
// ByteSize characters from Position as a text (only those held by the
// data).  Needs Position + ByteSize - 1 <= Length.
TDecodeStatus ReadText(const TFieldPlace& place, std::string& text);

// The status of an ASCII number field: good with its value; a parity error
// when it holds "$"; null data when the conversion stops at an "M"; else
// an illegal character (an empty field included).
TReadResult ConvertAsciiField(std::string_view field);

// A decimal number ("." as decimal point, optional sign and exponent,
// leading blanks allowed) that spans the whole text.  On failure
// `stopIndex` is the 0-based index where the conversion stopped.
bool ParseDecimal(std::string_view text, double& value, std::size_t* stopIndex = nullptr);

}  // namespace qv
