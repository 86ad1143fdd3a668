#include "items/data_item.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace qv {

namespace {

// A value kept inside an item may be this long at most.
constexpr std::size_t kMaxRoom = std::numeric_limits<std::uint16_t>::max();

// The block size to ask for when `wanted` bytes are needed: the general
// allocator serves blocks in 16-byte steps with 8 bytes of its own in front,
// so the block is widened to use all of the step it takes anyway.
std::size_t BlockSize(std::size_t wanted) {
  return ((wanted + 8 + 15) & ~std::size_t{15}) - 8;
}

}  // namespace

static_assert(sizeof(TDataItem) == 32, "the item head is meant to be 32 bytes");

TDataItem::TDataItem(std::size_t keySize, std::size_t room, double now)
    : TimeStamp(now),
      room_(static_cast<std::uint16_t>(room)),
      keySize_(static_cast<std::uint32_t>(keySize)) {}

std::unique_ptr<TDataItem> TDataItem::Create(std::string_view key, double now,
                                             std::string_view value, std::size_t room) {
  if (key.size() > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
  const std::size_t head = sizeof(TDataItem) + key.size();
  // No room is made for a value that could not be kept inside anyway.
  const auto fitting = [](std::size_t n) { return n <= kMaxRoom ? n : 0; };
  const std::size_t wanted = std::max(fitting(value.size()), fitting(room));
  const std::size_t block = BlockSize(head + wanted);
  void* memory = ::operator new(block);
  auto item = std::unique_ptr<TDataItem>(
      new (memory) TDataItem(key.size(), std::min(block - head, kMaxRoom), now));
  if (!key.empty()) std::memcpy(item->Text(), key.data(), key.size());
  item->StoreValue(value);
  return item;
}

TDataItem::~TDataItem() {
  delete extra_;
}

void TDataItem::operator delete(void* block) {
  ::operator delete(block);
}

TDataItem::TExtra& TDataItem::Extra() {
  if (extra_ == nullptr) extra_ = new TExtra;
  return *extra_;
}

void TDataItem::StoreValue(std::string_view value) {
  if (value.size() <= room_) {
    // The value may be part of this item's own value: memmove.
    if (!value.empty()) std::memmove(Text() + keySize_, value.data(), value.size());
    valueSize_ = static_cast<std::uint16_t>(value.size());
    if (valueOutside_) {
      valueOutside_ = false;
      extra_->Value.clear();
    }
  } else {
    Extra().Value.assign(value.data(), value.size());
    valueOutside_ = true;
  }
}

const std::vector<std::string>& TDataItem::Links() const {
  static const std::vector<std::string> none;
  return extra_ != nullptr ? extra_->Links : none;
}

void TDataItem::AddLink(std::string appId) {
  Extra().Links.push_back(std::move(appId));
}

}  // namespace qv
