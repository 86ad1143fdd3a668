// The byte buffer: short copies made inline and appends that move the
// buffer as it grows.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/byte_buffer.h"

namespace qv {
namespace {

// Every length around the inline copies' bounds, from every offset of a
// source with guard bytes on both sides: exactly the run is copied and
// nothing next to it is touched.
TEST(CopyBytesTest, CopiesExactlyTheRunAtEveryLengthAndOffset) {
  std::string source(96, '\0');
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>('A' + i % 53);
  for (std::size_t n = 0; n <= 40; ++n) {
    for (std::size_t offset = 0; offset < 8; ++offset) {
      std::string target(64, '#');
      CopyBytes(target.data() + 8, source.data() + offset, n);
      const std::string expected =
          std::string(8, '#') + source.substr(offset, n) + std::string(64 - 8 - n, '#');
      ASSERT_EQ(target, expected) << "length " << n << ", offset " << offset;
    }
  }
}

// Views into the buffer survive its growth when Reserve's callback moves
// them along; texts appended before and after a growth read back whole.
TEST(ByteBufferTest, ViewsMovedAlongWhenTheBufferGrows) {
  TByteBuffer buffer;
  std::vector<std::string_view> views;
  std::vector<std::string> expected;
  int moves = 0;
  for (int i = 0; i < 2000; ++i) {
    const std::string text(static_cast<std::size_t>(i % 41), static_cast<char>('a' + i % 26));
    buffer.Reserve(text.size(), [&](const char* from, const char* to) {
      ++moves;
      for (std::string_view& v : views) v = std::string_view(to + (v.data() - from), v.size());
    });
    const std::size_t at = buffer.AppendReserved(text);
    views.emplace_back(buffer.Data() + at, text.size());
    expected.push_back(text);
  }
  EXPECT_GT(moves, 2);
  ASSERT_EQ(views.size(), expected.size());
  for (std::size_t i = 0; i < views.size(); ++i) ASSERT_EQ(views[i], expected[i]) << i;
  buffer.Clear();
  EXPECT_EQ(buffer.Size(), 0u);
  EXPECT_GE(buffer.Capacity(), 2000u);  // kept for reuse
  EXPECT_EQ(buffer.Append("again"), 0u);
  EXPECT_EQ(std::string_view(buffer.Data(), buffer.Size()), "again");
}

}  // namespace
}  // namespace qv
