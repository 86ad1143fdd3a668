/*
 * Loads the decoder's four run-long records from the setup server once it reports ready, and
 * fetches station, sensor and scheme records on demand, either converting each answer afresh or
 * through a TRecordMemo keyed by the record's names. Every server call goes through Call, so a
 * thrown std::exception counts as no answer, and each answer is handed to the FromVariant of its
 * record kind. Within LoadSetup the general record is loaded before the decoder record, because an
 * empty AutoDecodePath takes the general RawPath.
 */
#include "setup/setup_load.h"

#include <cmath>
#include <exception>
#include <initializer_list>
#include <optional>
#include <utility>

namespace qv {
namespace {

// A server call whose failure, however reported, becomes "no answer".
template <class F>
auto Call(F&& f) -> decltype(f()) {
  // The return type is that of f(), a std::optional, so the nullopt below becomes an empty answer
  // of that type; exceptions not derived from std::exception pass through.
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
  // The question is asked before the timeout is checked, so the server gets at least one chance;
  // with 60000 ms and 200 ms pauses that is about 300 questions.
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
  // Resetting before the fetch leaves the defaults in place when the call fails or the answer is
  // null (rrNone), since FromVariant replaces the record only on rrOk. Only rrFailed is reported.
  record = std::move(defaults);
  std::optional<Variant> answer = Call(fetch);
  if (!answer) return false;
  switch (FromVariant(std::move(*answer), record)) {
    case rrOk:
      return true;
    case rrFailed:
      status.AddStatusMessage(error);
      return false;
    default:
      return false;
  }
}

// out is replaced only on rrOk; what a failure leaves in it is up to the caller.
template <class R, class Fetch>
TRecordResult FetchRecord(R& out, Fetch&& fetch) {
  std::optional<Variant> answer = Call(fetch);
  if (!answer) return rrCallFailed;
  return FromVariant(std::move(*answer), out);
}

template <class R, class Out, class Fetch>
TRecordResult FetchRecord(ISetupServer& server, Out& out, Fetch&& fetch, TRecordMemo<R>& memo,
                          const std::string& key) {
  // The version is read before the question, so a setup that changes during the call is stored
  // under the older version and asked for again next time.
  const std::uint64_t version = server.SetupVersion();
  // A kept result other than rrOk is also returned without asking, and leaves out as it was.
  if (const std::optional<TRecordResult> kept = memo.Kept(key, version, out)) return *kept;
  std::optional<Variant> answer = Call(fetch);
  if (!answer) return rrCallFailed;
  return memo.FromVariant(key, version, std::move(*answer), out);
}

// The memo key of a record: its names, each ended by a NUL.
std::string MemoKey(std::initializer_list<const std::string*> names) {
  // Ending each name with a NUL keeps ("ab","c") and ("a","bc") apart: "ab\0c\0" against
  // "a\0bc\0".
  std::string key;
  for (const std::string* name : names) key.append(*name).push_back('\0');
  return key;
}

bool IsReal(TVarType type) {
  return type == VT_R4 || type == VT_R8 || type == VT_DATE;
}

}  // namespace

bool LoadSetup(ISetupServer& server, IStatusSink& status, const IClock& clock, IEventPump& pump,
               const std::string& home, TProcessSetup& setup,
               const TDecodeIntervalHook& setDecodeInterval) {
  if (!ServerReady(server, clock, pump)) return false;
  // One stamp for the whole load, so every default record carries the same change time.
  const TRecordDefaults defaults = RecordDefaultsNow(home, clock);
  bool result = true;

  // &= rather than && so that every record is tried even after one has failed.
  result &= LoadRecord(
      setup.General, DefaultGeneralSetup(defaults), [&] { return server.GetGeneralSetup(); },
      status, "Error 7: Unable to retrieve General Setup parameters");

  result &= LoadRecord(
      setup.Mux, DefaultMuxSetup(defaults), [&] { return server.GetMuxSetup(0); }, status,
      "Error 400: Unable to retrieve QV Mux setup parameters");

  // Kept apart from result because the fix-ups and the hook below run only for a decoder record
  // that converted.
  const bool decoderLoaded = LoadRecord(
      setup.Decoder, DefaultDecoderSetup(defaults), [&] { return server.GetDecoderSetup(); },
      status, "Error 500: Unable to retrieve QV Decode setup parameters");
  if (decoderLoaded) {
    TDecoderSetup& d = setup.Decoder;
    if (d.AutoDecodePath.empty()) d.AutoDecodePath = setup.General.RawPath;
    if (d.DecodeInterval < 0) d.DecodeInterval = 0;
    // Seconds become milliseconds in 64 bits, so 3600 gives 3600000 and even a large interval
    // cannot overflow.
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
  // A failed station fetch still leaves a default record named after the station, while the
  // fetch's result is returned.
  if (result != rrOk) out = DefaultStationSetup(station, defaults);
  return result;
}

bool IdenticalVariants(const Variant& a, const Variant& b) {
  // Types are compared first, so an integer 1 and a real 1.0 never match.
  if (a.Type() != b.Type()) return false;
  // Arrays match element by element, each under these same rules.
  if (a.IsArray()) {
    const Variant::TArray& x = a.Items();
    const Variant::TArray& y = b.Items();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!IdenticalVariants(x[i], y[i])) return false;
    }
    return true;
  }
  if (!(a == b)) return false;
  // Equal values of non-real types are identical; reals also need the same sign, so 0.0 against
  // -0.0 passes == but fails here.
  if (!IsReal(a.Type())) return true;
  double da = 0;
  double db = 0;
  a.ToDouble(da);
  b.ToDouble(db);
  return std::signbit(da) == std::signbit(db);
}

