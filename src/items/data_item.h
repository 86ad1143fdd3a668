#pragma once
// One named data point of the item database: its latest value as text,
// when it was last set and who watches it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class TDataItem {
 public:
  // A new item: empty value, flags off, no links, advise count 0, stamped `now`.
  TDataItem(std::string key, double now) : Key(std::move(key)), TimeStamp(now) {}

  // Stores `value` and stamps the item, also when the value is unchanged.
  // The first byte-wise difference from the previous value sets Changed.
  void SetValue(std::string_view value, double now) {
    if (value != Value) {
      Changed = true;
      Value.assign(value);
    }
    TimeStamp = now;
  }

  std::int32_t AdviseCount = 0;    // open DDE advise links (may drop below 0)
  std::vector<std::string> Links;  // AppIDs of automation clients that linked it; only grows
  const std::string Key;           // the name, as first spelt
  std::string Value;               // current value as text
  bool Changed = false;            // set once a stored value differed; never reset
  bool IsTemplate = false;         // only kept in the database files
  double TimeStamp;                // local days since 1899-12-30
};

}  // namespace qv
