/*
 * Splits comma-separated quality log lines into a time field, a word and item/value pairs, and
 * folds the accepted lines into per-station statistics. ParseQualityLine only splits.
 * TQualityStats::Accumulate reads the time, requires the word QUALITY and updates the station
 * named by the first item, which it finds through an index sorted by lower-case name.
 * TQualitySelection decides beforehand whether a line's first item matches a chosen channel value
 * or station name, ignoring case.
 */
#include "tools/quality_log.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/text_utils.h"

namespace qv {
namespace {

// Only ASCII letters are lowered, independent of locale; every other byte passes through
// unchanged.
char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// out is resized rather than rebuilt, so a reused buffer keeps its capacity across calls.
void LowerInto(std::string_view text, std::string& out) {
  out.resize(text.size());
  std::transform(text.begin(), text.end(), out.begin(), Lower);
}

std::string_view TrimSpaces(std::string_view v) {
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  return v;
}

// The items a report reads.
enum class TItemKind {
  Other,
  Channel,
  SatID,
  FailureCode,
  SignalStrength,
  FrequencyError,
  Modulation,
  DataQuality,
  OriginalLength,
  ActualLength,
  Parity,
  BufferEmpty
};

TItemKind KindOf(std::string_view item) {
  struct TName {
    std::string_view Name;
    TItemKind Kind;
  };
  static constexpr TName kNames[] = {
      {"$CHANNEL", TItemKind::Channel},
      {"$SATID", TItemKind::SatID},
      {"$FAILURE_CODE", TItemKind::FailureCode},
      {"$SIGNAL_STRENGTH", TItemKind::SignalStrength},
      {"$FREQUENCY_ERROR", TItemKind::FrequencyError},
      {"$MODULATION", TItemKind::Modulation},
      {"$DATA_QUALITY", TItemKind::DataQuality},
      {"$ORIGINAL_LENGTH", TItemKind::OriginalLength},
      {"$ACTUAL_LENGTH", TItemKind::ActualLength},
      {"$PARITY", TItemKind::Parity},
      {"$BUFFER_EMPTY", TItemKind::BufferEmpty},
  };
  // The shortest known name, "$SATID", has 6 characters, so this test only skips the search for
  // items that cannot match. Matching ignores case.
  if (item.size() < 6 || item.front() != '$') return TItemKind::Other;
  for (const TName& n : kNames) {
    if (n.Name.size() == item.size() && SameTextIgnoringCase(n.Name, item)) return n.Kind;
  }
  return TItemKind::Other;
}

// The latest rule: a value replaces the stored one when nothing is stored
// yet (time 0) or the line is later; of equal times the first stays.
bool IsLater(TStamp line, TStamp stored) {
  return stored == 0 || line > stored;
}

// kNoValue in Min or Max marks an empty statistic. Min and Max ignore time, while Last follows
// IsLater: 5 at time 10 and then 3 at time 8 give Min 3, Max 5 and Last 5.
void Update(TRealStat& s, float v, TStamp time) {
  if (s.Min == kNoValue || v < s.Min) s.Min = v;
  if (s.Max == kNoValue || v > s.Max) s.Max = v;
  if (IsLater(time, s.LastTime)) {
    s.Last = v;
    s.LastTime = time;
  }
}

}  // namespace

// After the time and the word, fields alternate between item and value:
// "T,QUALITY,ST1.$CHANNEL,12,$SATID,ABC" gives station ST1 with $CHANNEL = 12, then $SATID = ABC
// with no station. On failure, out keeps whatever was filled in.
bool ParseQualityLine(std::string_view line, TQualityLine& out) {
  out.TimeField = {};
  out.Word = {};
  out.Items.clear();
  // A line end inside the line ends it.
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\r' || c == '\n' || c == '\0') {
      line = line.substr(0, i);
      break;
    }
  }
  // Fields are split at every comma; a missing last value is empty.
  std::size_t pos = 0;
  bool more = true;
  auto next = [&]() {
    const std::size_t comma = line.find(',', pos);
    std::string_view field;
    if (comma == std::string_view::npos) {
      field = line.substr(pos);
      pos = line.size();
      more = false;
    } else {
      field = line.substr(pos, comma - pos);
      pos = comma + 1;
    }
    return field;
  };
  out.TimeField = next();
  // At least a time, a word and a comma after the word are needed: "T,Q" fails here, and "T,Q,"
  // fails later because its empty first item has no dot.
  if (!more) return false;
  out.Word = next();
  if (!more) return false;
  while (more) {
    const std::string_view field = next();
    TQualityItem item;
    // An item that ends the line gets an empty value.
    item.Value = more ? next() : std::string_view();
    const std::size_t dot = field.find('.');
    if (dot != std::string_view::npos) {
      item.Station = field.substr(0, dot);
      item.Item = field.substr(dot + 1);
    } else if (out.Items.empty()) {
      return false;  // the first item names the station
    } else {
      item.Item = field;
    }
    out.Items.push_back(item);
  }
  return true;
}

