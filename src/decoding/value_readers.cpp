/*
 * Decodes the fields of one message held as a string view with 1-based, 16-bit positions: binary
 * fields of six-bit or eight-bit characters, ASCII numbers at a fixed width or as the next free
 * token, and plain text. Each public reader first checks where the field ends against the caller's
 * Length and returns dsEndOfData without reading anything when it lies beyond. Reading then goes
 * through CharAt, so positions outside the data read as code 0. The ASCII readers copy their
 * characters into a 64-character buffer, or into a string when longer, and hand them to
 * ConvertAsciiField, which parses with ParseDecimal and turns a failure into a parity error, null
 * data or an illegal character.
 */
#include "decoding/value_readers.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace qv {

namespace {

bool IsDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}

// A binary field of `width`-bit characters.  Six-bit characters carry
// their special meanings; eight-bit ones are used whole.
template <int width>
TReadResult ReadBinary(const TFieldPlace& place, bool isSigned) {
  // The check counts one character more than the field needs when it ends
  // on a character boundary: the data's last character never belongs to a
  // binary field.
  const std::uint16_t last =
      Wrap16(place.Position + place.ByteSize + Wrap16(place.BitSize + place.BitOffset + 1) / width);
  // Worked example for width 6: Position 10, ByteSize 2, BitSize 3, BitOffset 0 gives last = 10 +
  // 2 + 4 / 6 = 12. That is the character holding the three extra bits, so Length must be at least
  // 12.
  if (last > place.Length) return {dsEndOfData, 0};

  std::uint32_t acc = 0;
  // The total number of bits still to take. The bits skipped by BitOffset are not counted here;
  // they are consumed separately through skip.
  std::int32_t remaining = static_cast<std::int32_t>(place.ByteSize) * width + place.BitSize;
  std::int32_t skip = place.BitOffset;
  std::uint16_t pos = place.Position;
  bool first = true;
  while (remaining > 0) {
    unsigned bits = CharAt(place.Data, pos);
    if constexpr (width == 6) {
      // The top bit is dropped, and only characters 0x40 to 0x7F carry data, in their low six
      // bits.
      bits &= 0x7F;
      if (bits == '?') {
        bits = 0x7F;
      } else if (bits == '$') {
        return {dsParityError, 0};
      } else if (bits == '/') {
        return {dsNullData, 0};
      } else if (bits < 0x40) {
        return {dsIllegalCharacter, 0};
      }
      bits &= 0x3F;
    }
    pos = Wrap16(pos + 1);
    if (skip >= width) {  // an offset beyond the character skips it whole
      skip -= width;
      continue;
    }
    const int avail = width - skip;
    const int take = std::min<std::int32_t>(avail, remaining);
    // Takes the next `take` bits of the character, counting from its most significant unskipped
    // bit. For example, avail 6 and take 3 give (bits >> 3) & 7.
    const unsigned chunk = (bits >> (avail - take)) & ((1u << take) - 1);
    if (first) {
      // For a signed field whose first bit is 1, the accumulator starts as all ones so the shifts
      // keep ones above the field. For example, a signed six-bit 0b111110 gives 0xFFFFFFC0 | 0x3E
      // = 0xFFFFFFFE, which is -2.
      if (isSigned && ((chunk >> (take - 1)) & 1u) != 0) acc = 0xFFFFFFFFu;
      first = false;
    }
    // Only the last 32 bits read stay in the accumulator.
    acc = (acc << take) | chunk;
    remaining -= take;
    skip = 0;
  }
  // Reinterpreting the 32-bit accumulator as signed turns the sign-extended bits into a negative
  // value.
  return {dsGoodData, static_cast<double>(static_cast<std::int32_t>(acc))};
}

bool IsFreeSeparator(unsigned char c) {
  return c == '\n' || c == '\r' || c == ' ' || c == ',';
}

bool IsNumberChar(unsigned char c) {
  // '$' is counted as a number character so that a parity marker stays in the token and
  // ConvertAsciiField can report it.
  return c == '$' || c == '+' || c == '-' || c == '.' || IsDigit(c) || c == 'E' || c == 'e';
}

}  // namespace

TReadResult ReadSixBit(const TFieldPlace& place, bool isSigned) {
  return ReadBinary<6>(place, isSigned);
}

TReadResult ReadEightBit(const TFieldPlace& place, bool isSigned) {
  return ReadBinary<8>(place, isSigned);
}

