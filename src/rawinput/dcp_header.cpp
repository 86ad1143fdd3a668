/*
 * Converts between the 37-byte big-endian receiver header and TDCP_Hdr_Structure and builds whole
 * records from a header, data bytes and a trailer. It also turns fields into text: SatID hex,
 * 7-bit message text, real numbers, trace lines and the frame time. DecodeDcpHeader and
 * EncodeDcpHeader use the same offsets through the Get/Put helpers. So encoding a decoded header
 * gives back the same 37 bytes; the reals are moved as raw bits.
 */
#include "rawinput/dcp_header.h"

#include "base/clock.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace qv {
namespace {

// The first byte is the high one: 0x12 0x34 gives 0x1234.
std::uint16_t Get16(const unsigned char* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// Each byte is widened to 32 bits before shifting, so moving 0x80 into bit 31 stays in unsigned
// arithmetic.
std::uint32_t Get32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

void Put16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}

void Put32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

// Whole numbers up to this size are written as integers.
constexpr double kLargestIntegerText = 1e15;

// Finite whole values below 1e15 in magnitude go through long long, which holds them exactly, so
// they show without a fraction or exponent: 45.0 gives "45". Others use to_chars' shortest
// round-trip form for the given type: 12.5 gives "12.5", 1e30 gives "1e+30". The float overload
// keeps the float's own digits, so 0.1f gives "0.1".
template <typename Real>
std::string RealText(Real value) {
  char buf[64];
  if (std::isfinite(value) && value == std::trunc(value) &&
      std::fabs(static_cast<double>(value)) < kLargestIntegerText) {
    auto whole = static_cast<long long>(value);
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, whole);
    (void)ec;
    return {buf, end};
  }
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  return {buf, end};
}

}  // namespace

TDCP_Hdr_Structure DecodeDcpHeader(const unsigned char* bytes) {
  TDCP_Hdr_Structure h;
  // 0..3: sub-system, module, receiver and channel type, one byte each.
  h.SubSystemID = bytes[0];
  h.ModuleID = bytes[1];
  h.ReceiverID = bytes[2];
  h.ChannelType = bytes[3];
  // 4..19: channel frequency, frequency offset, carrier and modulation levels.
  h.ChannelFreq = Get32(bytes + 4);
  // The offset is stored as a two's-complement word; 0xFFFFFFFF reads as -1.
  h.FreqOffset = static_cast<std::int32_t>(Get32(bytes + 8));
  // The levels are raw IEEE single-precision bits, reinterpreted without any numeric conversion.
  h.CarrierLevel = std::bit_cast<float>(Get32(bytes + 12));
  h.ModLevel = std::bit_cast<float>(Get32(bytes + 16));
  // 20..24: error counts, flag bits and abort reason, one byte each.
  h.FrameSyncErr = bytes[20];
  h.AddressErrs = bytes[21];
  h.EOTErrs = bytes[22];
  h.BooleanFlags = bytes[23];
  h.AbortReason = bytes[24];
  // 25..32: frame time (day, milliseconds of the day) and message length.
  h.FrameSyncTimeDate = Get16(bytes + 25);
  h.FrameSyncTimeMSDay = static_cast<std::int32_t>(Get32(bytes + 27));
  h.MessageLength = Get16(bytes + 31);
  // 33..36: the platform address.
  h.SatID = Get32(bytes + 33);
  // SatIDText is the only derived field; StationName and TrailerValid keep their defaults for the
  // caller to set.
  h.SatIDText = SatIDTextOf(h.SatID);
  return h;
}

void EncodeDcpHeader(const TDCP_Hdr_Structure& h, unsigned char* out) {
  out[0] = h.SubSystemID;
  out[1] = h.ModuleID;
  out[2] = h.ReceiverID;
  out[3] = h.ChannelType;
  Put32(out + 4, h.ChannelFreq);
  Put32(out + 8, static_cast<std::uint32_t>(h.FreqOffset));
  Put32(out + 12, std::bit_cast<std::uint32_t>(h.CarrierLevel));
  Put32(out + 16, std::bit_cast<std::uint32_t>(h.ModLevel));
  out[20] = h.FrameSyncErr;
  out[21] = h.AddressErrs;
  out[22] = h.EOTErrs;
  out[23] = h.BooleanFlags;
  out[24] = h.AbortReason;
  Put16(out + 25, h.FrameSyncTimeDate);
  Put32(out + 27, static_cast<std::uint32_t>(h.FrameSyncTimeMSDay));
  Put16(out + 31, h.MessageLength);
  Put32(out + 33, h.SatID);
}

