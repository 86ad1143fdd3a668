#pragma once
// The raw files of the whole-road benchmarks: messages 20 seconds apart
// from 2026-11-02 00:00, the sample stations' (samples/setup.json) or any
// others.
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

// A raw file of `count` messages, 20 seconds apart from 2026-11-02 00:00;
// `message(i)` gives the description of message i after its frame time.
// The file's path, or "" when it cannot be written.
template <class Message>
std::string MakeRawFile(const std::filesystem::path& dir, int count, Message&& message) {
  std::string description;
  description.reserve(static_cast<std::size_t>(count) * 160);
  for (int i = 0; i < count; ++i) {
    const int seconds = i * 20;
    char time[64];
    std::snprintf(time, sizeof time, "FrameTime=2026-11-%02dT%02d:%02d:%02d ", 2 + seconds / 86400,
                  seconds / 3600 % 24, seconds / 60 % 60, seconds % 60);
    description += time;
    description += message(i);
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

// The sample stations' messages, one of each in turn.
inline std::string MakeSampleRawFile(const std::filesystem::path& dir, int count) {
  return MakeRawFile(dir, count, [](int i) { return kSampleMessages[i % 3]; });
}

}  // namespace qv::bench
