#pragma once
// The items the decoder creates at start-up, so that clients find every
// station's status and sensor items before the first message arrives, and
// the item database file that keeps them over restarts.
#include <string>

#include "setup/setup_records.h"

namespace qv {

class ISetupServer;
class TQVDataBase;

// The item database's file in the home directory (its item file is this
// name + ".STR").
inline constexpr const char* kItemDatabaseFile = "DECODEDATA.DAT";

// The per-station status items, each created as station + "." + name.
inline constexpr const char* kStationStatusItems[] = {
    "$LASTUPDATE",    "$TIMETAG",      "$DECODETYPE",      "$REALTIME",
    "$CHANNEL",       "$FAILURE_CODE", "$SIGNAL_STRENGTH", "$FREQUENCY_ERROR",
    "$MODULATION",    "$DATA_QUALITY", "$GOES_SPACECRAFT", "$ORIGINAL_LENGTH",
    "$ACTUAL_LENGTH", "$PARITY",       "$SATID",           "$POLLSTATUS"};
// The global items.
inline constexpr const char* kGlobalItems[] = {"$TIMETAG",  "$DECODETYPE", "$QUALITY",
                                               "$REALTIME", "$STATUS",     "$ERROR"};

// With a station list in `general`: the global items, then for every
// station its status items and one item per sensor of its "Sensors"
// parameter.  A station whose sensors cannot be asked for ends the
// creation there.  Existing items keep their values.
void CreateStartupItems(TQVDataBase& database, ISetupServer& setup, const TGeneralSetup& general);

}  // namespace qv
