/*
 * Turns fields of a receiver header into reception-quality values: the frame time as a TStamp, a
 * signal strength from the carrier level, a frequency error from the offset, a failure code from
 * the error counts and flag bits, a channel number from the frequency and a modulation class. Each
 * function is a pure computation with no shared state.
 */
#include "rawinput/message_quality.h"

#include <cmath>
#include <limits>

#include "base/stamp.h"

namespace qv {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// Days from 1958-01-01 to 1984-12-31, the stamp's day 0.
constexpr std::int64_t kFrameDaysAtStampEpoch = 9861;

// Floors instead of truncating: FloorDiv(-1, 1000) is -1, not 0, so negative milliseconds fall
// into the previous second and day.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// NaN gives 0 and values past the int32 range are held at its ends.
std::int32_t TruncateToInt(double value) {
  if (std::isnan(value)) return 0;
  const double t = std::trunc(value);
  if (t <= std::numeric_limits<std::int32_t>::min())
    return std::numeric_limits<std::int32_t>::min();
  if (t >= std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(t);
}

}  // namespace

TStamp MessageTimeOf(std::uint16_t days, std::int32_t milliseconds) {
  // 64 bits hold the largest input: 65535 days is about 5.7e12 ms.
  const std::int64_t ms = std::int64_t{days} * kSecondsPerDay * 1000 + milliseconds;
  const std::int64_t seconds = FloorDiv(ms, 1000);
  const std::int64_t day = FloorDiv(seconds, kSecondsPerDay);
  // Flooring keeps this in [0, 86399].
  const std::int64_t secondOfDay = seconds - day * kSecondsPerDay;
  int hours = 0;
  int minutes = 0;
  int secs = 0;
  SplitSeconds(static_cast<std::int32_t>(secondOfDay), hours, minutes, secs);
  // Frame day 9862 (1985-01-01) gives day number 1, the first day after the stamps' day 0.
  const std::int64_t dayNumber = day - kFrameDaysAtStampEpoch;
  // Day 0 of the stamps is the last day of 1984, which counts as before
  // 1985 too.
  if (dayNumber <= 0) return SecondsOfDay(hours, minutes, secs);
  int year = 0;
  int month = 0;
  int dayOfMonth = 0;
  DecodeDayNumber(static_cast<TDayNumber>(dayNumber), year, month, dayOfMonth);
  return EncodeStamp(year, month, dayOfMonth, hours, minutes, secs);
}

TStamp MessageTimeOf(const TDCP_Hdr_Structure& header) {
  return MessageTimeOf(header.FrameSyncTimeDate, header.FrameSyncTimeMSDay);
}

std::int32_t SignalStrengthOf(float carrierLevel) {
  // A level of -45.5 gives 29.5, truncated to 29.
  return TruncateToInt(static_cast<double>(carrierLevel) + 75.0);
}

std::int32_t FrequencyErrorOf(std::int32_t freqOffset) {
  // The quotient is held as a single-precision real before it is truncated.
  const auto ratio = static_cast<float>(static_cast<double>(freqOffset) / 50.0);
  // An offset of 75 gives 1.5 and so 1; -125 gives -2.5 and so 2.
  return TruncateToInt(std::fabs(static_cast<double>(ratio)));
}

char FailureCodeOf(const TDCP_Hdr_Structure& header) {
  const bool good = header.FrameSyncErr == 0 && header.AddressErrs == 0 && header.EOTErrs == 0 &&
                    header.TrailerValid && (header.BooleanFlags & 0xE0) == 0x60;
  return good ? 'G' : '?';
}

std::optional<std::uint32_t> ChannelOf(std::uint32_t channelFreq) {
  constexpr std::uint32_t kLowestFreq = 402100750;
  constexpr std::uint32_t kSpacing = 1500;
  if (channelFreq < kLowestFreq) return std::nullopt;
  // Each channel spans 1500 Hz from 750 Hz below its centre. 402101500 gives 750 / 1500 = 0 and so
  // channel 1, while 402103000 gives 2250 / 1500 = 1 and so channel 2.
  return (channelFreq - kLowestFreq) / kSpacing + 1;
}

std::string ModulationOf(float modLevel) {
  // A NaN level fails both comparisons and falls through to "L".
  if (modLevel > 70.0F) return "H";
  if (modLevel >= 50.0F) return "N";
  return "L";
}

}  // namespace qv
