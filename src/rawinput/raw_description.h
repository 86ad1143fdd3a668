#pragma once
// Raw files from text: the description that `qvraw make` turns into a raw
// DCP file, for tests, samples and the operators' experiments.
//
// One record per line, header fields as name=value separated by blanks, the
// data text last as `data=` followed by the rest of the line.  A line that
// begins with `raw=` writes the rest of the line as it stands (to make
// damaged stretches).  Blank lines and lines beginning with # are skipped.
// In data and raw texts \ddd is the byte of decimal code ddd and \\ is one
// backslash.  README.md ("qvraw") lists the fields and their defaults.
#include <string>
#include <string_view>

namespace qv {

// Builds the bytes of a raw file (preamble included: 92 zero bytes when
// `outPath` contains "L-000", else 2) from `description`.  False, with
// "line N: reason" in `error`, when a line cannot be understood.
bool BuildRawFile(std::string_view description, std::string_view outPath, std::string& bytes,
                  std::string& error);

// The text with every byte outside the printable ASCII range written as
// \ddd and the backslash as \\ (what a description's data text accepts).
std::string EscapeRawText(std::string_view text);

// The description's escapes undone: \ddd gives the byte of that decimal
// code, \\ one backslash.  False for a \ that starts neither.
bool UnescapeRawText(std::string_view text, std::string& out);

}  // namespace qv
