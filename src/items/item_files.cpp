#include "items/item_files.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "base/base64.h"
#include "items/ini_text.h"

namespace qv {
namespace {

constexpr std::string_view kSettings = "Settings";

// Splits text into lines at LF; a CR before the LF belongs to the line
// ending.  The text after the last LF is a line of its own when not empty.
class TLineReader {
 public:
  explicit TLineReader(std::string_view text) : text_(text) {}
  bool AtEnd() const { return position_ >= text_.size(); }
  // The next line, or an empty one at the end.
  std::string_view Next() {
    if (AtEnd()) return {};
    std::size_t end = text_.find('\n', position_);
    if (end == std::string_view::npos) end = text_.size();
    std::string_view line = text_.substr(position_, end - position_);
    position_ = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }

 private:
  std::string_view text_;
  std::size_t position_ = 0;
};

void ReadVersion1(const std::string& itemText, std::int32_t itemCount,
                  std::vector<TStoredItem>& items) {
  TLineReader lines(itemText);
  for (std::int64_t i = 1; !lines.AtEnd(); ++i) {
    std::string_view fields[4];
    for (auto& field : fields) field = lines.Next();
    if (i > itemCount) break;
    TStoredItem item;
    item.Key = Base64Decode(fields[0]);
    item.Value = Base64Decode(fields[1]);
    item.Changed = Base64Decode(fields[2]) == "1";
    item.IsTemplate = Base64Decode(fields[3]) == "1";
    items.push_back(std::move(item));
  }
}

// "Item" followed by n in decimal, without sign or leading zeros; 0 otherwise.
std::int64_t ItemSectionNumber(std::string_view name) {
  if (name.size() < 5 || name.size() > 15) return 0;
  for (std::size_t i = 0; i < 4; ++i) {
    if ((name[i] | 0x20) != "item"[i]) return 0;
  }
  const std::string_view digits = name.substr(4);
  if (digits.front() == '0') return 0;
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return n;
}

void ReadVersion0(const TIniText& ini, std::int32_t itemCount, std::vector<TStoredItem>& items) {
  // Only sections that exist can give items, so walk those (in item order)
  // instead of counting up to an ItemCount that may be huge.
  std::vector<std::pair<std::int64_t, const TIniText::TSection*>> numbered;
  for (const TIniText::TSection& section : ini.Sections()) {
    const std::int64_t n = ItemSectionNumber(section.Name);
    if (n >= 1 && n <= itemCount && ini.FindSection(section.Name) == &section) {
      numbered.emplace_back(n, &section);
    }
  }
  std::sort(numbered.begin(), numbered.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [n, section] : numbered) {
    const std::string name = section->Name;
    TStoredItem item;
    item.Key = ini.ReadString(name, "Key", "");
    if (item.Key.empty()) continue;
    item.Value = ini.ReadString(name, "Value", "");
    item.Changed = ini.ReadBool(name, "Changed", false);
    item.IsTemplate = ini.ReadBool(name, "IsTemplate", false);
    items.push_back(std::move(item));
  }
}

}  // namespace

std::string SettingsFileText(std::int32_t itemCount) {
  return "[Settings]\r\nItemCount=" + std::to_string(itemCount) + "\r\nVersion=1\r\n\r\n";
}

void AppendItemLines(std::string& text, std::string_view key, std::string_view value, bool changed,
                     bool isTemplate) {
  Base64Append(text, key);
  text += "\r\n";
  Base64Append(text, value);
  text += "\r\n";
  text += changed ? "MQ==\r\n" : "MA==\r\n";  // "1" / "0"
  text += isTemplate ? "MQ==\r\n" : "MA==\r\n";
}

std::vector<TStoredItem> ReadStoredItems(std::string_view settingsText,
                                         const std::string* itemText) {
  const TIniText ini(settingsText);
  const std::int32_t version = ini.ReadInteger(kSettings, "Version", 0);
  const std::int32_t itemCount = ini.ReadInteger(kSettings, "ItemCount", 0);
  std::vector<TStoredItem> items;
  if (version == 1) {
    if (itemText != nullptr) ReadVersion1(*itemText, itemCount, items);
  } else if (version == 0) {
    ReadVersion0(ini, itemCount, items);
  }
  return items;
}

bool ReplaceItemFiles(const std::string& settingsFile, std::string_view settingsText,
                      std::string_view itemText, const TSaveFileSteps& steps, std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  const std::string itemFile = ItemFileName(settingsFile);

  const std::string itemTemporary = steps.WriteTemporary(itemFile, itemText, error);
  if (itemTemporary.empty()) return false;
  const std::string settingsTemporary = steps.WriteTemporary(settingsFile, settingsText, error);
  if (settingsTemporary.empty()) {
    fs::remove(itemTemporary, ignored);
    return false;
  }

  // A second name for the old item file, so that it can be put back when
  // the settings file cannot be replaced after it.  Where the file system
  // has no hard links the save goes on without that way back.
  const std::string previous = itemFile + ".prev";
  fs::remove(previous, ignored);
  std::error_code linkError;
  bool kept = false;
  if (fs::exists(itemFile, ignored)) {
    fs::create_hard_link(itemFile, previous, linkError);
    kept = !linkError;
  }
  const bool hadItemFile = fs::exists(itemFile, ignored);

  if (!steps.Commit(itemTemporary, itemFile, error)) {
    fs::remove(itemTemporary, ignored);
    fs::remove(settingsTemporary, ignored);
    fs::remove(previous, ignored);
    return false;
  }
  if (!steps.Commit(settingsTemporary, settingsFile, error)) {
    fs::remove(settingsTemporary, ignored);
    if (kept) {
      fs::rename(previous, itemFile, ignored);
    } else if (!hadItemFile) {
      fs::remove(itemFile, ignored);
    }
    return false;
  }
  fs::remove(previous, ignored);
  return true;
}

}  // namespace qv
