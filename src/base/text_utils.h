#pragma once
// Small text helpers that belong to the formatting engine: file-name
// defaults, searches with 1-based positions, escapes and comma-separated
// field look-ups.
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// When dir is not empty and name holds no path separator ('/' or '\'),
// name becomes dir + name with one '/' between them (unless dir already
// ends with a separator).  Returns name.
std::string& AddDefaultPath(std::string& name, std::string_view dir);
// When ext is not empty and name holds no '.', ext is appended.  Returns name.
std::string& AddDefaultExt(std::string& name, std::string_view ext);
// Removes every trailing c.  Returns text.
std::string& TrimTrailingChar(std::string& text, char c);
// The text without the blanks and control characters (bytes 0 to 32)
// around it: what a field keeps of a name typed or pasted with spaces, a
// tab or a line end.  Bytes of other scripts (128 and above) stay.
std::string TrimText(std::string_view text);

// 1-based index of the first c at or after the 1-based position start; 0 if none.
int CharPosFrom(int start, std::string_view text, char c);
// 1-based index of the first occurrence of sub that begins after the
// 1-based position start (start 0 searches the whole text); 0 if none.
int TextPosFrom(int start, std::string_view text, std::string_view sub);

// "\\" becomes one backslash; a backslash followed by three characters
// becomes the character whose decimal code they give (0 when they are not
// three digits); everything else stays.
std::string UnescapeText(std::string_view text);

// True when text is exactly "N/A", the system's "no value".
bool IsNotAvailable(std::string_view text);

// 1-based index of the first comma-separated field of list that equals
// word ignoring case; 0 if none.
int FieldIndex(std::string_view word, std::string_view list);
// 0 when text is "N/A"; otherwise reads one "%P" field of text at position
// (advancing it) and returns its FieldIndex in list.
int FieldIndexAt(std::string_view text, int& position, std::string_view list);

// The fields of a comma-separated list as repeated "%P" scans read them,
// from its first character to its end (a line end ends the list).
std::vector<std::string> ListFields(std::string_view list);

// ASCII-only case-insensitive equality.
bool SameTextIgnoringCase(std::string_view a, std::string_view b);
// The text with its ASCII letters in lower case.
std::string LowerCaseText(std::string_view text);

}  // namespace qv
