#pragma once
// Standard Base64 (RFC 4648 alphabet A-Z a-z 0-9 "+" "/", "=" padding, no
// line breaks), as used by the item database's item file.
#include <string>
#include <string_view>

namespace qv {

// The Base64 text of `bytes`; an empty input gives an empty text.
std::string Base64Encode(std::string_view bytes);
// Appends the Base64 text of `bytes` to `out`.
void Base64Append(std::string& out, std::string_view bytes);

// The bytes of a Base64 text.  Characters outside the alphabet (line ends,
// blanks, padding, stray bytes) are skipped; a trailing single sextet that
// cannot make a whole byte is dropped.
std::string Base64Decode(std::string_view text);

}  // namespace qv
