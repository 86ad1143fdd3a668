/*
 * Moves a decoding scheme to and from the texts of the tool's parameter form. ShowParameters
 * writes each value as text and clears the red marks. ReadParameters trims and checks every field,
 * marks the unusable ones, and writes the scheme only when all of them pass. Integer fields are
 * checked against a per-field range, and the three time fields use the "%t" notation.
 */
#include "interactive/parameter_form.h"

#include <charconv>
#include <cstdint>
#include <limits>

#include "base/format.h"
#include "base/text_utils.h"

namespace qv {

namespace {

// Skips one leading '+', which std::from_chars refuses, and needs the whole text to be a number
// that fits 64 bits: "+7" gives 7, while "", "+", "7x" and " 7" fail, so callers trim first.
bool ParseInteger(const std::string& text, std::int64_t& value) {
  std::string_view t = text;
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return false;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), value);
  return r.ec == std::errc() && r.ptr == t.data() + t.size();
}

// Seconds written with "%t", with "+" in front when above 0.
std::string TimeText(std::int32_t seconds) {
  return FormatText(seconds > 0 ? "+%t" : "%t", {seconds});
}

// ScanTextAt counts positions from 1 and moves `position` past what it read; a position still
// inside the text means characters follow the time, so the text is refused and `seconds` is left
// as it was.
bool ScanTime(const std::string& text, std::int32_t& seconds) {
  std::int32_t s = 0;
  int position = 1;
  if (!ScanTextAt(text, position, "%t", {&s})) return false;
  if (position <= static_cast<int>(text.size())) return false;  // text after the time
  seconds = s;
  return true;
}

// What each numeric field may hold.  Positions, steps and bounds are
// 16-bit offsets in either direction; sizes, amounts and skips are 16-bit
// fields that a negative value would turn into nonsense.
struct TRange {
  std::int64_t Min;
  std::int64_t Max;
};
constexpr TRange kPositions{-65535, 65535};
// Counts stop at 32767, so the std::int16_t casts in ReadParameters keep every value that passes.
constexpr TRange kCounts{0, std::numeric_limits<std::int16_t>::max()};

// Only the six size, amount and skip fields are counts; every other field falls to the position
// range, the bounds included.
TRange RangeOf(TParamField f) {
  switch (f) {
    case pfAmount:
    case pfSize:
    case pfBitSize:
    case pfSkipBlank:
    case pfSkipComma:
    case pfSkipLF:
      return kCounts;
    default:
      return kPositions;
  }
}

}  // namespace

const char* ParamFieldCaption(TParamField field) {
  static constexpr const char* kCaptions[pfCount] = {
      "Amount",     "Bound #1", "Bound #2", "Size",     "Pos",
      "Next",       "Bit Size", "Bit Pos",  "Bit Next", "Skip Blank",
      "Skip Comma", "Skip LF",  "Interval", "Offset",   "Round Off"};
  return field >= 0 && field < pfCount ? kCaptions[field] : "";
}

bool TParameterForm::AnyRed() const {
  for (bool r : Red) {
    if (r) return true;
  }
  return false;
}

void ShowParameters(const TSensorDecodeSetup& s, TParameterForm& form) {
  // The list is spelled in the same order as kFormatItems, so subtracting 1 gives the item's
  // index; a format with no item gets -1, and ReadParameters then keeps the scheme's FORMAT.
  form.FormatIndex = FieldIndex(s.FORMAT, "6BIT,U6BIT,8BIT,U8BIT,ASCII") - 1;
  form.BlockID = s.BLOCK_ID;
  // The box shows the opposite of IGNORE_CASE, and ReadParameters inverts it back.
  form.IgnoreCaseChecked = !s.IGNORE_CASE;
  auto& t = form.Text;
  t[pfAmount] = std::to_string(s.AMOUNT);
  t[pfBound1] = std::to_string(s.BOUND1);
  t[pfBound2] = std::to_string(s.BOUND2);
  t[pfSize] = std::to_string(s.BYTE_SIZE);
  t[pfPos] = std::to_string(s.BYTE_POS);
  t[pfNext] = std::to_string(s.NEXT);
  t[pfBitSize] = std::to_string(s.BIT_SIZE);
  t[pfBitPos] = std::to_string(s.BIT_POS);
  t[pfBitNext] = std::to_string(s.BIT_NEXT);
  t[pfSkipBlank] = std::to_string(s.SKIP_BLANK);
  t[pfSkipComma] = std::to_string(s.SKIP_COMMA);
  t[pfSkipLF] = std::to_string(s.SKIP_LF);
  t[pfInterval] = TimeText(s.DELTA_TIME);
  t[pfOffset] = TimeText(s.OFFSET_TIME);
  t[pfRoundOff] = TimeText(s.ROUNDOFF_TIME);
  form.Red.fill(false);
}

