#include "core/startup_items.h"

#include <string_view>
#include <vector>

#include "base/format.h"
#include "base/text_utils.h"
#include "items/database.h"
#include "setup/setup_server.h"

namespace qv {

void CreateStartupItems(TQVDataBase& database, ISetupServer& setup, const TGeneralSetup& general) {
  if (general.StationList.empty()) return;
  for (const char* name : kGlobalItems) database.AddItem(name);
  try {
    for (const std::string& station : ListFields(general.StationList)) {
      for (const char* name : kStationStatusItems) database.AddItem(station + "." + name);
      const std::optional<std::string> sensors =
          setup.GetParameter("Station:" + station + ",Sensors");
      if (!sensors) return;
      // A station the server does not know has no sensors.
      if (*sensors == kNoParameter) continue;
      for (const std::string& sensor : ListFields(*sensors)) {
        database.AddItem(station + "." + sensor);
      }
    }
  } catch (...) {
    // The stations after a failing one get no items; start-up goes on.
  }
}

}  // namespace qv
