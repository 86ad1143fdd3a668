/*
 * Turns a text description into the bytes of a raw DCP file. BuildRawFile splits the description
 * into lines and starts with a zero preamble. It copies raw= lines after UnescapeRawText and
 * passes every other line to ParseRecordLine, which fills a header from name=value tokens over
 * fixed starting values, takes the data text and encodes one record with EncodeDcpRecord.
 * ParseInteger, ParseReal and ParseFrameTime check single values. The first bad line stops the
 * build and puts its line number in the error.
 */
#include "rawinput/raw_description.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>

#include "base/text_utils.h"
#include "rawinput/dcp_header.h"

namespace qv {
namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         SameTextIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// A whole number in decimal, or in hexadecimal after 0x (or always, when
// `hex` is set), within [lo, hi].
std::optional<std::int64_t> ParseInteger(std::string_view v, std::int64_t lo, std::int64_t hi,
                                         bool hex = false) {
  // The sign is taken off first, so "-0x10" gives -16; from_chars then parses an unsigned
  // magnitude, which refuses a second sign.
  bool negative = !v.empty() && v[0] == '-';
  if (negative) v.remove_prefix(1);
  int base = 10;
  // The 0x prefix counts only when at least one digit follows it; with hex set, a value without
  // the prefix is also read in base 16, so SatID=1A2B and SatID=0x1A2B agree.
  if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
    v.remove_prefix(2);
    base = 16;
  } else if (hex) {
    base = 16;
  }
  if (v.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), magnitude, base);
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  // Magnitudes above 2^40 are refused before the cast and the negation, which keeps both far
  // inside int64; the widest range asked for here, up to the 32-bit unsigned maximum, lies below
  // this bound.
  if (magnitude > (std::uint64_t{1} << 40)) return std::nullopt;
  auto value = static_cast<std::int64_t>(magnitude);
  if (negative) value = -value;
  if (value < lo || value > hi) return std::nullopt;
  return value;
}

std::optional<float> ParseReal(std::string_view v) {
  float value = 0;
  // The whole value must be consumed; from_chars also accepts "inf" and "nan", so a real field can
  // hold a value that is not finite.
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return value;
}

// Days from 1958-01-01 of a civil date (proleptic Gregorian).
std::int64_t DaysFrom1958(std::int64_t y, std::int64_t m, std::int64_t d) {
  // January and February count as the last months of the previous year, so a leap day falls at the
  // end of the counted year. The era arithmetic counts days from 0000-03-01; subtracting 719468
  // moves the origin to 1970-01-01, and adding 4383 moves it to 1958-01-01 (12 years with 3 leap
  // days, 12*365+3). For 1958-01-01 the sum is -4383+4383 = 0.
  y -= m <= 2 ? 1 : 0;
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + 4383;
}

