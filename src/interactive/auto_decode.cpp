/*
 * Builds decode schemes for the interactive tool: either the fixed defaults per message type or,
 * for Auto Decode, schemes derived from the message text itself. AutoDecodeSchemes starts from the
 * loaded scheme and takes the binary bounds and block ID from DefaultToolScheme. It then fills
 * byte size, position, count and times from the message's length and characters. ASCII messages go
 * through GenericAscii, which yields one scheme per ":" group. The minute helpers turn decimal or
 * six-bit fields into seconds and give 0 rather than fail on bad text.
 */
#include "interactive/auto_decode.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

#include "decoding/value_readers.h"

namespace qv {

namespace {

// Keeps counts inside the 16-bit AMOUNT field: a count of 40000 becomes 32767.
std::int16_t Clamp16(std::int64_t v) {
  return static_cast<std::int16_t>(std::clamp<std::int64_t>(
      v, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()));
}

// Messages longer than 65535 characters are described to the reader as 65535 long.
std::uint16_t Length16(std::string_view message) {
  return static_cast<std::uint16_t>(std::min<std::size_t>(message.size(), 65535));
}

// Minutes written as a decimal integer, in seconds; 0 when the text is not
// a number or the seconds do not fit 32 bits.
std::int32_t MinutesText(std::string_view text) {
  // The "+" is dropped here because from_chars does not accept it; "+15" gives 900.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t minutes = 0;
  if (text.empty()) return 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), minutes);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return 0;
  // Checked before multiplying, so minutes * 60 cannot overflow the 32-bit result.
  if (minutes > std::numeric_limits<std::int32_t>::max() / 60 ||
      minutes < std::numeric_limits<std::int32_t>::min() / 60) {
    return 0;
  }
  return static_cast<std::int32_t>(minutes * 60);
}

// The signed six-bit value of the character at the 1-based `position`, in
// minutes as seconds; 0 when it is not a good value.
std::int32_t SixBitMinutes(std::string_view message, std::uint16_t position) {
  const TFieldPlace place{message, Length16(message), position, 0, 1, 0};
  const TReadResult r = ReadSixBit(place, true);
  // Only good data counts; a good value of 2 gives 120 seconds, and anything else gives 0.
  return r.Status == dsGoodData ? static_cast<std::int32_t>(r.Value) * 60 : 0;
}

bool ContainsIgnoringCase(std::string_view text, std::string_view upperWord) {
  // Only the text side is uppercased, so upperWord must already be uppercase, as ":BAT" and ":VB"
  // are.
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  return std::search(text.begin(), text.end(), upperWord.begin(), upperWord.end(),
                     [&](char a, char b) { return upper(a) == b; }) != text.end();
}

// The bounds and block ID of the binary defaults.
void BinaryFrame(TSensorDecodeSetup& s, const TSensorDecodeSetup& d) {
  s.BOUND1 = d.BOUND1;
  s.BOUND2 = d.BOUND2;
  s.BLOCK_ID = d.BLOCK_ID;
}

// The Orvane ASCII layout: groups found by their ":" block ID, the values
// after the group's time fields.
void AsciiFrame(TSensorDecodeSetup& s) {
  s.FORMAT = "ASCII";
  s.TOPIC = "GOESTIMED";
  s.BYTE_SIZE = 0;
  s.BOUND1 = 0;
  s.BOUND2 = 0;
  s.BLOCK_ID.clear();
  s.BYTE_POS = 1;
  s.NEXT = 3;
  s.SKIP_BLANK = 3;
}

