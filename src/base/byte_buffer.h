#pragma once
// A growable run of bytes for texts copied in one after another, many of
// them short (item names and values): an append is a capacity check and a
// copy, the copy of a short text done inline rather than through a call.
// The bytes move when the buffer grows; Reserve says when.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace qv {

namespace detail {

// Copies `n` bytes, sizeof(T) <= n <= 2 * sizeof(T), as the first and the
// last sizeof(T) bytes (they overlap when n is smaller than twice that).
template <class T>
inline void CopyEnds(char* to, const char* from, std::size_t n) {
  T head;
  T tail;
  std::memcpy(&head, from, sizeof head);
  std::memcpy(&tail, from + n - sizeof tail, sizeof tail);
  std::memcpy(to, &head, sizeof head);
  std::memcpy(to + n - sizeof tail, &tail, sizeof tail);
}

}  // namespace detail

// Copies `n` bytes from `from` to `to` (not overlapping); short runs in a
// few loads and stores of the run's own bytes (never past its ends).
inline void CopyBytes(char* to, const char* from, std::size_t n) {
  if (n >= 8 && n <= 16) {
    detail::CopyEnds<std::uint64_t>(to, from, n);
  } else if (n >= 4 && n < 8) {
    detail::CopyEnds<std::uint32_t>(to, from, n);
  } else if (n < 4) {
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
  } else {
    std::memcpy(to, from, n);
  }
}

class TByteBuffer {
 public:
  const char* Data() const { return bytes_.get(); }
  char* Data() { return bytes_.get(); }
  std::size_t Size() const { return size_; }
  std::size_t Capacity() const { return capacity_; }
  void Clear() { size_ = 0; }
  // Room for `more` bytes after the last.  When that needs a larger
  // buffer, `moved(oldBytes, newBytes)` is called once the bytes are
  // copied and before the old buffer goes, to move views along.
  template <class Moved>
  void Reserve(std::size_t more, Moved&& moved) {
    if (capacity_ - size_ >= more) return;
    const std::size_t capacity = std::max({capacity_ * 2, size_ + more, std::size_t{256}});
    std::unique_ptr<char[]> larger(new char[capacity]);
    if (size_ > 0) std::memcpy(larger.get(), bytes_.get(), size_);
    moved(static_cast<const char*>(bytes_.get()), static_cast<const char*>(larger.get()));
    bytes_ = std::move(larger);
    capacity_ = capacity;
  }
  void Reserve(std::size_t more) {
    Reserve(more, [](const char*, const char*) {});
  }
  // Appends `text` (room reserved or not); returns where it starts.
  std::size_t Append(std::string_view text) {
    Reserve(text.size());
    return AppendReserved(text);
  }
  // Appends `text` into room already reserved.
  std::size_t AppendReserved(std::string_view text) {
    const std::size_t at = size_;
    CopyBytes(bytes_.get() + size_, text.data(), text.size());
    size_ += text.size();
    return at;
  }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace qv
