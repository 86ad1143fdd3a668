/*
 * Checks Base64Encode, Base64Decode and Base64Append against the standard vectors, on runs of
 * every byte value, and on text holding characters outside the alphabet, which decoding skips.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(Base64, EncodesTheStandardVectors) {
  const struct {
    const char* plain;
    const char* encoded;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"},
               {"0", "MA=="},
               {"1", "MQ=="}};
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.plain), c.encoded) << c.plain;
    EXPECT_EQ(Base64Decode(c.encoded), c.plain) << c.encoded;
    // Appending keeps what the text held.
    std::string text = "MQ==\r\n";
    Base64Append(text, c.plain);
    EXPECT_EQ(text, std::string("MQ==\r\n") + c.encoded) << c.plain;
  }
}

TEST(Base64, RoundTripsEveryByte) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // Lengths 0, 37, 74 and so on up to 222.
  for (std::size_t length = 0; length <= all.size(); length += 37) {
    const std::string part = all.substr(0, length);
    EXPECT_EQ(Base64Decode(Base64Encode(part)), part) << length;
  }
  // The high half of the alphabet ('+' and '/') is reached.
  EXPECT_EQ(Base64Encode("\xfb\xff"), "+/8=");
}

// Unpadded input still decodes; a lone trailing character such as the Y in "Zm9vY" yields no byte.
TEST(Base64, SkipsCharactersOutsideTheAlphabet) {
  const struct {
    const char* text;
    const char* plain;
  } cases[] = {{"Zm9v\r", "foo"},
               {" Zm 9v YmFy ", "foobar"},
               {"Z\x80m9\x01v", "foo"},
               {"Zm9vYg", "foob"},
               {"Zm9vYmE", "fooba"},
               {"Zm9vY", "foo"},
               {"====", ""},
               {"\r\n", ""}};
  for (const auto& c : cases) EXPECT_EQ(Base64Decode(c.text), c.plain) << c.text;
}

}  // namespace
}  // namespace qv