std::vector<TSensorDecodeSetup> GenericAscii(TSensorDecodeSetup s, std::string_view message) {
  AsciiFrame(s);

  // With "ST 30 /15 1.2 3.4 :A" the interval is 15 minutes, so DELTA_TIME is -900 and
  // ROUNDOFF_TIME is 900.
  const std::size_t slash = message.find('/');
  std::size_t slashBlank = std::string_view::npos;
  std::int32_t interval = 0;
  if (slash != std::string_view::npos) {
    slashBlank = message.find(' ', slash + 1);
    // Without a blank after the slash the interval runs to the message's end; without a slash it
    // stays 0.
    const std::size_t end = slashBlank == std::string_view::npos ? message.size() : slashBlank;
    interval = MinutesText(message.substr(slash + 1, end - slash - 1));
  }
  s.DELTA_TIME = -interval;
  s.ROUNDOFF_TIME = interval;

  const std::size_t b1 = message.find(' ');
  // The offset is the second blank-separated word ("30" in the example, giving 1800); it stays 0
  // without two blanks.
  const std::size_t b2 = b1 == std::string_view::npos ? b1 : message.find(' ', b1 + 1);
  s.OFFSET_TIME =
      b2 == std::string_view::npos ? 0 : MinutesText(message.substr(b1 + 1, b2 - b1 - 1));

  std::int64_t amount = 0;
  if (slashBlank != std::string_view::npos) {
    const std::size_t colon = message.find(':', slashBlank + 1);
    if (colon != std::string_view::npos) {
      // AMOUNT is the number of blanks between the blank after the "/" field and the next ":", 2
      // in the example; without either it stays 0.
      amount = std::count(message.begin() + static_cast<std::ptrdiff_t>(slashBlank) + 1,
                          message.begin() + static_cast<std::ptrdiff_t>(colon), ' ');
    }
  }
  s.AMOUNT = Clamp16(amount);

  // One decode per ":" group; the block ID runs to the next blank, or to
  // the end of the message for a last group that no blank follows.
  std::vector<TSensorDecodeSetup> schemes;
  std::size_t colon = message.find(':');
  while (colon != std::string_view::npos) {
    // The search starts at the colon itself, so the block ID keeps its ":": ":A1 12" gives ":A1".
    const std::size_t blank = message.find(' ', colon);
    s.BLOCK_ID.assign(
        message.substr(colon, blank == std::string_view::npos ? message.npos : blank - colon));
    // Each pushed scheme is a copy that differs from the others only in BLOCK_ID.
    schemes.push_back(s);
    if (blank == std::string_view::npos) break;
    colon = message.find(':', blank);
  }
  return schemes;
}

}  // namespace

std::string TopicOfMessageType(int messageType) {
  return messageType == 2 || messageType == 5 ? "GOESRANDOM" : "GOESTIMED";
}

TSensorSetup DefaultToolSensor() {
  TSensorSetup r = EmptySensorSetup("", "");
  r.RIGHT_DIGIT = 2;
  return r;
}

TSensorDecodeSetup DefaultToolScheme(const std::string& station, int messageType, bool baud300,
                                     bool batteryOnly, std::string_view message) {
  TSensorDecodeSetup s = NewSensorDecodeSetup("GOESTIMED", station, "");
  // Types outside 0 to 2 keep the values NewSensorDecodeSetup gave.
  switch (messageType) {
    case 0:
      s.FORMAT = "6BIT";
      s.TOPIC = "GOESTIMED";
      s.BYTE_SIZE = batteryOnly ? 1 : 3;
      // The 300 Baud option shifts both bounds by one: 2 and 3 instead of 1 and 2.
      s.BOUND1 = baud300 ? 2 : 1;
      s.BOUND2 = baud300 ? 3 : 2;
      s.BLOCK_ID = "B1";
      s.BYTE_POS = 2;
      s.NEXT = 3;
      s.SKIP_BLANK = 0;
      break;
    case 1:
      AsciiFrame(s);
      break;
    case 2: {
      s.FORMAT = "6BIT";
      s.TOPIC = "GOESRANDOM";
      s.BYTE_SIZE = batteryOnly ? 1 : 3;
      s.BOUND1 = baud300 ? 2 : 1;
      s.BOUND2 = s.BOUND1;
      const std::size_t at = baud300 ? 1 : 0;
      // With the option and message "x5…", the block ID is "5"; a message too short for the
      // position gives an empty ID.
      s.BLOCK_ID = at < message.size() ? std::string(1, message[at]) : std::string();
      s.BYTE_POS = 2;
      s.NEXT = 3;
      s.SKIP_BLANK = 0;
      break;
    }
    default:
      break;
  }
  return s;
}

