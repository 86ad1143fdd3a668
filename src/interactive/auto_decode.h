#pragma once
// The schemes of the interactive tool that do not come from the setup
// server: the defaults of a sensor without a stored scheme, and the
// schemes that Auto Decode builds from the layout of the three Orvane
// message formats (0 binary self-timed, 1 ASCII self-timed, 2 binary
// random).  Types 3 to 5 are other makers' formats.
#include <string>
#include <string_view>
#include <vector>

#include "setup/setup_records.h"

namespace qv {

// The first two entries of the tool's sensor list.
inline constexpr char kGenericValuesEntry[] = "Generic Values";
inline constexpr char kBatteryOnlyEntry[] = "Battery Only";

enum class TSensorEntry { Generic, Battery, Named };

// The topic of a message type: "GOESRANDOM" for 2 and 5, else "GOESTIMED".
std::string TopicOfMessageType(int messageType);

// The sensor record of a sensor without one: no names, no equation, two
// decimals, not a text sensor.
TSensorSetup DefaultToolSensor();

// The scheme of a sensor without a stored scheme, for `station`, a message
// type and the 300/1200 Baud option.  Type 2 takes its block ID from the
// message (its first character, its second with the option).
TSensorDecodeSetup DefaultToolScheme(const std::string& station, int messageType, bool baud300,
                                     bool batteryOnly, std::string_view message);

// The schemes an Auto Decode runs, in order: for a named sensor the loaded
// scheme; for "Battery Only" one scheme reading the battery character or
// group; for "Generic Values" one scheme over all the binary values, or one
// per ":" group of an ASCII message.  None for types 3 to 5.  `loaded` is
// the scheme LoadSensorParameters gave.
std::vector<TSensorDecodeSetup> AutoDecodeSchemes(TSensorEntry entry, int messageType, bool baud300,
                                                  const TSensorDecodeSetup& loaded,
                                                  std::string_view message);

}  // namespace qv
