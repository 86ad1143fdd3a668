// The decoder over any message: the input's first bytes choose a scheme
// (format, sizes, positions, block identifier, skips, steps, flags) and the
// data length the caller claims; the rest is the message data.  Every
// reader also runs directly at every position of the data.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/event_pump.h"
#include "decoding/decoder.h"
#include "decoding/value_readers.h"
#include "unit/decoder/setup_fake.h"

namespace {

class TBytes {
 public:
  TBytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::int16_t Small() { return static_cast<std::int16_t>(static_cast<std::int8_t>(Byte())); }
  std::string Rest() {
    std::string s(reinterpret_cast<const char*>(data_ + pos_), size_ - pos_);
    pos_ = size_;
    return s;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

const char* const kFormats[] = {"6BIT", "U6BIT", "8BIT", "U8BIT", "ASCII", "OTHER"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  using namespace qv;
  TBytes in(bytes, size);
  test::TSchemeSpec s;
  const std::uint8_t flags = in.Byte();
  s.Format = kFormats[in.Byte() % 6];
  // Mostly small widths; now and then a negative one, which wraps to a
  // width of about 65535 characters (slow to read, so kept rare).
  const std::uint8_t width = in.Byte();
  s.ByteSize = static_cast<std::int16_t>(width < 248 ? width % 40 : 247 - width);
  const std::uint8_t bits = in.Byte();
  s.BitSize = static_cast<std::int16_t>(bits < 248 ? bits % 16 : 247 - bits);
  s.Bound1 = in.Small();
  s.Bound2 = in.Small();
  const std::uint8_t blockLength = in.Byte() % 3;
  for (int i = 0; i < blockLength; ++i) s.BlockId.push_back(static_cast<char>(in.Byte()));
  s.BytePos = in.Small();
  s.BitPos = in.Small();
  s.Next = in.Small();
  s.BitNext = in.Small();
  s.Amount = static_cast<std::int16_t>(in.Byte() % 8);
  s.DeltaTime = in.Small() * 60;
  s.OffsetTime = in.Small() * 60;
  s.RoundoffTime = in.Small() * 60;
  s.SkipBlank = in.Small();
  s.SkipComma = in.Small();
  s.SkipLf = in.Small();
  s.RelativePos = (flags & 1) != 0;
  s.RelativeTime = (flags & 2) != 0;
  s.AddBase = (flags & 4) != 0;
  s.IgnoreCase = (flags & 8) != 0;
  if ((flags & 16) != 0) s.Link = "GOESTIMED:ST:B";  // B links back to itself
  const int lengthDelta = in.Small();
  const std::string data = in.Rest();

  test::TFakeSetup setup;
  setup.AddStation("ST", "A,B");
  // A link cycle runs the most schemes a sensor may run; the raw list is
  // left out then, to keep each input quick.
  test::TSensorSpec a("ST", "A", (flags & 32) != 0 ? "X*2 + ASCII" : "",
                      s.Link.empty() ? "B,OTHER.C" : "");
  a.IsText = (flags & 64) != 0;
  setup.AddSensorWithScheme(a, s);
  setup.AddSensorWithScheme({"ST", "B"}, s);
  setup.AddSensor({"OTHER", "C", "", "", true, 2, (flags & 128) != 0});
  TGeneralSetup general;
  general.ReplaceBadValues = (flags & 128) != 0;
  general.ReplaceInRawList = (flags & 64) != 0;
  NullEventPump pump;
  TDecoder decoder(setup, general, pump);
  // The claimed length lies near the data's own; far beyond it the skips
  // only walk characters of code 0, which the tests cover.
  const int claimed = static_cast<int>(data.size()) + lengthDelta % 9;
  const auto length = static_cast<std::uint16_t>(claimed < 0 ? 0 : claimed);
  decoder.DecodeStation("GOESTIMED", "ST", 700000000, length, data);

  for (std::uint16_t p = 0; p <= data.size() + 1 && p < 64; ++p) {
    TFieldPlace place{data,
                      length,
                      p,
                      static_cast<std::uint16_t>(flags % 8),
                      static_cast<std::uint16_t>(s.ByteSize),
                      static_cast<std::uint16_t>(s.BitSize)};
    ReadSixBit(place, true);
    ReadEightBit(place, false);
    ReadFixedAscii(place);
    std::uint16_t moved = p;
    ReadFreeAscii(place, moved);
    std::string text;
    ReadText(place, text);
  }
  return 0;
}
