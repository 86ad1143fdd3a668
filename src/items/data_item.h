#pragma once
// One named data point of the item database: its latest value as text,
// when it was last set and who watches it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// An item is one block of memory: a 32-byte head, then the key's bytes,
// then room for the value.  A look-up that reaches the item finds the key
// and a value of usual length in the same one or two cache lines.  A value
// longer than the room, and the links, are kept in a block of their own.
class TDataItem {
 public:
  // A new item stamped `now`, holding `value` (which does not count as a
  // change), with flags off, no links and advise count 0.  Its room for
  // the value is at least `value`'s length and at least `room` bytes.
  static std::unique_ptr<TDataItem> Create(std::string_view key, double now,
                                           std::string_view value = {}, std::size_t room = 0);
  TDataItem(const TDataItem&) = delete;
  TDataItem& operator=(const TDataItem&) = delete;
  ~TDataItem();

  // Items are made by Create only; the block is given back whole.
  static void operator delete(void* block);

  // The name, as first spelt.
  std::string_view Key() const { return std::string_view(Text(), keySize_); }
  // The current value; valid until the value is next stored.
  std::string_view Value() const {
    return valueOutside_ ? std::string_view(extra_->Value)
                         : std::string_view(Text() + keySize_, valueSize_);
  }
  // Stores `value` and stamps the item, also when the value is unchanged.
  // The first byte-wise difference from the previous value sets Changed.
  void SetValue(std::string_view value, double now) {
    if (value != Value()) {
      Changed = true;
      StoreValue(value);
    }
    TimeStamp = now;
  }
  // AppIDs of automation clients that linked the item, in the order they
  // linked; the list only grows.
  const std::vector<std::string>& Links() const;
  bool HasLinks() const { return extra_ != nullptr && !extra_->Links.empty(); }
  void AddLink(std::string appId);
  // Handles that OPC group items keep on the item; a release below none
  // is ignored.
  int Holds() const { return extra_ != nullptr ? extra_->Holds : 0; }
  void AddHold() { ++Extra().Holds; }
  void DropHold() {
    if (extra_ != nullptr && extra_->Holds > 0) --extra_->Holds;
  }
  // Whether a client refers to the item: an open DDE advise link, an
  // automation client's link or an OPC group item.  The table never lets
  // go of such an item to make room.
  bool Referenced() const {
    return AdviseCount > 0 || (extra_ != nullptr && (extra_->Holds > 0 || !extra_->Links.empty()));
  }
  // Bytes a value may have and still be kept inside the item.
  std::size_t ValueRoom() const { return room_; }

  double TimeStamp;              // local days since 1899-12-30
  std::int32_t AdviseCount = 0;  // open DDE advise links (may drop below 0)
  bool Changed = false;          // set once a stored value differed; never reset
  bool IsTemplate = false;       // only kept in the database files

 private:
  struct TExtra {
    std::string Value;  // the value, when longer than the room
    std::vector<std::string> Links;
    int Holds = 0;
  };
  TDataItem(std::size_t keySize, std::size_t room, double now);
  const char* Text() const { return reinterpret_cast<const char*>(this + 1); }
  char* Text() { return reinterpret_cast<char*>(this + 1); }
  TExtra& Extra();
  void StoreValue(std::string_view value);

  bool valueOutside_ = false;  // the value is extra_->Value
  std::uint16_t valueSize_ = 0;
  std::uint16_t room_;
  std::uint32_t keySize_;
  TExtra* extra_ = nullptr;
};

}  // namespace qv
