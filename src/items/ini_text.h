#pragma once
// A read-only view of an INI text held in memory: "[Section]" lines and
// "Name=Value" lines, CR LF or LF line ends, section and value names
// compared ignoring ASCII case, blanks around names and values ignored,
// ";" comment lines skipped.  The first of repeated sections or names wins.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qv {

class TIniText {
 public:
  explicit TIniText(std::string_view text);

  struct TSection {
    std::string Name;
    std::vector<std::pair<std::string, std::string>> Values;  // in file order
  };

  // The value, or nothing when the section or name is absent.
  std::optional<std::string> Find(std::string_view section, std::string_view name) const;
  std::string ReadString(std::string_view section, std::string_view name,
                         const std::string& fallback) const;
  // A decimal (or "$"/"0x" hexadecimal) 32-bit number; `fallback` when
  // absent or not a number.
  std::int32_t ReadInteger(std::string_view section, std::string_view name,
                           std::int32_t fallback) const;
  // A number other than 0 is True; `fallback` when absent or not a number.
  bool ReadBool(std::string_view section, std::string_view name, bool fallback) const;
  // Every section in file order (repeated names included).
  const std::vector<TSection>& Sections() const { return sections_; }
  // The first section of this name, or nullptr.
  const TSection* FindSection(std::string_view section) const;

 private:
  std::vector<TSection> sections_;
  std::unordered_map<std::string, std::size_t> index_;  // upper-case name -> first section
};

// The text as a 32-bit integer the way the INI reader takes it; nothing
// when it is not one.
std::optional<std::int32_t> ParseIniInteger(std::string_view text);

}  // namespace qv