std::string EncodeDcpRecord(const TDCP_Hdr_Structure& header, std::string_view data,
                            const std::array<unsigned char, 4>& trailer) {
  // The size follows the data actually given, not MessageLength: 10 data bytes give 37 + 10 + 4 =
  // 51 bytes.
  std::string record(kDcpHeaderSize + data.size() + trailer.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(record.data());
  EncodeDcpHeader(header, out);
  std::memcpy(out + kDcpHeaderSize, data.data(), data.size());
  std::memcpy(out + kDcpHeaderSize + data.size(), trailer.data(), trailer.size());
  return record;
}

// Digits are collected least significant first, then padded to four and reversed. For 0xFF, buf
// holds "FF" with n = 2, two '0's are pushed, then "FF", giving "00FF". Zero still writes one
// digit through the do loop, giving "0000". A 32-bit value needs at most 8 digits, which fills
// buf.
std::string SatIDTextOf(std::uint32_t satId) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char buf[8];
  int n = 0;
  do {
    buf[n++] = kDigits[satId & 0xF];
    satId >>= 4;
  } while (satId != 0);
  std::string text;
  text.reserve(8);
  for (int i = n; i < 4; ++i) text.push_back('0');
  while (n > 0) text.push_back(buf[--n]);
  return text;
}

std::string DataTextOf(std::string_view dataBytes) {
  std::string text(dataBytes.size(), '\0');
  for (std::size_t i = 0; i < dataBytes.size(); ++i) {
    // Clearing bit 7 maps 0xC1 to 'A' (0x41); control bytes pass through unchanged.
    text[i] = static_cast<char>(static_cast<unsigned char>(dataBytes[i]) & 0x7F);
  }
  return text;
}

bool IsDcpTrailer(const unsigned char* bytes) {
  return std::memcmp(bytes, kDcpTrailer.data(), kDcpTrailer.size()) == 0;
}

std::size_t RawPreambleSize(std::string_view path) {
  // The marker may occur anywhere in the path, directory names included.
  return path.find("L-000") != std::string_view::npos ? kLongPreambleSize : kShortPreambleSize;
}

std::string ShortestRealText(double value) {
  return RealText(value);
}
std::string ShortestRealText(float value) {
  return RealText(value);
}

std::vector<std::string> HeaderTraceLines(const TDCP_Hdr_Structure& h) {
  // Every unsigned field is widened to unsigned long long, so one to_string overload serves all of
  // them. FreqOffset goes through ShortestRealText and, being whole, shows like an integer.
  auto u = [](unsigned long long v) { return std::to_string(v); };
  return {
      "SubSystemID - " + u(h.SubSystemID),
      "ModuleID - " + u(h.ModuleID),
      "ReceiverID - " + u(h.ReceiverID),
      "ChannelType - " + u(h.ChannelType),
      "ChannelFreq - " + u(h.ChannelFreq),
      "FreqOffset - " + ShortestRealText(static_cast<double>(h.FreqOffset)),
      "CarrierLevel - " + ShortestRealText(h.CarrierLevel),
      "ModLevel - " + ShortestRealText(h.ModLevel),
      "FrameSyncErr - " + u(h.FrameSyncErr),
      "AddressErrs - " + u(h.AddressErrs),
      "EOTErrs - " + u(h.EOTErrs),
      "BooleanFlags - " + u(h.BooleanFlags),
      "AbortReason - " + u(h.AbortReason),
      "FrameSyncTimeDate - " + u(h.FrameSyncTimeDate),
      "FrameSyncTimeMSDay - " + std::to_string(h.FrameSyncTimeMSDay),
      "MessageLength - " + u(h.MessageLength),
      "SatID - " + h.SatIDText,
  };
}

// The total is split with the remainder moved into [0, kMsPerDay), which makes the day a floor.
// Date 1 with -1 ms gives total 86399999, day 0, so 1958-01-01 23:59:59.999. Date 0 with -1 ms
// gives total -1: day 0 and ms -1 become day -1 and ms 86399999, so 1957-12-31 23:59:59.999.
std::string FrameTimeText(std::uint16_t frameSyncTimeDate, std::int32_t frameSyncTimeMSDay) {
  std::int64_t total = std::int64_t{frameSyncTimeDate} * kMsPerDay + frameSyncTimeMSDay;
  std::int64_t days = total / kMsPerDay;
  std::int64_t ms = total % kMsPerDay;
  if (ms < 0) {
    ms += kMsPerDay;
    --days;
  }
  int year = 0;
  int month = 0;
  int day = 0;
  CivilFromDays(days - 4383, year, month, day);  // 1958-01-01 is 4383 days before 1970-01-01
  char buf[64];
  // With ms in [0, 86400000) the hour is always below 24.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", year, month, day,
                static_cast<int>(ms / 3'600'000), static_cast<int>(ms / 60'000 % 60),
                static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
  return buf;
}

}  // namespace qv