TRecordResult FetchStationSetup(ISetupServer& server, const std::string& station,
                                const TRecordDefaults& defaults, TStationSetup& out,
                                TRecordMemos& memos) {
  const TRecordResult result = FetchRecord(
      server, out, [&] { return server.GetStationSetup(station); }, memos.Stations,
      MemoKey({&station}));
  if (result != rrOk) out = DefaultStationSetup(station, defaults);
  return result;
}

TRecordResult FetchSensorSetup(ISetupServer& server, const std::string& station,
                               const std::string& sensor, TSensorSetup& out, TRecordMemos& memos) {
  return FetchRecord(
      server, out, [&] { return server.GetSensorSetup(station, sensor); }, memos.Sensors,
      MemoKey({&station, &sensor}));
}

TRecordResult FetchSensorDecodeSetup(ISetupServer& server, const std::string& topic,
                                     const std::string& station, const std::string& sensor,
                                     TSensorDecodeSetup& out, TRecordMemos& memos) {
  return FetchRecord(
      server, out, [&] { return server.GetSensorDecodeSetup(topic, station, sensor); },
      memos.Schemes, MemoKey({&topic, &station, &sensor}));
}

TRecordResult FetchStationSetup(ISetupServer& server, const std::string& station,
                                const TRecordDefaults& defaults,
                                std::shared_ptr<const TStationSetup>& out, TRecordMemos& memos) {
  const TRecordResult result = FetchRecord(
      server, out, [&] { return server.GetStationSetup(station); }, memos.Stations,
      MemoKey({&station}));
  // The default record is made fresh for each failure and is not kept in the memo.
  if (result != rrOk)
    out = std::make_shared<const TStationSetup>(DefaultStationSetup(station, defaults));
  return result;
}

TRecordResult FetchSensorSetup(ISetupServer& server, const std::string& station,
                               const std::string& sensor, std::shared_ptr<const TSensorSetup>& out,
                               TRecordMemos& memos) {
  return FetchRecord(
      server, out, [&] { return server.GetSensorSetup(station, sensor); }, memos.Sensors,
      MemoKey({&station, &sensor}));
}

TRecordResult FetchSensorDecodeSetup(ISetupServer& server, const std::string& topic,
                                     const std::string& station, const std::string& sensor,
                                     std::shared_ptr<const TSensorDecodeSetup>& out,
                                     TRecordMemos& memos) {
  return FetchRecord(
      server, out, [&] { return server.GetSensorDecodeSetup(topic, station, sensor); },
      memos.Schemes, MemoKey({&topic, &station, &sensor}));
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