bool ReadParameters(TParameterForm& form, TSensorDecodeSetup& scheme) {
  bool ok = true;
  std::array<std::int64_t, pfCount> n{};
  // The loop relies on pfAmount..pfSkipLF being contiguous in TParamField, and n[f] keeps each
  // parsed value for the copy below; for example, a Size of "-3" fails kCounts while a Pos of "-3"
  // passes.
  for (int i = pfAmount; i <= pfSkipLF; ++i) {
    const auto f = static_cast<TParamField>(i);
    form.Text[f] = TrimText(form.Text[f]);
    const TRange range = RangeOf(f);
    const bool good = ParseInteger(form.Text[f], n[f]) && n[f] >= range.Min && n[f] <= range.Max;
    form.Red[f] = !good;
    if (!good) ok = false;
  }
  // i - pfInterval puts Interval, Offset and Round Off into times[0], times[1] and times[2].
  std::array<std::int32_t, 3> times{};
  for (int i = pfInterval; i <= pfRoundOff; ++i) {
    const auto f = static_cast<TParamField>(i);
    form.Text[f] = TrimText(form.Text[f]);
    const bool good = ScanTime(form.Text[f], times[static_cast<std::size_t>(i - pfInterval)]);
    form.Red[f] = !good;
    if (!good) ok = false;
  }
  // The bounds: marked when either is not a number, is -1, or they are
  // the wrong way round; this alone does not stop the decode.
  std::int64_t b1 = 0;
  std::int64_t b2 = 0;
  // The texts are parsed again because a bound that failed above leaves no usable value; Bound #1
  // 10 with Bound #2 5 paints both red but leaves `ok` true, so the read goes on.
  const bool boundsBad = !ParseInteger(form.Text[pfBound1], b1) ||
                         !ParseInteger(form.Text[pfBound2], b2) || b1 == -1 || b2 == -1 || b2 < b1;
  form.Red[pfBound1] = form.Red[pfBound1] || boundsBad;
  form.Red[pfBound2] = form.Red[pfBound2] || boundsBad;
  // Returning before any write is what leaves the scheme untouched on failure.
  if (!ok) return false;

  if (form.FormatIndex >= 0 && form.FormatIndex < static_cast<int>(kFormatItems.size())) {
    scheme.FORMAT = kFormatItems[static_cast<std::size_t>(form.FormatIndex)];
  }
  // Each cast keeps its value, since positions were checked to -65535..65535.
  scheme.AMOUNT = static_cast<std::int16_t>(n[pfAmount]);
  scheme.BOUND1 = static_cast<std::int32_t>(n[pfBound1]);
  scheme.BOUND2 = static_cast<std::int32_t>(n[pfBound2]);
  scheme.BLOCK_ID = form.BlockID;
  scheme.IGNORE_CASE = !form.IgnoreCaseChecked;
  scheme.BYTE_SIZE = static_cast<std::int16_t>(n[pfSize]);
  scheme.BIT_SIZE = static_cast<std::int16_t>(n[pfBitSize]);
  scheme.BYTE_POS = static_cast<std::int32_t>(n[pfPos]);
  scheme.BIT_POS = static_cast<std::int32_t>(n[pfBitPos]);
  scheme.NEXT = static_cast<std::int32_t>(n[pfNext]);
  scheme.BIT_NEXT = static_cast<std::int32_t>(n[pfBitNext]);
  scheme.SKIP_LF = static_cast<std::int16_t>(n[pfSkipLF]);
  scheme.SKIP_COMMA = static_cast<std::int16_t>(n[pfSkipComma]);
  scheme.SKIP_BLANK = static_cast<std::int16_t>(n[pfSkipBlank]);
  scheme.DELTA_TIME = times[0];
  scheme.OFFSET_TIME = times[1];
  scheme.ROUNDOFF_TIME = times[2];
  return true;
}

}  // namespace qv
