/*
 * Small string helpers that work on 1-based positions, as the formatting engine does. The three
 * field functions share one loop pattern: ScanTextAt with "%P" reads one field and moves the
 * position, and scanning stops once the position no longer moves.
 */
#include "base/text_utils.h"

#include <algorithm>

#include "base/format.h"

namespace qv {
namespace {

constexpr bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

constexpr char ToLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string& AddDefaultPath(std::string& name, std::string_view dir) {
  // A separator anywhere in name, not just at its start, counts as a path already given.
  if (dir.empty() || std::any_of(name.begin(), name.end(), IsSeparator)) return name;
  std::string joined(dir);
  // dir is not empty here, so back() is valid.
  if (!IsSeparator(joined.back())) joined.push_back('/');
  joined += name;
  name = std::move(joined);
  return name;
}

std::string& AddDefaultExt(std::string& name, std::string_view ext) {
  // Any dot counts, even one in a directory part of name.
  if (!ext.empty() && name.find('.') == std::string::npos) name += ext;
  return name;
}

std::string& TrimTrailingChar(std::string& text, char c) {
  const std::size_t keep = text.find_last_not_of(c);
  // When text holds only c, find_last_not_of gives npos and everything is erased.
  text.erase(keep == std::string::npos ? 0 : keep + 1);
  return text;
}

std::string TrimText(std::string_view text) {
  // Compared as unsigned so that bytes 128 and above are never taken as blanks.
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  std::size_t first = 0;
  std::size_t end = text.size();
  while (first < end && blank(text[first])) ++first;
  while (end > first && blank(text[end - 1])) --end;
  return std::string(text.substr(first, end - first));
}

int CharPosFrom(int start, std::string_view text, char c) {
  // Converts to a 0-based index: ',' in "a,b,c" from start 3 begins at index 2, finds index 3 and
  // returns 4.
  const std::size_t from = start > 1 ? static_cast<std::size_t>(start - 1) : 0;
  if (from >= text.size()) return 0;
  const std::size_t at = text.find(c, from);
  return at == std::string_view::npos ? 0 : static_cast<int>(at + 1);
}

int TextPosFrom(int start, std::string_view text, std::string_view sub) {
  // Unlike CharPosFrom, start is used directly as the 0-based index, so the match begins after it:
  // "ab" in "abab" from start 1 returns 3.
  const std::size_t from = start > 0 ? static_cast<std::size_t>(start) : 0;
  if (sub.empty() || from >= text.size()) return 0;
  const std::size_t at = text.find(sub, from);
  return at == std::string_view::npos ? 0 : static_cast<int>(at + 1);
}

std::string UnescapeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    // A doubled backslash is tested first, so its second backslash never starts a code.
    if (c == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      out.push_back('\\');
      i += 2;
    } else if (c == '\\' && i + 3 < text.size()) {
      int code = 0;
      for (std::size_t k = i + 1; k <= i + 3; ++k) {
        if (text[k] < '0' || text[k] > '9') {
          code = 0;
          break;
        }
        code = code * 10 + (text[k] - '0');
      }
      out.push_back(static_cast<char>(code & 0xFF));
      i += 4;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

bool IsNotAvailable(std::string_view text) {
  return text == "N/A";
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ToLower(x) == ToLower(y);
         });
}

std::string LowerCaseText(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = ToLower(c);
  return lower;
}

int FieldIndex(std::string_view word, std::string_view list) {
  int position = 1;
  std::string field;
  for (int index = 1; position <= static_cast<int>(list.size()); ++index) {
    const int before = position;
    ScanTextAt(list, position, "%P", {&field});
    if (SameTextIgnoringCase(field, word)) return index;
    if (position == before) break;  // a line end stops the list
  }
  return 0;
}

std::vector<std::string> ListFields(std::string_view list) {
  std::vector<std::string> fields;
  const int end = static_cast<int>(list.size());
  int position = 1;
  while (position <= end) {
    const int before = position;
    std::string field;
    ScanTextAt(list, position, "%P", {&field});
    if (position <= before) break;  // nothing consumed: the list is done
    fields.push_back(std::move(field));
  }
  return fields;
}

int FieldIndexAt(std::string_view text, int& position, std::string_view list) {
  // "N/A" matches no field, and position is left where it was.
  if (IsNotAvailable(text)) return 0;
  std::string field;
  ScanTextAt(text, position, "%P", {&field});
  return FieldIndex(field, list);
}

}  // namespace qv
