/*
 * Answers small questions about SatIDs, channels and stations through the setup server's string
 * parameters, keyed as "SATID,<id>", "Channel,<n>", "Demod,<name>" and "Station:<name>,SiteType".
 * Ask and Write turn a thrown std::exception into no answer or false, so each look-up falls back
 * to its default instead of throwing.
 */
#include "setup/lookups.h"

#include <charconv>
#include <exception>
#include <optional>

#include "base/format.h"
#include "base/text_utils.h"

namespace qv {
namespace {

std::optional<std::string> Ask(ISetupServer& server, const std::string& key) {
  try {
    return server.GetParameter(key);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool Write(ISetupServer& server, const std::string& key, const std::string& value) {
  try {
    return server.SetParameter(key, value);
  } catch (const std::exception&) {
    return false;
  }
}

// The text without the blanks and control characters around it.
std::string Trimmed(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return std::string(s);
}

// A whole decimal integer with an optional sign, within 32 bits.
bool ToInteger(std::string_view s, std::int32_t& out) {
  // from_chars accepts no plus sign, so one leading '+' is dropped here, and "++5" is refused on
  // the next line. "12a" fails because the parse stops short of the end, and "3000000000" fails as
  // out of range.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return false;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

const char* FormatOfChannel(std::int32_t n) {
  // Channel 100 and below, zero and negatives included, gets GOESTimed; 101 gets GOESRandom.
  return n <= 100 ? kGoesTimed : kGoesRandom;
}

}  // namespace

std::optional<std::string> SatIDAnswer(ISetupServer& server, const std::string& satId) {
  return Ask(server, "SATID," + satId);
}

std::string StationForSatID(const std::optional<std::string>& answer, const std::string& satId,
                            bool decodeAll) {
  if (!answer) return kNoParameter;
  // With decodeAll the SatID is returned even when the server answered kNoParameter.
  return decodeAll ? satId : *answer;
}

std::string StationForSatID(ISetupServer& server, const std::string& satId, bool decodeAll) {
  return StationForSatID(SatIDAnswer(server, satId), satId, decodeAll);
}

std::string ChannelFormat(ISetupServer& server, const std::string& channel) {
  const std::string trimmed = Trimmed(channel);
  std::int32_t n = 0;
  if (!ToInteger(trimmed, n)) return kGoesTimed;
  const auto answer = Ask(server, "Channel," + trimmed);
  if (!answer) return kGoesTimed;
  // An empty answer or kNoParameter falls back to the channel number: " 150 " asks "Channel,150"
  // and, without an entry, gives GOESRandom.
  if (!answer->empty() && *answer != kNoParameter) return *answer;
  return FormatOfChannel(n);
}

bool SetChannelFormat(ISetupServer& server, const std::string& channel, const std::string& format) {
  // The channel goes into the key as given; only the derived format below uses the trimmed number.
  if (!format.empty()) return Write(server, "Channel," + channel, format);
  const std::string trimmed = Trimmed(channel);
  std::int32_t n = 0;
  if (!ToInteger(trimmed, n)) return false;
  return Write(server, "Channel," + trimmed, FormatOfChannel(n));
}

std::string ChannelDemod(ISetupServer& server, const std::string& channel) {
  constexpr const char* kNoDemod = "100";
  std::int32_t n = 0;
  if (!ToInteger(Trimmed(channel), n)) return kNoDemod;
  const auto names = Ask(server, "-Demod,*");
  if (!names) return kNoDemod;
  const int end = static_cast<int>(names->size());
  int position = 1;
  while (position <= end) {
    const int before = position;
    std::string name;
    ScanTextAt(*names, position, "%P", {&name});
    if (position <= before) break;  // nothing consumed: the list is done
    // A failed call for any name ends the whole look-up with "100"; a name without an entry is
    // skipped.
    const auto entry = Ask(server, "Demod," + name);
    if (!entry) return kNoDemod;
    if (*entry == kNoParameter) continue;
    std::string number;
    std::string second;
    std::string value;
    ScanText(*entry, "%P%P%P", {&number, &second, &value});
    std::int32_t entryChannel = 0;
    // The first field is trimmed and parsed, so " 07" matches channel "7".
    if (ToInteger(Trimmed(number), entryChannel) && entryChannel == n) return value;
  }
  return kNoDemod;
}

bool CheckSiteType(ISetupServer& server, const std::string& station) {
  const std::string key = "Station:" + station + ",SiteType";
  const auto answer = Ask(server, key);
  const std::string siteType = !answer || *answer == kNoParameter ? "NONE" : *answer;
  // For any other site type, the result is true only when the server answered, kNoParameter
  // included; a failed call gives false.
  if (!SameTextIgnoringCase(siteType, "PYLOR")) return answer.has_value();
  // The write's result is ignored; a PYLOR station always gives false.
  Write(server, key, "7264");
  return false;
}

}  // namespace qv
