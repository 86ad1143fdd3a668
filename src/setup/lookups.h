#pragma once
// The small look-ups between raw records and the setup: the station of a
// SatID, the message format and the demodulator value of a receiver
// channel, and the site-type check of a decoded station.  A failed setup
// server call gives the look-up's default answer, without a message.
#include <optional>
#include <string>

#include "setup/setup_server.h"

namespace qv {

inline constexpr const char* kGoesTimed = "GOESTimed";
inline constexpr const char* kGoesRandom = "GOESRandom";

// The station of a SatID ("ERROR" when there is none or the call fails).
// With Decode All on, the SatID itself.
std::string StationForSatID(ISetupServer& server, const std::string& satId, bool decodeAll);
// The server's answer for a SatID ("ERROR" when it has no station);
// nothing when the call failed.
std::optional<std::string> SatIDAnswer(ISetupServer& server, const std::string& satId);
// StationForSatID from that answer.
std::string StationForSatID(const std::optional<std::string>& answer, const std::string& satId,
                            bool decodeAll);
// The message format of a channel: its "Channel," parameter, else
// GOESTimed up to channel 100 and GOESRandom above; GOESTimed when the
// channel is not a number or the call fails.
std::string ChannelFormat(ISetupServer& server, const std::string& channel);
// Writes a channel's format; an empty format is derived from the channel
// number.  False when the channel is not a number (for a derived format)
// or the write fails.
bool SetChannelFormat(ISetupServer& server, const std::string& channel, const std::string& format);
// The demodulator value of a channel: the third field of the first "Demod,"
// entry whose first field is the channel number; "100" otherwise.
std::string ChannelDemod(ISetupServer& server, const std::string& channel);
// A station of site type PYLOR gets the site type 7264.  True when the
// server answered with another site type, so that nothing is due until
// the setup changes.
bool CheckSiteType(ISetupServer& server, const std::string& station);

}  // namespace qv