// Checks the whole grammar by hand before std::from_chars, which takes neither leading blanks nor
// a leading '+', so that stopIndex can point at the first offending character. For example,
// "12.5E" stops at index 5 because no exponent digit follows.
bool ParseDecimal(std::string_view text, double& value, std::size_t* stopIndex) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto stop = [&](std::size_t at) {
    if (stopIndex != nullptr) *stopIndex = at;
    return false;
  };
  while (i < n && text[i] == ' ') ++i;
  const std::size_t start = i;
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < n && IsDigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && IsDigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  }
  // Digits are counted on both sides of the point, so ".5" and "5." pass this check, while "." and
  // "M" stop here. For "M" the stop is at index 0.
  if (digits == 0) return stop(i);
  if (i < n && (text[i] == 'E' || text[i] == 'e')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t expDigits = 0;
    while (i < n && IsDigit(static_cast<unsigned char>(text[i]))) ++i, ++expDigits;
    if (expDigits == 0) return stop(i);
  }
  // Trailing text, blanks included, fails. For example, "12 " stops at index 2 and "5M" at index
  // 1.
  if (i != n) return stop(i);

  std::string_view number = text.substr(start);
  if (number.front() == '+') number.remove_prefix(1);
  double v = 0;
  const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
  // An out-of-range result such as "1E999" stops at `start`, the first character after the leading
  // blanks. `value` is then left unchanged.
  if (ec != std::errc() || ptr != number.data() + number.size() || !std::isfinite(v)) {
    return stop(start);
  }
  value = v;
  return true;
}

TReadResult ConvertAsciiField(std::string_view field) {
  double v = 0;
  std::size_t stopAt = 0;
  // A good parse wins. After it, a '$' anywhere makes a parity error even when an 'M' is present.
  // An empty field stops at index 0, so the 'M' test is false and it counts as an illegal
  // character.
  if (ParseDecimal(field, v, &stopAt)) return {dsGoodData, v};
  if (field.find('$') != std::string_view::npos) return {dsParityError, 0};
  if (stopAt < field.size() && field[stopAt] == 'M') return {dsNullData, 0};
  return {dsIllegalCharacter, 0};
}

TReadResult ReadFixedAscii(const TFieldPlace& place) {
  if (Wrap16(place.Position + place.ByteSize - 1) > place.Length) return {dsEndOfData, 0};
  char field[64];
  std::string big;
  char* out = field;
  // Fields longer than the stack buffer are copied into a string instead.
  if (place.ByteSize > sizeof field) {
    big.resize(place.ByteSize);
    out = big.data();
  }
  for (std::uint16_t i = 0; i < place.ByteSize; ++i) {
    // Positions past the data give code 0. A parse then stops on it and reports an illegal
    // character, unless the field also holds a '$'.
    out[i] = static_cast<char>(CharAt(place.Data, Wrap16(place.Position + i)));
  }
  return ConvertAsciiField({out, place.ByteSize});
}

TReadResult ReadFreeAscii(const TFieldPlace& place, std::uint16_t& position) {
  std::uint16_t p = place.Position;
  if (p > place.Length) return {dsEndOfData, 0};
  while (p < place.Length && IsFreeSeparator(CharAt(place.Data, p))) ++p;
  char token[64];
  std::string big;
  std::size_t size = 0;
  auto put = [&](unsigned char c) {
    if (size < sizeof token) {
      token[size] = static_cast<char>(c);
    } else {
      // On the 65th character the 64 buffered characters are moved into `big`. From then on every
      // character goes there.
      if (big.empty()) big.assign(token, sizeof token);
      big.push_back(static_cast<char>(c));
    }
    ++size;
  };
  // A leading 'M' goes into the token, so "M" or "M12" stop ParseDecimal at index 0 and read as
  // null data.
  if (CharAt(place.Data, p) == 'M') {
    put('M');
    p = Wrap16(p + 1);
  }
  while (p < place.Length && IsNumberChar(CharAt(place.Data, p))) {
    put(CharAt(place.Data, p));
    ++p;
  }
  // The caller's position is advanced past the separators and the token even when nothing was
  // taken.
  position = p;
  if (size == 0) return {dsIllegalCharacter, 0};
  return ConvertAsciiField(big.empty() ? std::string_view(token, size) : std::string_view(big));
}

TDecodeStatus ReadText(const TFieldPlace& place, std::string& text) {
  // Cleared first, so any failure leaves an empty text.
  text.clear();
  if (Wrap16(place.Position + place.ByteSize - 1) > place.Length) return dsEndOfData;
  for (std::uint16_t i = 0; i < place.ByteSize; ++i) {
    const std::uint16_t pos = Wrap16(place.Position + i);
    // Unlike the number readers, position 0 and positions past the data are left out rather than
    // read as code 0, so the text can be shorter than ByteSize.
    if (pos != 0 && pos <= place.Data.size()) text.push_back(place.Data[pos - 1]);
  }
  return dsGoodData;
}

}  // namespace qv
