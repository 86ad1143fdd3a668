#pragma once
// One named data point of the item database: its latest value as text,
// when it was last set and who watches it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class TDataItem {
 public:
  // A new item: empty value, flags off, no links, advise count 0, stamped
  // `now`.  The key's bytes are kept in the same block of memory as the
  // item, so that a look-up that reaches the item finds its key beside it.
  static std::unique_ptr<TDataItem> Create(std::string_view key, double now) {
    void* block = ::operator new(sizeof(TDataItem) + key.size());
    char* keyBytes = static_cast<char*>(block) + sizeof(TDataItem);
    if (!key.empty()) key.copy(keyBytes, key.size());
    return std::unique_ptr<TDataItem>(new (block)
                                          TDataItem(std::string_view(keyBytes, key.size()), now));
  }
  TDataItem(const TDataItem&) = delete;
  TDataItem& operator=(const TDataItem&) = delete;

  // Items are made by Create only; the block is given back whole.
  static void* operator new(std::size_t, void* block) noexcept { return block; }
  static void operator delete(void* block) { ::operator delete(block); }

  // Stores `value` and stamps the item, also when the value is unchanged.
  // The first byte-wise difference from the previous value sets Changed.
  void SetValue(std::string_view value, double now) {
    if (value != Value) {
      Changed = true;
      Value.assign(value);
    }
    TimeStamp = now;
  }

  // The key's bytes, found from the item's own address: a look-up reads
  // them while the item's first fields are still on their way, instead of
  // waiting for Key to arrive first.
  std::string_view KeyBytes() const {
    return std::string_view(reinterpret_cast<const char*>(this + 1), Key.size());
  }

  // The fields a look-up reads come first.
  const std::string_view Key;      // the name, as first spelt (bytes kept after the item)
  std::string Value;               // current value as text
  double TimeStamp;                // local days since 1899-12-30
  std::int32_t AdviseCount = 0;    // open DDE advise links (may drop below 0)
  bool Changed = false;            // set once a stored value differed; never reset
  bool IsTemplate = false;         // only kept in the database files
  std::vector<std::string> Links;  // AppIDs of automation clients that linked it; only grows

 private:
  TDataItem(std::string_view key, double now) : Key(key), TimeStamp(now) {}
};

}  // namespace qv