// "YYYY-MM-DDTHH:MM:SS" with optional ".mmm", a UTC time.
bool ParseFrameTime(std::string_view v, std::uint16_t& date, std::int32_t& ms) {
  // Reads the len digits at `at` as a number within [lo, hi]; a non-digit, too few characters or a
  // value out of range gives no value.
  auto num = [&](std::size_t at, std::size_t len, int lo, int hi) -> std::optional<int> {
    if (at + len > v.size()) return std::nullopt;
    int n = 0;
    for (std::size_t i = at; i < at + len; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(v[i]))) return std::nullopt;
      n = n * 10 + (v[i] - '0');
    }
    if (n < lo || n > hi) return std::nullopt;
    return n;
  };
  // Only lengths 19 and 23 are accepted, so every index tested below is in range.
  if (v.size() != 19 && v.size() != 23) return false;
  if (v[4] != '-' || v[7] != '-' || (v[10] != 'T' && v[10] != 't') || v[13] != ':' ||
      v[16] != ':' || (v.size() == 23 && v[19] != '.')) {
    return false;
  }
  // The year range alone does not bound the date: 2137-12-31 is day 65744, so the day-count check
  // below refuses the later part of 2137.
  auto year = num(0, 4, 1958, 2137);
  auto month = num(5, 2, 1, 12);
  auto day = num(8, 2, 1, 31);
  auto hour = num(11, 2, 0, 23);
  auto minute = num(14, 2, 0, 59);
  auto second = num(17, 2, 0, 59);
  auto milli = v.size() == 23 ? num(20, 3, 0, 999) : std::optional<int>(0);
  if (!year || !month || !day || !hour || !minute || !second || !milli) return false;
  // February allows 29 here, and the leap test removes the 29th in common years: 2023-02-29 fails
  // and 2024-02-29 passes.
  static constexpr int kDaysInMonth[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  if (*day > kDaysInMonth[*month - 1] || (*month == 2 && *day == 29 && !leap)) return false;
  std::int64_t days = DaysFrom1958(*year, *month, *day);
  if (days < 0 || days > std::numeric_limits<std::uint16_t>::max()) return false;
  date = static_cast<std::uint16_t>(days);
  // For 06:00:12.500 this gives ((6*60+0)*60+12)*1000+500 = 21612500.
  ms = ((*hour * 60 + *minute) * 60 + *second) * 1000 + *milli;
  return true;
}

