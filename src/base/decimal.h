#pragma once
// Reading decimal numbers independently of the locale.
#include <string_view>

namespace qv {

// Reads an unsigned decimal number (digits, optional "." and fraction,
// optional exponent) as a double.  A number too large for a double reads
// as infinity, one too small as zero.  False when `text` is not such a
// number as a whole.
bool ReadUnsignedDecimal(std::string_view text, double& out);

}  // namespace qv
