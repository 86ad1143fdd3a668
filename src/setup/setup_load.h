#pragma once
// Loading the decoder's process-wide setup records from the setup server,
// and fetching the station, sensor and scheme records while decoding.
#include <cstdint>
#include <functional>
#include <string>

#include "base/clock.h"
#include "base/event_pump.h"
#include "core/status_sink.h"
#include "setup/setup_records.h"
#include "setup/setup_server.h"

namespace qv {

// How long LoadSetup waits for the server to answer "SetupLoad" with "OK",
// and the pause between two questions (events keep running meanwhile).
inline constexpr std::int64_t kSetupReadyTimeoutMs = 60000;
inline constexpr int kSetupReadyPollMs = 200;

// The four records the decoder keeps for the whole run.
struct TProcessSetup {
  TGeneralSetup General;
  TMuxSetup Mux;
  TDecoderSetup Decoder;
  TDataServerSetup DataServer;
};

// Called with the decode interval in milliseconds after the decoder record
// was loaded (the owner of the decode interval timer takes it).
using TDecodeIntervalHook = std::function<void(std::int64_t intervalMs)>;

// Waits until the server is ready, then loads the general, receiver (0),
// decoder and data-storage records, each reset to its defaults first (so a
// record the server cannot supply is left at its defaults).  Every record
// is tried; the result is true only when all four were read.  A record that
// does not convert is reported ("Error 7", 400, 500, 601); a missing record
// or a failed call is not.  When the server never becomes ready, nothing is
// touched and the result is false.  An empty AutoDecodePath takes the
// general RawPath; a negative DecodeInterval is taken as 0.
bool LoadSetup(ISetupServer& server, IStatusSink& status, const IClock& clock, IEventPump& pump,
               const std::string& home, TProcessSetup& setup,
               const TDecodeIntervalHook& setDecodeInterval = {});

// Fetch-and-convert of the records used while decoding.  rrOk with `out`
// replaced; otherwise why not (rrNone, rrFailed, rrCallFailed).  A station
// that cannot be fetched gets its default record in `out` all the same.
TRecordResult FetchStationSetup(ISetupServer& server, const std::string& station,
                                const TRecordDefaults& defaults, TStationSetup& out);
TRecordResult FetchSensorSetup(ISetupServer& server, const std::string& station,
                               const std::string& sensor, TSensorSetup& out);
TRecordResult FetchSensorDecodeSetup(ISetupServer& server, const std::string& topic,
                                     const std::string& station, const std::string& sensor,
                                     TSensorDecodeSetup& out);

}  // namespace qv
