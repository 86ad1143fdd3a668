#pragma once
// A decoding scheme changed by a JSON object of its column names, so that
// an engineer can try a scheme on the command line before saving it:
// {"BYTE_POS": 4, "AMOUNT": 6, "FORMAT": "U6BIT"}.  Names match ignoring
// case; numbers must be whole and fit their field, Booleans are true or
// false, texts are strings.
#include <string>
#include <string_view>

#include "setup/setup_records.h"

namespace qv {

// Applies `json` to `scheme`.  False (with `scheme` untouched) when the
// text is not a JSON object, a name is unknown or a value does not fit;
// `error` then says which.
bool ApplySchemePatch(std::string_view json, TSensorDecodeSetup& scheme, std::string& error);

}  // namespace qv
