#pragma once
// The two files that keep the item database between runs.
//
// The settings file (DECODEDATA.DAT) is INI text: section "Settings" with
// "ItemCount" (items written) and "Version" (1).  Version 0 files carry
// the items themselves in sections "Item1", "Item2", ... with "Key",
// "Value", "Changed" and "IsTemplate"; they are read, never written.
//
// The item file (the settings file's name + ".STR") holds four lines per
// item in key order, each the Base64 of: key, value, changed flag ("1" or
// "0"), template flag ("1" or "0"); an empty text is an empty line; lines
// end with CR LF.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/atomic_file.h"

namespace qv {

// One item as the files hold it.
struct TStoredItem {
  std::string Key;
  std::string Value;
  bool Changed = false;
  bool IsTemplate = false;
};

// The settings file of a version 1 save of `itemCount` items.
std::string SettingsFileText(std::int32_t itemCount);
// Appends one item's four lines to the item file text.
void AppendItemLines(std::string& text, std::string_view key, std::string_view value, bool changed,
                     bool isTemplate);
// The name of the item file that belongs to a settings file.
inline std::string ItemFileName(const std::string& settingsFile) {
  return settingsFile + ".STR";
}

// The items the files hold, in file order (duplicates included; the
// caller keeps the first).  Version 1 reads at most "ItemCount" items of
// `itemText` (nullptr: the item file could not be read, so none); version 0
// reads the "Item<n>" sections for n = 1.."ItemCount"; any other version
// gives none.  Never reads past what the texts hold.
std::vector<TStoredItem> ReadStoredItems(std::string_view settingsText,
                                         const std::string* itemText);

// The file steps of a save; tests replace one to make it fail.
struct TSaveFileSteps {
  std::function<std::string(const std::string& path, std::string_view content, std::string* error)>
      WriteTemporary = [](const std::string& path, std::string_view content, std::string* error) {
        return WriteTemporaryBeside(path, content, error);
      };
  std::function<bool(const std::string& temporary, const std::string& path, std::string* error)>
      Commit = [](const std::string& temporary, const std::string& path, std::string* error) {
        return CommitTemporary(temporary, path, error);
      };
};

// Replaces the item file, then the settings file.  Both new texts are
// written completely to temporary files first; when any step fails the
// previous pair is left (or put back) as it was and false is returned
// with the reason in `error`.
bool ReplaceItemFiles(const std::string& settingsFile, std::string_view settingsText,
                      std::string_view itemText, const TSaveFileSteps& steps, std::string* error);

}  // namespace qv