// One description line's record; false with `why` set on a bad field.
bool ParseRecordLine(std::string_view line, std::string& record, std::string& why) {
  TDCP_Hdr_Structure h;
  // Fields the line does not name keep these starting values.
  h.ChannelFreq = 402000000;
  h.CarrierLevel = 45.0f;
  h.ModLevel = 1.0f;
  h.BooleanFlags = 0x60;  // bits 5 and 6: a good reception
  std::array<unsigned char, 4> trailer = kDcpTrailer;
  bool lengthGiven = false;
  // Set by Cut=: the finished record is shortened to this many bytes, which makes a record that is
  // cut short.
  std::optional<std::size_t> cut;
  std::string data;

  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    // data= must come last, because its value is the rest of the line with its blanks; parsing
    // stops after it, so later text is never read as fields.
    if (StartsWithNoCase(line.substr(i), "data=")) {
      if (!UnescapeRawText(line.substr(i + 5), data)) {
        why = R"(bad escape in data (use \ddd or \\))";
        return false;
      }
      break;
    }
    std::size_t end = line.find_first_of(" \t", i);
    if (end == std::string_view::npos) end = line.size();
    std::string_view token = line.substr(i, end - i);
    i = end;
    // The first = splits name from value, so a value may contain = itself; an empty value is
    // refused by every field parser.
    std::size_t eq = token.find('=');
    if (eq == std::string_view::npos) {
      why = "expected name=value, found '" + std::string(token) + "'";
      return false;
    }
    std::string_view name = token.substr(0, eq);
    std::string_view value = token.substr(eq + 1);
    // Sets why and returns false, so "return bad(...)" reports the error and ends the parse in one
    // step.
    auto bad = [&](const char* range) {
      why = "bad value '" + std::string(value) + "' for " + std::string(name) + " (" + range + ")";
      return false;
    };
    auto byteField = [&](std::uint8_t& field) {
      auto v = ParseInteger(value, 0, 255);
      if (!v) return bad("0 to 255");
      field = static_cast<std::uint8_t>(*v);
      return true;
    };
    auto realField = [&](float& field) {
      auto v = ParseReal(value);
      if (!v) return bad("a real number");
      field = *v;
      return true;
    };
    bool ok = true;
    if (SameTextIgnoringCase(name, "SubSystemID")) {
      ok = byteField(h.SubSystemID);
    } else if (SameTextIgnoringCase(name, "ModuleID")) {
      ok = byteField(h.ModuleID);
    } else if (SameTextIgnoringCase(name, "ReceiverID")) {
      ok = byteField(h.ReceiverID);
    } else if (SameTextIgnoringCase(name, "ChannelType")) {
      ok = byteField(h.ChannelType);
    } else if (SameTextIgnoringCase(name, "ChannelFreq")) {
      auto v = ParseInteger(value, 0, std::numeric_limits<std::uint32_t>::max());
      if (!v) return bad("0 to 4294967295");
      h.ChannelFreq = static_cast<std::uint32_t>(*v);
    } else if (SameTextIgnoringCase(name, "FreqOffset")) {
      auto v = ParseInteger(value, std::numeric_limits<std::int32_t>::min(),
                            std::numeric_limits<std::int32_t>::max());
      if (!v) return bad("a 32-bit signed integer");
      h.FreqOffset = static_cast<std::int32_t>(*v);
    } else if (SameTextIgnoringCase(name, "CarrierLevel")) {
      ok = realField(h.CarrierLevel);
    } else if (SameTextIgnoringCase(name, "ModLevel")) {
      ok = realField(h.ModLevel);
    } else if (SameTextIgnoringCase(name, "FrameSyncErr")) {
      ok = byteField(h.FrameSyncErr);
    } else if (SameTextIgnoringCase(name, "AddressErrs")) {
      ok = byteField(h.AddressErrs);
    } else if (SameTextIgnoringCase(name, "EOTErrs")) {
      ok = byteField(h.EOTErrs);
    } else if (SameTextIgnoringCase(name, "BooleanFlags")) {
      ok = byteField(h.BooleanFlags);
    } else if (SameTextIgnoringCase(name, "AbortReason")) {
      ok = byteField(h.AbortReason);
    } else if (SameTextIgnoringCase(name, "FrameSyncTimeDate")) {
      auto v = ParseInteger(value, 0, 65535);
      if (!v) return bad("0 to 65535");
      h.FrameSyncTimeDate = static_cast<std::uint16_t>(*v);
    } else if (SameTextIgnoringCase(name, "FrameSyncTimeMSDay")) {
      auto v = ParseInteger(value, std::numeric_limits<std::int32_t>::min(),
                            std::numeric_limits<std::int32_t>::max());
      if (!v) return bad("a 32-bit signed integer");
      h.FrameSyncTimeMSDay = static_cast<std::int32_t>(*v);
    } else if (SameTextIgnoringCase(name, "FrameTime")) {
      // FrameTime writes both FrameSyncTimeDate and FrameSyncTimeMSDay, so between it and those
      // two fields, whichever comes later on the line wins.
      if (!ParseFrameTime(value, h.FrameSyncTimeDate, h.FrameSyncTimeMSDay)) {
        return bad("UTC YYYY-MM-DDTHH:MM:SS[.mmm], 1958 to 2137");
      }
    } else if (SameTextIgnoringCase(name, "MessageLength")) {
      auto v = ParseInteger(value, 0, 65535);
      if (!v) return bad("0 to 65535");
      h.MessageLength = static_cast<std::uint16_t>(*v);
      // A given MessageLength is written as it stands even when it disagrees with the data, which
      // makes damaged records possible.
      lengthGiven = true;
    } else if (SameTextIgnoringCase(name, "SatID")) {
      auto v = ParseInteger(value, 0, std::numeric_limits<std::uint32_t>::max(), true);
      if (!v) return bad("hexadecimal, up to FFFFFFFF");
      h.SatID = static_cast<std::uint32_t>(*v);
    } else if (SameTextIgnoringCase(name, "Trailer")) {
      auto v = ParseInteger(value, 0, std::numeric_limits<std::uint32_t>::max(), true);
      // Exactly eight characters are needed, so a 0x prefix is refused; the first two digits give
      // the first trailer byte: 0A0B0C0D gives bytes 0A, 0B, 0C, 0D.
      if (!v || value.size() != 8) return bad("eight hexadecimal digits");
      for (int b = 0; b < 4; ++b) {
        trailer[static_cast<std::size_t>(b)] = static_cast<unsigned char>(*v >> (24 - 8 * b));
      }
    } else if (SameTextIgnoringCase(name, "Cut")) {
      // The upper bound is the largest record size that a 16-bit MessageLength can give.
      auto v = ParseInteger(value, 0, 65535 + kDcpRecordLead);
      if (!v) return bad("a byte count");
      cut = static_cast<std::size_t>(*v);
    } else {
      why = "unknown field '" + std::string(name) + "'";
      return false;
    }
    if (!ok) return false;
  }
  // Without MessageLength the length comes from the data, 10 bytes giving 10 + kMinMessageLength;
  // longer data is refused so that the length stays within the limits.
  if (!lengthGiven) {
    if (data.size() > kMaxMessageLength - kMinMessageLength) {
      why = "data longer than 2048 bytes (give MessageLength to write it anyway)";
      return false;
    }
    h.MessageLength = static_cast<std::uint16_t>(data.size() + kMinMessageLength);
  }
  record = EncodeDcpRecord(h, data, trailer);
  // A Cut at or beyond the record's size leaves the record whole.
  if (cut && *cut < record.size()) record.resize(*cut);
  return true;
}

}  // namespace

