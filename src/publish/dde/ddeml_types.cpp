/*
 * Maps clipboard format numbers to format types, and upper-cases and checks DDE names.
 */
#include "publish/dde/ddeml_types.h"

namespace qv {

// Numbers 1 to 12 are cast directly, as the enum's values match them; 0xC000 to 0xFFFF give
// cfCustom; 0, negatives, 13 to 0xBFFF and anything larger give cfNone.
TDDEMLClipFmtType ClipFormatType(std::int64_t formatNumber) {
  if (formatNumber >= cfText && formatNumber <= cfWave) {
    return static_cast<TDDEMLClipFmtType>(formatNumber);
  }
  if (formatNumber >= kFirstRegisteredClipFormat && formatNumber <= kLastClipFormat) {
    return cfCustom;
  }
  return cfNone;
}

std::string DdeUpper(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// Lengths count bytes, and bytes 0x80 and above pass.
std::string DdeNameProblem(std::string_view name) {
  if (name.empty()) return "the name is empty";
  if (name.size() > kDdeMaxNameLength) {
    return "the name is longer than " + std::to_string(kDdeMaxNameLength) + " bytes";
  }
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return "the name holds control characters";
  }
  return {};
}

}  // namespace qv
