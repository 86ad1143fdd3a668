// Loads a fuzzed pair of item database files.  The input is split at its
// first zero byte: the settings file before it, the item file after it
// (no zero byte: a settings file and no item file).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "items/database.h"
#include "items/item_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static qv::FakeClock clock;
  static qv::TQVDataBase db(1024, nullptr, 1024, clock);
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  if (split == std::string_view::npos) {
    db.LoadFromTexts(input, nullptr);
  } else {
    const std::string itemText(input.substr(split + 1));
    db.LoadFromTexts(input.substr(0, split), &itemText);
  }
  // What loaded is usable: sorted, unique, and every key finds its item.
  const auto keys = db.Keys();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0 && qv::CompareItemKeys(keys[i - 1], keys[i]) >= 0) __builtin_trap();
    if (!db.ItemExists(keys[i])) __builtin_trap();
  }
  // Written out again, the items read back the same.
  std::string itemText;
  for (const std::string& key : keys) {
    const auto item = db.ItemState(key);
    qv::AppendItemLines(itemText, item->Key, item->Value, item->Changed, item->IsTemplate);
  }
  static qv::TQVDataBase again(1024, nullptr, 1024, clock);
  again.LoadFromTexts(qv::SettingsFileText(static_cast<std::int32_t>(keys.size())), &itemText);
  if (again.Keys() != keys) __builtin_trap();
  for (const std::string& key : keys) {
    const auto a = db.ItemState(key);
    const auto b = again.ItemState(key);
    if (a->Value != b->Value || a->Changed != b->Changed || a->IsTemplate != b->IsTemplate) {
      __builtin_trap();
    }
  }
  // Each value stored again, doubled and then cut to its second half (an
  // item keeps a value inside or outside by its length), reads back.
  for (const std::string& key : keys) {
    std::string value;
    if (!db.GetValue(key, value)) __builtin_trap();
    const std::string twice = value + value;
    std::string back;
    if (!db.SetValue(key, twice) || !db.GetValue(key, back) || back != twice) __builtin_trap();
    const std::string half = twice.substr(value.size() / 2);
    if (!db.SetValue(key, half) || !db.GetValue(key, back) || back != half) __builtin_trap();
  }
  // Every line of the input made an item of its own, in the input's order
  // (not key order, with repeats and other spellings), a key list read in
  // between: the items stay in key order, once each, and are all found.
  static qv::TQVDataBase added(16, nullptr, 16, clock);
  added.Clear();
  added.SetAutoCreate(true, "");
  std::vector<std::string> lines;
  for (std::size_t from = 0; from <= input.size() && lines.size() < 512;) {
    std::size_t end = input.find('\n', from);
    if (end == std::string_view::npos) end = input.size();
    lines.emplace_back(input.substr(from, end - from));
    from = end + 1;
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i % 3 == 0) {
      added.AddItem(lines[i]);
    } else {
      added.SetValue(lines[i], "1");
    }
    if (i % 17 == 0) (void)added.Keys();
  }
  const auto addedKeys = added.Keys();
  for (std::size_t i = 1; i < addedKeys.size(); ++i) {
    if (qv::CompareItemKeys(addedKeys[i - 1], addedKeys[i]) >= 0) __builtin_trap();
  }
  for (const std::string& line : lines) {
    if (!added.ItemExists(line)) __builtin_trap();
  }
  return 0;
}