bool UnescapeRawText(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '\\') {
      out.push_back('\\');
      ++i;
      continue;
    }
    // Three digits must follow the backslash, so a \65 at the end of the text fails.
    if (i + 3 >= text.size()) return false;
    int code = 0;
    for (std::size_t k = i + 1; k <= i + 3; ++k) {
      if (!std::isdigit(static_cast<unsigned char>(text[k]))) return false;
      code = code * 10 + (text[k] - '0');
    }
    // The digit loop lets codes up to 999 through, so codes above 255 are refused here: \256
    // fails.
    if (code > 255) return false;
    out.push_back(static_cast<char>(code));
    i += 3;
  }
  return true;
}

std::string EscapeRawText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Printable ASCII 0x20 to 0x7E passes as it is; any other byte becomes three decimal digits,
  // byte 10 giving \010 and byte 200 giving \200, and UnescapeRawText turns the result back into
  // the input.
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (b >= 0x20 && b < 0x7F) {
      out.push_back(c);
    } else {
      out.push_back('\\');
      out.push_back(static_cast<char>('0' + b / 100));
      out.push_back(static_cast<char>('0' + b / 10 % 10));
      out.push_back(static_cast<char>('0' + b % 10));
    }
  }
  return out;
}

bool BuildRawFile(std::string_view description, std::string_view outPath, std::string& bytes,
                  std::string& error) {
  // The output begins with RawPreambleSize(outPath) zero bytes, the same size that RawFileReader
  // skips for that path, so the records start where a reader expects them.
  bytes.assign(RawPreambleSize(outPath), '\0');
  std::size_t lineNo = 0;
  std::size_t start = 0;
  // Lines end at LF; a CR before the LF is dropped, so CR LF and LF descriptions read alike, and a
  // last line without an LF is still read.
  while (start < description.size()) {
    std::size_t end = description.find('\n', start);
    if (end == std::string_view::npos) end = description.size();
    std::string_view line = description.substr(start, end - start);
    start = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t first = line.find_first_not_of(" \t");
    // Leading blanks are dropped before the # test, so an indented comment is skipped too; lineNo
    // also counts skipped lines, so an error names the line as it stands in the text.
    if (first == std::string_view::npos || line[first] == '#') continue;
    line.remove_prefix(first);
    std::string why;
    if (StartsWithNoCase(line, "raw=")) {
      std::string raw;
      if (!UnescapeRawText(line.substr(4), raw)) {
        error = "line " + std::to_string(lineNo) + R"(: bad escape in raw (use \ddd or \\))";
        return false;
      }
      bytes += raw;
      continue;
    }
    std::string record;
    if (!ParseRecordLine(line, record, why)) {
      error = "line " + std::to_string(lineNo) + ": " + why;
      return false;
    }
    bytes += record;
  }
  return true;
}

}  // namespace qv
