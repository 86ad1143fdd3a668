/*
 * Builds each list on first request and keeps it until Clear: StationNames splits the station
 * list, SatIDs asks the setup server for each station's SatID and Channels asks it once for all
 * channels. A list that comes out empty is built again on every later call.
 */
#include "tools/tool_caches.h"

#include <algorithm>
#include <string_view>

namespace qv {
namespace {

// The comma-separated fields of a list, empty ones left out.
std::vector<std::string> NonEmptyFields(std::string_view list) {
  // Example: "A,,B," gives A and B.
  std::vector<std::string> out;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view field = list.substr(0, comma);
    if (!field.empty()) out.emplace_back(field);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace

const std::vector<std::string>& TToolCaches::StationNames() {
  // Built when empty, so a list that came out empty is asked for again.
  if (!stationsBuilt_ || stations_.empty()) {
    stations_ = NonEmptyFields(stationList_);
    std::sort(stations_.begin(), stations_.end());
    stationsBuilt_ = true;
  }
  return stations_;
}

std::optional<std::string> TToolCaches::SatIDOf(const std::string& station) {
  std::optional<std::string> answer;
  // Any exception from the server counts as no SatID, as does the kNoParameter answer; answers are
  // not cached.
  try {
    answer = server_.GetParameter("Station:" + station + ",SatID");
  } catch (...) {
    return std::nullopt;
  }
  if (!answer || *answer == kNoParameter) return std::nullopt;
  return answer;
}

const std::vector<std::string>& TToolCaches::SatIDs() {
  if (!satIdsBuilt_ || satIds_.empty()) {
    satIds_.clear();
    // Building the SatIDs also builds the station list; stations that share a SatID leave it
    // twice.
    for (const std::string& station : StationNames()) {
      if (auto id = SatIDOf(station)) satIds_.push_back(std::move(*id));
    }
    std::sort(satIds_.begin(), satIds_.end());
    satIdsBuilt_ = true;
  }
  return satIds_;
}

const std::vector<std::string>& TToolCaches::Channels() {
  if (!channelsBuilt_ || channels_.empty()) {
    channels_.clear();
    std::optional<std::string> answer;
    try {
      answer = server_.GetParameter("Channel,*");
    } catch (...) {
      answer.reset();
    }
    if (answer && *answer != kNoParameter) {
      for (std::string& field : NonEmptyFields(*answer)) {
        // Example: 007 becomes 7; 000 becomes empty and is left out.
        field.erase(0, field.find_first_not_of('0'));
        if (!field.empty()) channels_.push_back(std::move(field));
      }
    }
    channelsBuilt_ = true;
  }
  return channels_;
}

void TToolCaches::Clear() {
  stations_.clear();
  satIds_.clear();
  channels_.clear();
  stationsBuilt_ = satIdsBuilt_ = channelsBuilt_ = false;
}

}  // namespace qv
