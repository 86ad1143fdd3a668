/*
 * Builds the text of the quality log: one comma-separated line per message, and each day's file
 * name. AppendQualityLogLine writes the time and the word QUALITY, then passes each item to a
 * TPairWriter, which puts the cleaned station name in front of every value. QualityLogFileName
 * walks a name pattern and expands its date words from the decoded stamp.
 */
#include "rawinput/quality_log.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "base/stamp.h"
#include "base/text_utils.h"
#include "rawinput/message_quality.h"

namespace qv {
namespace {

// Twenty-four characters hold any int64 (at most 19 digits and a sign), so to_chars cannot run out
// of room, and result.ptr marks the end of what it wrote.
void AppendNumber(std::string& out, std::int64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

// Writes only the last two decimal digits: 2026 gives "26" and 7 gives "07".
void AppendTwoDigits(std::string& out, int value) {
  out.push_back(static_cast<char>('0' + value / 10 % 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

bool WordAt(std::string_view s, std::size_t at, std::string_view word) {
  return SameTextIgnoringCase(s.substr(at, word.size()), word);
}

// Item pairs of one station: ",station.$NAME,value".
class TPairWriter {
 public:
  // The station name is copied once with commas, CR and LF replaced by underscores, so no value
  // written later can split a field or a line.
  TPairWriter(std::string& out, std::string_view station) : out_(out) {
    station_.reserve(station.size());
    for (const char c : station) station_.push_back(c == ',' || c == '\r' || c == '\n' ? '_' : c);
  }
  // Appends ",station.name," and returns the whole output, so the caller appends the value right
  // after it; Text and Number are built on this.
  std::string& Item(std::string_view name) {
    return out_.append(1, ',').append(station_).append(1, '.').append(name).append(1, ',');
  }
  void Text(std::string_view name, std::string_view value) { Item(name).append(value); }
  void Number(std::string_view name, std::int64_t value) { AppendNumber(Item(name), value); }

 private:
  std::string& out_;
  std::string station_;
};

}  // namespace

void AppendQualityLogLine(std::string& out, const TDCP_Hdr_Structure& header,
                          std::string_view dataText, TStamp time) {
  AppendFormat(out, "%j", {time});
  out.append(",QUALITY");
  TPairWriter items(out, header.StationName);
  // A frequency that ChannelOf maps to no channel is written as channel 0.
  items.Number("$CHANNEL", ChannelOf(header.ChannelFreq).value_or(0));
  items.Text("$SATID", header.SatIDText);
  items.Number("$SIGNAL_STRENGTH", SignalStrengthOf(header.CarrierLevel));
  items.Number("$FREQUENCY_ERROR", FrequencyErrorOf(header.FreqOffset));
  std::string& modulation = items.Item("$MODULATION");
  // The value is appended only for a finite ModLevel, so NaN or infinity leaves the field empty
  // while the item stays on the line.
  if (std::isfinite(header.ModLevel)) modulation.append(ShortestRealText(header.ModLevel));
  items.Text("$DATA_QUALITY", "N");
  const char failure = FailureCodeOf(header);
  items.Text("$FAILURE_CODE", std::string_view(&failure, 1));
  items.Text("$GOES_SPACECRAFT", "M");
  // The data length is MessageLength less kMinMessageLength, so 18 gives 10; a shorter
  // MessageLength gives 0 instead of wrapping around.
  items.Number("$ORIGINAL_LENGTH", header.MessageLength >= kMinMessageLength
                                       ? header.MessageLength - kMinMessageLength
                                       : 0);
  items.Number("$ACTUAL_LENGTH", static_cast<std::int64_t>(dataText.size()));
  items.Number("$PARITY", std::count(dataText.begin(), dataText.end(), '$'));
  items.Number("$BUFFER_EMPTY", dataText.find(kBufferEmptyText) != std::string_view::npos ? 1 : 0);
  out.append("\r\n");
}

std::string QualityLogFileName(std::string_view pattern, TStamp time) {
  int year = 0;
  int month = 0;
  int day = 0;
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
  DecodeStamp(time, year, month, day, hours, minutes, seconds);
  std::string name;
  name.reserve(pattern.size() + 2);
  for (std::size_t i = 0; i < pattern.size();) {
    // Longer words are tried first, so "yyyy" is never read as two "yy"; any other character,
    // including a lone "y" or "m", is copied as it stands.
    if (WordAt(pattern, i, "yyyy")) {
      // The year is written as two two-digit halves: 2026 gives "20" and then "26".
      AppendTwoDigits(name, year / 100);
      AppendTwoDigits(name, year % 100);
      i += 4;
    } else if (WordAt(pattern, i, "yy")) {
      AppendTwoDigits(name, year % 100);
      i += 2;
    } else if (WordAt(pattern, i, "mm")) {
      AppendTwoDigits(name, month);
      i += 2;
    } else if (WordAt(pattern, i, "dd")) {
      AppendTwoDigits(name, day);
      i += 2;
    } else {
      name.push_back(pattern[i++]);
    }
  }
  return name;
}

}  // namespace qv
