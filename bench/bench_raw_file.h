#pragma once
// The raw file of the whole-road benchmarks: `count` messages of the
// sample stations (samples/setup.json), one of each in turn, 20 seconds
// apart from 2026-11-02 00:00.
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/atomic_file.h"
#include "rawinput/raw_description.h"

namespace qv::bench {

inline constexpr const char* kSampleMessages[] = {
    "SatID=1A2B3C4D ChannelFreq=402101500 FreqOffset=-120 CarrierLevel=44.5 ModLevel=72 "
    "data=:WL 1.254 1.251 1.249 1.247 :VB 13.1\\032",
    "SatID=2B3C4D5E ChannelFreq=402185500 FreqOffset=85 CarrierLevel=41.25 ModLevel=55 "
    "data=B1@dF@dH@dI@dK@Bxj",
    "SatID=3C4D5E6F ChannelFreq=402209500 FreqOffset=-310 CarrierLevel=46 ModLevel=48 "
    "data=:HG 0.82\\032",
};

// The file's path, or "" when it cannot be written.
inline std::string MakeSampleRawFile(const std::filesystem::path& dir, int count) {
  std::string description;
  description.reserve(static_cast<std::size_t>(count) * 140);
  for (int i = 0; i < count; ++i) {
    const int seconds = i * 20;
    char time[64];
    std::snprintf(time, sizeof time, "FrameTime=2026-11-%02dT%02d:%02d:%02d ", 2 + seconds / 86400,
                  seconds / 3600 % 24, seconds / 60 % 60, seconds % 60);
    description += time;
    description += kSampleMessages[i % 3];
    description += '\n';
  }
  const std::string path = (dir / "BENCH.RAW").string();
  std::string bytes;
  std::string error;
  if (!BuildRawFile(description, path, bytes, error) || !WriteFileAtomically(path, bytes)) {
    return {};
  }
  return path;
}

}  // namespace qv::bench