bool QualityLineTime(std::string_view timeField, TStamp& stamp) {
  std::int32_t v = 0;
  // The stamp is set even when the scan fails; callers decide from the result.
  const bool ok = ScanText(timeField, "%J", {&v});
  stamp = v;
  return ok;
}

bool IsQualityWord(std::string_view word) {
  return SameTextIgnoringCase(word, "QUALITY");
}

// Surrounding spaces and one leading '+' are allowed. The whole rest must parse, and values
// outside the 32-bit range fail.
bool QualityInteger(std::string_view value, std::int32_t& out) {
  value = TrimSpaces(value);
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return false;
  const auto r = std::from_chars(value.data(), value.data() + value.size(), out);
  return r.ec == std::errc() && r.ptr == value.data() + value.size();
}

bool QualityReal(std::string_view value, float& out) {
  value = TrimSpaces(value);
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return false;
  const auto r =
      std::from_chars(value.data(), value.data() + value.size(), out, std::chars_format::general);
  // Infinite and NaN values are rejected along with text that does not read.
  return r.ec == std::errc() && r.ptr == value.data() + value.size() && std::isfinite(out);
}

TStationStats& TQualityStats::StationOf(std::string_view name) {
  // Names are indexed by lower-case key, so "abc" and "ABC" share one entry that keeps the first
  // spelling. The index stores positions into stations_.
  LowerInto(name, key_);
  auto it = std::lower_bound(index_.begin(), index_.end(), key_,
                             [](const auto& e, const std::string& k) { return e.first < k; });
  if (it != index_.end() && it->first == key_) return stations_[it->second];
  index_.insert(it, {key_, stations_.size()});
  TStationStats& s = stations_.emplace_back();
  s.Name = std::string(name);
  return s;
}

bool TQualityStats::AccumulateLine(std::string_view line) {
  if (!ParseQualityLine(line, line_)) return false;
  return Accumulate(line_);
}

