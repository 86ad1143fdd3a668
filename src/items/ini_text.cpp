/*
 * Parses an INI text once into sections of name/value pairs, plus a map from each upper-cased
 * section name to the first section of that name. Lookups find the section through the map, scan
 * its pairs in file order, and turn numbers and flags into values through ParseIniInteger.
 */
#include "items/ini_text.h"

#include <cstdint>
#include <limits>

#include "base/text_utils.h"

namespace qv {
namespace {

std::string_view TrimBlanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

std::optional<std::int32_t> ParseIniInteger(std::string_view text) {
  text = TrimBlanks(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  unsigned base = 10;
  if (!text.empty() && text.front() == '$') {
    base = 16;
    text.remove_prefix(1);
  } else if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // A sign, "$" or "0x" with no digits after it is not a number.
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * base + digit;
    // Hexadecimal may spell the whole 32-bit pattern; decimal must fit.
    if (value > (base == 16 ? std::int64_t{0xFFFFFFFF} : std::int64_t{1} << 31))
      return std::nullopt;
  }
  // The 32-bit pattern is taken as signed before the sign applies: "$FFFFFFFF" gives -1 and
  // "-$FFFFFFFF" gives 1.
  if (base == 16) value = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
  if (negative) value = -value;
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

TIniText::TIniText(std::string_view text) {
  TSection* current = nullptr;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    // TrimBlanks also drops the CR of a CR LF line end.
    const std::string_view line = TrimBlanks(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      sections_.push_back(TSection{std::string(TrimBlanks(line.substr(1, line.size() - 2))), {}});
      // current points into sections_ and is reset after every push_back, so a reallocation never
      // leaves it dangling.
      current = &sections_.back();
      // emplace keeps an existing entry, so a repeated section name still maps to its first
      // section.
      index_.emplace(UpperAscii(current->Name), sections_.size() - 1);
      continue;
    }
    const std::size_t equals = line.find('=');
    // Lines before the first section and lines without '=' are dropped; the name ends at the first
    // '=', so a value may itself contain '='.
    if (current == nullptr || equals == std::string_view::npos) continue;
    current->Values.emplace_back(std::string(TrimBlanks(line.substr(0, equals))),
                                 std::string(TrimBlanks(line.substr(equals + 1))));
  }
}

const TIniText::TSection* TIniText::FindSection(std::string_view section) const {
  // The section is trimmed and upper-cased like the stored names; the value name is matched in
  // Find as given.
  const auto found = index_.find(UpperAscii(TrimBlanks(section)));
  return found == index_.end() ? nullptr : &sections_[found->second];
}

std::optional<std::string> TIniText::Find(std::string_view section, std::string_view name) const {
  const TSection* found = FindSection(section);
  if (found == nullptr) return std::nullopt;
  for (const auto& [valueName, value] : found->Values) {
    if (SameTextIgnoringCase(valueName, name)) return value;
  }
  return std::nullopt;
}

std::string TIniText::ReadString(std::string_view section, std::string_view name,
                                 const std::string& fallback) const {
  auto value = Find(section, name);
  return value ? *value : fallback;
}

std::int32_t TIniText::ReadInteger(std::string_view section, std::string_view name,
                                   std::int32_t fallback) const {
  const auto value = Find(section, name);
  if (!value) return fallback;
  return ParseIniInteger(*value).value_or(fallback);
}

bool TIniText::ReadBool(std::string_view section, std::string_view name, bool fallback) const {
  const auto value = Find(section, name);
  if (!value) return fallback;
  const auto number = ParseIniInteger(*value);
  // Text such as "True" is not a number and gives the fallback.
  return number ? *number != 0 : fallback;
}

}  // namespace qv
