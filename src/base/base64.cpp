/*
 * Converts between bytes and standard Base64 text. Encoding sizes the output once and fills it
 * three bytes at a time from kAlphabet. Decoding looks each character up in kDecode, a table built
 * at compile time, so it can skip foreign characters without a separate validation pass.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

namespace qv {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Sextet value of each byte, or -1 for bytes outside the alphabet.
constexpr std::array<std::int8_t, 256> MakeDecodeTable() {
  std::array<std::int8_t, 256> table{};
  for (auto& entry : table) entry = -1;
  for (int i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr std::array<std::int8_t, 256> kDecode = MakeDecodeTable();

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  Base64Append(out, bytes);
  return out;
}

void Base64Append(std::string& out, std::string_view bytes) {
  const std::size_t start = out.size();
  // Every started group of three bytes takes four characters: 5 bytes give (5 + 2) / 3 * 4 = 8.
  out.resize(start + (bytes.size() + 2) / 3 * 4);
  char* to = out.data() + start;
  const auto byte = [&bytes](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]));
  };
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    *to++ = kAlphabet[group >> 18 & 63];
    *to++ = kAlphabet[group >> 12 & 63];
    *to++ = kAlphabet[group >> 6 & 63];
    *to++ = kAlphabet[group & 63];
  }
  // One leftover byte gives two characters and "==", two leftover bytes give three characters and
  // "=".
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t group = byte(i) << 16;
    if (rest == 2) group |= byte(i + 1) << 8;
    *to++ = kAlphabet[group >> 18 & 63];
    *to++ = kAlphabet[group >> 12 & 63];
    *to++ = rest == 2 ? kAlphabet[group >> 6 & 63] : '=';
    *to++ = '=';
  }
}

std::string Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t group = 0;
  int sextets = 0;
  for (const char c : text) {
    const int value = kDecode[static_cast<unsigned char>(c)];
    // Padding and any other character outside the alphabet map to -1 and are passed over.
    if (value < 0) continue;
    group = group << 6 | static_cast<std::uint32_t>(value);
    if (++sextets == 4) {
      out += static_cast<char>(group >> 16 & 0xFF);
      out += static_cast<char>(group >> 8 & 0xFF);
      out += static_cast<char>(group & 0xFF);
      group = 0;
      sextets = 0;
    }
  }
  // Two leftover sextets hold 12 bits, one whole byte in their top 8; three hold 18 bits, two
  // bytes. A single leftover sextet is dropped.
  if (sextets == 2) {
    out += static_cast<char>(group >> 4 & 0xFF);
  } else if (sextets == 3) {
    out += static_cast<char>(group >> 10 & 0xFF);
    out += static_cast<char>(group >> 2 & 0xFF);
  }
  return out;
}

}  // namespace qv
