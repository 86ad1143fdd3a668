#pragma once
// The reception quality of one DCP message, from its receiver header: the
// message time, the signal strength, the frequency error, the failure code,
// the channel and the modulation class.  Pure computations; the message
// handler stores them as the station's "$" items.
#include <cstdint>
#include <optional>
#include <string>

#include "base/format.h"
#include "rawinput/dcp_header.h"

namespace qv {

// Every message of the raw files is of this type.
inline constexpr const char* kGoesTimedType = "GOESTIMED";

// The frame time as a stamp: 1958-01-01 00:00:00 + `days` days +
// `milliseconds` ms, the milliseconds dropped.  A date before 1985 keeps
// only its time of day.
TStamp MessageTimeOf(std::uint16_t days, std::int32_t milliseconds);
TStamp MessageTimeOf(const TDCP_Hdr_Structure& header);

// CarrierLevel + 75, truncated toward zero.  A level that is not a number
// gives 0; one beyond the integer range is held at its end.
std::int32_t SignalStrengthOf(float carrierLevel);

// |FreqOffset / 50| computed in single precision, truncated toward zero.
std::int32_t FrequencyErrorOf(std::int32_t freqOffset);

// 'G' when no frame-sync, address or end-of-transmission error was counted,
// the trailer is whole and BooleanFlags has bits 5 and 6 set and bit 7
// clear; '?' otherwise.
char FailureCodeOf(const TDCP_Hdr_Structure& header);

// The receiver channel of a frequency: channel 1 is centred on
// 402 101 500 Hz and channels lie 1500 Hz apart.  None below 402 100 750 Hz.
std::optional<std::uint32_t> ChannelOf(std::uint32_t channelFreq);

// "H" above 70, "N" from 50, "L" otherwise (also for a level that is not a
// number).
std::string ModulationOf(float modLevel);

}  // namespace qv
