#include "core/startup_items.h"

#include <string_view>
#include <vector>

#include "base/format.h"
#include "items/database.h"
#include "setup/setup_server.h"

namespace qv {
namespace {

// The fields of a comma-separated list as "%P" reads them.
std::vector<std::string> ListFields(std::string_view list) {
  std::vector<std::string> fields;
  const int end = static_cast<int>(list.size());
  int position = 1;
  while (position <= end) {
    const int before = position;
    std::string field;
    ScanTextAt(list, position, "%P", {&field});
    if (position <= before) break;  // nothing consumed: the list is done
    fields.push_back(std::move(field));
  }
  return fields;
}

}  // namespace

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
