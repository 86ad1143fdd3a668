#pragma once
// Topics and payloads of published items.
//
// Topic of an item: prefix "/" station "/" sensor, the key split at its
// first "." (ST01.WL -> prefix/ST01/WL, ST01.$TIMETAG -> prefix/ST01/$TIMETAG);
// a key without "." (the global "$" items and client-named items) gives
// prefix "/_global/" name.  Each level is escaped: "%", "+", "#", "/" and
// every byte outside printable ASCII (0x20-0x7E; so NUL and the bytes
// that are not valid UTF-8 alone) become "%" and two upper-case hex digits,
// and a station level that is literally "_global" is written "%5Fglobal".
// Topics are therefore plain ASCII and map back to exactly one key.
//
// Payload: {"key":"ST01.WL","value":"1.254","time":"2026-11-02T00:00:20.000Z"}:
// the value text exactly as the item holds it (bytes of 0x80 and above as
// the UTF-8 form of the code point of the same value), the item's time
// stamp in UTC with milliseconds, and the key.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/utc_time.h"

namespace qv {

inline constexpr std::string_view kGlobalLevel = "_global";
inline constexpr std::string_view kWriteSuffix = "/set";

// One topic level of a name.
std::string EscapeTopicLevel(std::string_view name);
// The name of an escaped level; nullopt for a bad escape or a character
// that an escaped level never holds.
std::optional<std::string> UnescapeTopicLevel(std::string_view level);

// The topic of an item under `prefix` (which has no final "/"; empty:
// the topic starts at the station).
std::string ItemTopic(std::string_view prefix, std::string_view key);
// The same into `topic`, whose buffer is reused.
void ItemTopicInto(std::string& topic, std::string_view prefix, std::string_view key);
// The key that a write topic (ItemTopic + "/set") addresses under
// `prefix`; nullopt when the topic is not of that form.
std::optional<std::string> KeyOfWriteTopic(std::string_view prefix, std::string_view topic);

// The payload of one change; `utcMs` is the item's time stamp in UTC.
std::string ItemPayload(std::string_view key, std::string_view value, std::int64_t utcMs);
// The same into `payload`, whose buffer is reused.
void ItemPayloadInto(std::string& payload, std::string_view key, std::string_view value,
                     std::int64_t utcMs);
// The value a write payload carries: a JSON object whose "value" is a
// string (code points above 255 are refused) or a number (its text).
// nullopt, with the reason in `why`, for anything else.
std::optional<std::string> ValueOfWritePayload(std::string_view payload, std::string& why);

}  // namespace qv
