#pragma once
// Loading the decoder's process-wide setup records from the setup server,
// and fetching the station, sensor and scheme records while decoding.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/clock.h"
#include "base/event_pump.h"
#include "base/status_sink.h"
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

// True when two variants are the same in every bit that a conversion can
// see: equal, and reals of the same sign (0 and -0 compare equal but
// convert to different records).  Not-a-number never matches.
bool IdenticalVariants(const Variant& a, const Variant& b);

// The records converted from the server's answers, by key (the names of
// the record; a key only picks the slot), kept for the run: the owner drops
// them (Drop) when the setup may have changed behind the server's version,
// at a parameter refresh and at the server's setup-change event.  A record
// is taken from the memo without asking the server while the server's
// SetupVersion is not 0 and has not changed since the record was fetched;
// otherwise the server is asked, and an answer identical to the one
// converted before is copied instead of converted again (an answer is kept
// for that only from a server without a version).  At most kMaxEntries
// slots are kept, room for the records of a network of tens of thousands
// of sensors; beyond that the memo starts afresh, so that names that are
// no setup's cannot make it grow without end.
template <class R>
class TRecordMemo {
 public:
  static constexpr std::size_t kMaxEntries = 65536;

  explicit TRecordMemo(std::size_t maxEntries = kMaxEntries) : maxEntries_(maxEntries) {}

  // The result kept for `key` at `version` (never at version 0), with
  // `out` replaced when it is rrOk; nullopt when there is none.  The
  // record handed out is shared with the memo and never changes; dropping
  // the memo leaves it to its holders.
  std::optional<TRecordResult> Kept(const std::string& key, std::uint64_t version,
                                    std::shared_ptr<const R>& out) const {
    if (version == 0) return std::nullopt;
    const auto it = entries_.find(key);
    if (it == entries_.end() || it->second.Version != version) return std::nullopt;
    if (it->second.Result == rrOk) out = it->second.Record;
    return it->second.Result;
  }
  std::optional<TRecordResult> Kept(const std::string& key, std::uint64_t version, R& out) const {
    std::shared_ptr<const R> record;
    const std::optional<TRecordResult> result = Kept(key, version, record);
    if (record) out = *record;
    return result;
  }

  // As FromVariant(answer, out), kept for `key` at `version`.
  TRecordResult FromVariant(const std::string& key, std::uint64_t version, const Variant& answer,
                            std::shared_ptr<const R>& out) {
    auto it = entries_.find(key);
    if (it == entries_.end() || !it->second.Answer ||
        !IdenticalVariants(*it->second.Answer, answer)) {
      auto record = std::make_shared<R>();
      const TRecordResult result = qv::FromVariant(answer, *record);
      if (it == entries_.end()) {
        if (entries_.size() >= maxEntries_) entries_.clear();
        it = entries_.try_emplace(key).first;
      }
      if (version == 0) {
        it->second.Answer = answer;
      } else {
        it->second.Answer.reset();
      }
      it->second.Result = result;
      it->second.Record = std::move(record);
    }
    it->second.Version = version;
    if (it->second.Result == rrOk) out = it->second.Record;
    return it->second.Result;
  }
  // As above for an answer that is not needed afterwards: at a version
  // other than 0 (where the answer itself is not kept) its elements are
  // taken over instead of copied.
  TRecordResult FromVariant(const std::string& key, std::uint64_t version, Variant&& answer,
                            std::shared_ptr<const R>& out) {
    const auto kept = entries_.find(key);
    if (version == 0 || (kept != entries_.end() && kept->second.Answer)) {
      return FromVariant(key, version, static_cast<const Variant&>(answer), out);
    }
    auto record = std::make_shared<R>();
    const TRecordResult result = qv::FromVariant(std::move(answer), *record);
    auto it = kept;
    if (it == entries_.end()) {
      if (entries_.size() >= maxEntries_) entries_.clear();
      it = entries_.try_emplace(key).first;
    }
    it->second.Version = version;
    it->second.Result = result;
    it->second.Record = std::move(record);
    if (result == rrOk) out = it->second.Record;
    return result;
  }
  template <class A>
  TRecordResult FromVariant(const std::string& key, std::uint64_t version, A&& answer, R& out) {
    std::shared_ptr<const R> record;
    const TRecordResult result = FromVariant(key, version, std::forward<A>(answer), record);
    if (record) out = *record;
    return result;
  }

  std::size_t Size() const { return entries_.size(); }
  // Forgets every record kept.
  void Drop() { entries_.clear(); }

 private:
  struct TEntry {
    std::uint64_t Version = 0;
    std::optional<Variant> Answer;
    TRecordResult Result = rrNone;
    std::shared_ptr<const R> Record;  // the converted record, when Result is rrOk
  };
  std::size_t maxEntries_;
  std::unordered_map<std::string, TEntry> entries_;
};

// The memos of the decoder's three record kinds.
struct TRecordMemos {
  TRecordMemo<TStationSetup> Stations;
  TRecordMemo<TSensorSetup> Sensors;
  TRecordMemo<TSensorDecodeSetup> Schemes;
  void Drop() {
    Stations.Drop();
    Sensors.Drop();
    Schemes.Drop();
  }
};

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
// The same, converting through `memos`.
TRecordResult FetchStationSetup(ISetupServer& server, const std::string& station,
                                const TRecordDefaults& defaults, TStationSetup& out,
                                TRecordMemos& memos);
TRecordResult FetchSensorSetup(ISetupServer& server, const std::string& station,
                               const std::string& sensor, TSensorSetup& out, TRecordMemos& memos);
TRecordResult FetchSensorDecodeSetup(ISetupServer& server, const std::string& topic,
                                     const std::string& station, const std::string& sensor,
                                     TSensorDecodeSetup& out, TRecordMemos& memos);
// The same, handing out the record kept in `memos` instead of a copy.
TRecordResult FetchStationSetup(ISetupServer& server, const std::string& station,
                                const TRecordDefaults& defaults,
                                std::shared_ptr<const TStationSetup>& out, TRecordMemos& memos);
TRecordResult FetchSensorSetup(ISetupServer& server, const std::string& station,
                               const std::string& sensor, std::shared_ptr<const TSensorSetup>& out,
                               TRecordMemos& memos);
TRecordResult FetchSensorDecodeSetup(ISetupServer& server, const std::string& topic,
                                     const std::string& station, const std::string& sensor,
                                     std::shared_ptr<const TSensorDecodeSetup>& out,
                                     TRecordMemos& memos);

}  // namespace qv
