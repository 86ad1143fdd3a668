#pragma once
// The lists that the station summary and the performance report offer,
// asked of the setup once per window life and reused: the station names,
// their SatIDs and the receiver channels.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "setup/setup_server.h"

namespace qv {

class TToolCaches {
 public:
  // `stationList` is the general setup's comma-separated station names.
  TToolCaches(ISetupServer& server, std::string stationList)
      : server_(server), stationList_(std::move(stationList)) {}

  // The station names: every non-empty field of the station list, sorted.
  const std::vector<std::string>& StationNames();
  // The SatID of every station that has one (asked in station order),
  // sorted.
  const std::vector<std::string>& SatIDs();
  // The channels of the setup's "Channel,*" answer, each with its leading
  // zeros removed, in the answer's order.
  const std::vector<std::string>& Channels();
  // The SatID of one station; nothing when the setup has none or the call
  // failed.
  std::optional<std::string> SatIDOf(const std::string& station);
  // Forgets every list (the window was shown again).
  void Clear();

 private:
  ISetupServer& server_;
  std::string stationList_;
  std::vector<std::string> stations_;
  std::vector<std::string> satIds_;
  std::vector<std::string> channels_;
  bool stationsBuilt_ = false;
  bool satIdsBuilt_ = false;
  bool channelsBuilt_ = false;
};

}  // namespace qv
