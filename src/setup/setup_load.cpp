#include "setup/setup_load.h"

#include <exception>
#include <optional>

namespace qv {
namespace {

// A server call whose failure, however reported, becomes "no answer".
template <class F>
auto Call(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool ServerReady(ISetupServer& server, const IClock& clock, IEventPump& pump) {
  // Measured on the monotonic counter, so a change of the wall clock can
  // neither cut the wait short nor stretch it.
  const std::int64_t start = clock.MonotonicMs();
  while (true) {
    const auto answer = Call([&] { return server.GetParameter("SetupLoad"); });
    if (answer && *answer == "OK") return true;
    if (clock.MonotonicMs() - start >= kSetupReadyTimeoutMs) return false;
    pump.Wait(kSetupReadyPollMs);
  }
}

// One step of the load: reset, fetch, convert, report.
template <class R, class Fetch>
bool LoadRecord(R& record, R defaults, Fetch&& fetch, IStatusSink& status, const char* error) {
  record = std::move(defaults);
  const std::optional<Variant> answer = Call(fetch);
  if (!answer) return false;
  switch (FromVariant(*answer, record)) {
    case rrOk:
      return true;
    case rrFailed:
      status.AddStatusMessage(error);
      return false;
    default:
      return false;
  }
}

template <class R, class Fetch>
TRecordResult FetchRecord(R& out, Fetch&& fetch) {
  const std::optional<Variant> answer = Call(fetch);
  if (!answer) return rrCallFailed;
  return FromVariant(*answer, out);
}

}  // namespace

bool LoadSetup(ISetupServer& server, IStatusSink& status, const IClock& clock, IEventPump& pump,
               const std::string& home, TProcessSetup& setup,
               const TDecodeIntervalHook& setDecodeInterval) {
  if (!ServerReady(server, clock, pump)) return false;
  const TRecordDefaults defaults = RecordDefaultsNow(home, clock);
  bool result = true;

  result &= LoadRecord(
      setup.General, DefaultGeneralSetup(defaults), [&] { return server.GetGeneralSetup(); },
      status, "Error 7: Unable to retrieve General Setup parameters");

  result &= LoadRecord(
      setup.Mux, DefaultMuxSetup(defaults), [&] { return server.GetMuxSetup(0); }, status,
      "Error 400: Unable to retrieve QV Mux setup parameters");

  const bool decoderLoaded = LoadRecord(
      setup.Decoder, DefaultDecoderSetup(defaults), [&] { return server.GetDecoderSetup(); },
      status, "Error 500: Unable to retrieve QV Decode setup parameters");
  if (decoderLoaded) {
    TDecoderSetup& d = setup.Decoder;
    if (d.AutoDecodePath.empty()) d.AutoDecodePath = setup.General.RawPath;
    if (d.DecodeInterval < 0) d.DecodeInterval = 0;
    if (setDecodeInterval) setDecodeInterval(std::int64_t{d.DecodeInterval} * 1000);
  }
  result &= decoderLoaded;

  result &= LoadRecord(
      setup.DataServer, DefaultDataServerSetup(defaults),
      [&] { return server.GetDataServerSetup(); }, status,
      "Error 601: Unable to retrieve Data Storage Setup parameters");
  return result;
}

TRecordResult FetchStationSetup(ISetupServer& server, const std::string& station,
                                const TRecordDefaults& defaults, TStationSetup& out) {
  const TRecordResult result = FetchRecord(out, [&] { return server.GetStationSetup(station); });
  if (result != rrOk) out = DefaultStationSetup(station, defaults);
  return result;
}

TRecordResult FetchSensorSetup(ISetupServer& server, const std::string& station,
                               const std::string& sensor, TSensorSetup& out) {
  return FetchRecord(out, [&] { return server.GetSensorSetup(station, sensor); });
}

TRecordResult FetchSensorDecodeSetup(ISetupServer& server, const std::string& topic,
                                     const std::string& station, const std::string& sensor,
                                     TSensorDecodeSetup& out) {
  return FetchRecord(out, [&] { return server.GetSensorDecodeSetup(topic, station, sensor); });
}

}  // namespace qv
