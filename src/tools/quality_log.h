#pragma once
// The quality log: one text line per received message, fields separated by
// commas:
//   time stamp ("%j": month/day/year hours:minutes:seconds), the word
//   QUALITY (any case), then item pairs: station + "." + item name, value.
// The first item is the line's $CHANNEL; all items count for the station of
// the first item.  The line parser is shared by the writer's round-trip
// tests and the performance report.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/format.h"

namespace qv {

// One item pair of a line.
struct TQualityItem {
  std::string_view Station;  // before the first "." of the item field
  std::string_view Item;     // after it
  std::string_view Value;
};

// A line split into its fields (views into the line).
struct TQualityLine {
  std::string_view TimeField;
  std::string_view Word;
  std::vector<TQualityItem> Items;
};

// Splits a line (without its CR LF; a CR, LF or NUL inside it ends it) into
// its fields.  False when it has no first item whose field holds a ".".
// Reuses the capacity of `out`.
bool ParseQualityLine(std::string_view line, TQualityLine& out);
// The time stamp of a line's time field; false when it does not read.
bool QualityLineTime(std::string_view timeField, TStamp& stamp);
// True when the word is QUALITY, ignoring case.
bool IsQualityWord(std::string_view word);

// A value as a whole number or real: the whole field (spaces around it
// allowed), else false.
bool QualityInteger(std::string_view value, std::int32_t& out);
bool QualityReal(std::string_view value, float& out);

// The marker of a statistic without a value.
inline constexpr float kNoValue = -999.0F;

// A real quantity's range and latest value.
struct TRealStat {
  float Min = kNoValue;
  float Max = kNoValue;
  float Last = kNoValue;
  TStamp LastTime = 0;
};

// The statistics of one station over a report run.
struct TStationStats {
  std::string Name;
  std::string SatID;
  std::string Channel;
  TStamp TimeOfLastMsg = 0;
  std::int32_t MsgRcv = 0;
  std::int32_t MsgCln = 0;
  std::int32_t LenMin = 0;
  std::int32_t LenMax = 0;
  std::int32_t LenLast = 0;
  TStamp LenLastTime = 0;
  std::int32_t TotParity = 0;
  std::int32_t TotBufferEmpty = 0;
  TRealStat Pwr;
  TRealStat Freq;
  TRealStat Modul;
  std::int32_t DQNormal = 0;
  std::int32_t DQFair = 0;
  std::int32_t DQPoor = 0;
  std::string DQLast;
  TStamp DQLastTime = 0;
};

// The statistics of every station seen, in the order first seen; station
// names compared ignoring case.
class TQualityStats {
 public:
  // Counts one line into its station.  False (and nothing counted) when
  // the line is not a QUALITY line with a time stamp and a first item.
  bool AccumulateLine(std::string_view line);
  bool Accumulate(const TQualityLine& parsed);

  std::vector<TStationStats>& Stations() { return stations_; }
  const std::vector<TStationStats>& Stations() const { return stations_; }
  bool Empty() const { return stations_.empty(); }

 private:
  TStationStats& StationOf(std::string_view name);

  std::vector<TStationStats> stations_;
  std::vector<std::pair<std::string, std::size_t>> index_;  // lower-case name, sorted
  TQualityLine line_;
  std::string key_;
  std::string lastTimeField_;
  TStamp lastTime_ = 0;
  bool lastTimeValid_ = false;
};

// Which lines a report takes: in channel mode those whose first item's
// value is one of the selection, else those whose first item's station is
// (ignoring case).
class TQualitySelection {
 public:
  TQualitySelection(bool channelMode, const std::vector<std::string>& selection);
  bool Selected(const TQualityLine& parsed) const;
  bool ChannelMode() const { return channelMode_; }

 private:
  bool channelMode_;
  std::vector<std::string> lower_;  // sorted
  mutable std::string lowered_;
};

}  // namespace qv
