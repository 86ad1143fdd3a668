#pragma once
// The parameter fields of the interactive tool: a scheme shown as the
// texts of the form's fields, and the texts read back into a scheme with
// every unusable field marked.
#include <array>
#include <string>

#include "setup/setup_records.h"

namespace qv {

enum TParamField : int {
  pfAmount,
  pfBound1,
  pfBound2,
  pfSize,
  pfPos,
  pfNext,
  pfBitSize,
  pfBitPos,
  pfBitNext,
  pfSkipBlank,
  pfSkipComma,
  pfSkipLF,
  pfInterval,
  pfOffset,
  pfRoundOff,
  pfCount
};

// The items of the Format field.
inline constexpr std::array<const char*, 5> kFormatItems = {"6BIT", "U6BIT", "8BIT", "U8BIT",
                                                            "ASCII"};

// The caption of a field ("Amount", "Bound #1", ...).
const char* ParamFieldCaption(TParamField field);

struct TParameterForm {
  int FormatIndex = 0;  // an item of kFormatItems; -1 for a format with no item
  std::string BlockID;
  // Checked: the block ID is searched with exact case (IGNORE_CASE off).
  bool IgnoreCaseChecked = true;
  std::array<std::string, pfCount> Text;
  // Painted red: the field's text cannot be used.
  std::array<bool, pfCount> Red{};

  bool AnyRed() const;
};

// Shows `scheme` on the form; no field is red afterwards.
void ShowParameters(const TSensorDecodeSetup& scheme, TParameterForm& form);

// Checks every field (trimming blanks around the texts) and marks the ones
// that cannot be used.  When all can, the scheme takes the form's values
// and the result is true; otherwise the scheme is left as it was.  Bound #2
// below Bound #1 marks both bounds but does not stop the decode.
bool ReadParameters(TParameterForm& form, TSensorDecodeSetup& scheme);

}  // namespace qv
