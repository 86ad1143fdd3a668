/*
 * Maps each decode status code to its fixed display text.
 */
#include "decoding/decode_status.h"

namespace qv {

const char* DecodeStatusText(TDecodeStatus status) {
  switch (status) {
    case dsGoodData:
      return "Good Data";
    case dsNullData:
      return "Null Data";
    case dsUnknownFormat:
      return "Unknown Format";
    case dsParityError:
      return "Parity Error";
    case dsIllegalCharacter:
      return "Illegal Character";
    case dsEndOfData:
      return "Reached End of Data";
  }
  // Reached only by a code outside the six enumerators.
  return "";
}

}  // namespace qv
