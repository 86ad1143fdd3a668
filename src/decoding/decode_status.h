#pragma once
// The result of one value extraction of the sensor decoder, with the fixed
// text that status lines show for it.
#include <cstdint>

namespace qv {

enum TDecodeStatus : std::uint8_t {
  dsGoodData = 0,          // a value was extracted
  dsNullData = 1,          // six-bit "/", or an ASCII field that stops at an "M"
  dsUnknownFormat = 2,     // the scheme's format is none of the known ones
  dsParityError = 3,       // six-bit "$", or an ASCII field holding "$"
  dsIllegalCharacter = 4,  // a six-bit character below 0x40, a bad ASCII field
  dsEndOfData = 5,         // the field does not fit within the data length
};

// "Good Data" ... "Reached End of Data"; an empty text for any other code.
const char* DecodeStatusText(TDecodeStatus status);

}  // namespace qv