bool TQualityStats::Accumulate(const TQualityLine& parsed) {
  // Lines of one message burst often share their time text.
  TStamp time = 0;
  // When the time text matches the previous line's exactly, the cached stamp is reused without
  // scanning. A failed scan is not cached as valid, so the same text is scanned again next time.
  if (lastTimeValid_ && parsed.TimeField == lastTimeField_) {
    time = lastTime_;
  } else {
    lastTimeValid_ = QualityLineTime(parsed.TimeField, time);
    lastTimeField_.assign(parsed.TimeField);
    lastTime_ = time;
    if (!lastTimeValid_) return false;
  }
  // Lines that are not QUALITY lines are rejected only after their time has been read.
  if (!IsQualityWord(parsed.Word) || parsed.Items.empty()) return false;
  // Every item in the line updates the station of the first item, whatever prefix the later items
  // carry.
  TStationStats& s = StationOf(parsed.Items.front().Station);
  // good comes from a "G" failure code and is cleared by an unreadable length. FailureCode and
  // OriginalLength must appear before ActualLength in a line: with "G", 32 and 32, MsgCln grows by
  // 1; with "G", 32 and 30, the difference 2 goes into LenMin, LenMax and LenLast.
  bool good = false;
  bool originalKnown = false;
  std::int32_t original = 0;
  for (const TQualityItem& item : parsed.Items) {
    const std::string_view v = item.Value;
    std::int32_t n = 0;
    float r = 0;
    switch (KindOf(item.Item)) {
      case TItemKind::Channel:
        s.Channel.assign(v);
        break;
      case TItemKind::SatID:
        s.SatID.assign(v);
        if (IsLater(time, s.TimeOfLastMsg)) s.TimeOfLastMsg = time;
        break;
      case TItemKind::FailureCode:
        ++s.MsgRcv;
        good = v == "G";
        break;
      // A logged -999 is the receiver's own "no value" and is skipped like
      // a value that does not read.
      case TItemKind::SignalStrength:
        if (QualityReal(v, r) && r != kNoValue) Update(s.Pwr, r, time);
        break;
      case TItemKind::FrequencyError:
        if (QualityReal(v, r) && r != kNoValue) Update(s.Freq, r, time);
        break;
      case TItemKind::Modulation:
        if (QualityReal(v, r) && r != kNoValue) Update(s.Modul, r, time);
        break;
      case TItemKind::DataQuality:
        // Only exact upper-case N, F and P are counted, but DQLast takes any value, including an
        // empty one.
        if (v == "N") ++s.DQNormal;
        if (v == "F") ++s.DQFair;
        if (v == "P") ++s.DQPoor;
        if (IsLater(time, s.DQLastTime)) {
          s.DQLast.assign(v);
          s.DQLastTime = time;
        }
        break;
      case TItemKind::OriginalLength:
        originalKnown = QualityInteger(v, original);
        if (!originalKnown) good = false;
        break;
      case TItemKind::ActualLength:
        if (!QualityInteger(v, n)) {
          good = false;
          break;
        }
        if (good && originalKnown) {
          if (original == n) {
            ++s.MsgCln;
          } else {
            // The subtraction is done in 64 bits and then clamped, so extreme lengths saturate
            // instead of overflowing 32 bits.
            const std::int64_t wide = std::int64_t{original} - n;
            const auto d =
                static_cast<std::int32_t>(std::clamp<std::int64_t>(wide, INT32_MIN, INT32_MAX));
            s.LenMin = std::min(s.LenMin, d);
            s.LenMax = std::max(s.LenMax, d);
            if (IsLater(time, s.LenLastTime)) {
              s.LenLast = d;
              s.LenLastTime = time;
            }
          }
        }
        break;
      case TItemKind::Parity:
        // Lines with a positive count are counted, not the sum of the counts.
        if (QualityInteger(v, n) && n > 0) ++s.TotParity;
        break;
      case TItemKind::BufferEmpty:
        if (QualityInteger(v, n) && n > 0) ++s.TotBufferEmpty;
        break;
      case TItemKind::Other:
        break;
    }
  }
  return true;
}

TQualitySelection::TQualitySelection(bool channelMode, const std::vector<std::string>& selection)
    : channelMode_(channelMode) {
  // The selection is lowered and sorted once, so each line costs one binary search. Duplicate
  // entries do not change the result.
  for (const std::string& s : selection) {
    std::string l;
    LowerInto(s, l);
    lower_.push_back(std::move(l));
  }
  std::sort(lower_.begin(), lower_.end());
}

bool TQualitySelection::Selected(const TQualityLine& parsed) const {
  if (parsed.Items.empty()) return false;
  // In channel mode the first item's value is the key; otherwise the first item's station is the
  // key.
  const std::string_view key =
      channelMode_ ? parsed.Items.front().Value : parsed.Items.front().Station;
  LowerInto(key, lowered_);
  return std::binary_search(lower_.begin(), lower_.end(), lowered_);
}

}  // namespace qv