std::vector<TSensorDecodeSetup> AutoDecodeSchemes(TSensorEntry entry, int messageType, bool baud300,
                                                  const TSensorDecodeSetup& loaded,
                                                  std::string_view message) {
  if (messageType < 0 || messageType > 2) return {};
  // A named sensor's scheme is run exactly as loaded.
  if (entry == TSensorEntry::Named) return {loaded};
  TSensorDecodeSetup s = loaded;
  const bool battery = entry == TSensorEntry::Battery;
  // d is used only for its bounds and block ID on the binary path.
  const TSensorDecodeSetup d =
      DefaultToolScheme(loaded.STATION, messageType, baud300, battery, message);

  if (messageType == 1) {
    if (!battery) return GenericAscii(std::move(s), message);
    // AsciiFrame clears BLOCK_ID, so the loaded one is kept across it. A message holding ":BAT" in
    // any case then takes ":Bat", which is checked before ":VB".
    const std::string blockId = s.BLOCK_ID;
    AsciiFrame(s);
    s.BLOCK_ID = blockId;
    s.SKIP_BLANK = 2;
    s.AMOUNT = 1;
    s.IGNORE_CASE = true;
    if (ContainsIgnoringCase(message, ":BAT")) {
      s.BLOCK_ID = ":Bat";
    } else if (ContainsIgnoringCase(message, ":VB")) {
      s.BLOCK_ID = ":VB";
    }
    return {s};
  }

  s.FORMAT = "6BIT";
  s.TOPIC = messageType == 0 ? "GOESTIMED" : "GOESRANDOM";
  BinaryFrame(s, d);
  s.NEXT = 3;
  s.SKIP_BLANK = 0;
  const auto length = static_cast<std::int64_t>(message.size());
  if (battery) {
    // The battery is the last character before trailing line ends and blanks.
    std::int64_t t = length;
    while (t > 0 && (message[static_cast<std::size_t>(t - 1)] == '\r' ||
                     message[static_cast<std::size_t>(t - 1)] == '\n' ||
                     message[static_cast<std::size_t>(t - 1)] == ' ')) {
      --t;
    }
    s.BYTE_SIZE = 1;
    // For type 0 without the option and a 10-character message ending in CR LF, t is 8 and
    // BYTE_POS is 6; type 2 gives 7, and the option takes one more off.
    const std::int64_t pos = (messageType == 0 ? t - 2 : t - 1) - (baud300 ? 1 : 0);
    s.BYTE_POS = static_cast<std::int32_t>(pos);
    s.AMOUNT = 1;
    return {s};
  }
  s.BYTE_SIZE = 3;
  s.BYTE_POS = 2;
  // Three characters per value after a fixed lead: a 31-character type 0 message gives (31-4)/3 =
  // 9 values, and type 2 gives 26/3 = 8.
  s.AMOUNT = Clamp16((length - (messageType == 0 ? 4 : 5)) / 3);
  // Binary schemes always get 900-second times, unlike the ASCII ones, which read theirs from the
  // "/" field.
  s.DELTA_TIME = -900;
  std::int32_t offset = 0;
  if (messageType == 0) {
    // Type 0 reads an offset only when its second character is '1', from character 3; type 2
    // always reads it from character 2.
    if (message.size() > 1 && message[1] == '1') offset = SixBitMinutes(message, 3);
  } else {
    offset = SixBitMinutes(message, 2);
  }
  s.OFFSET_TIME = offset;
  s.ROUNDOFF_TIME = 900;
  return {s};
}

}  // namespace qv
