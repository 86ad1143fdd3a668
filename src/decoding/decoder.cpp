/*
 * Decodes one station message: DecodeStation checks that the station is enabled and fetches its
 * record, then WalkSensors visits its sensors in case-insensitive name order, running each
 * sensor's scheme and the schemes its LINK chains to. RunScheme places the read position and first
 * value time, and DecodeValue reads each field, applies replacement, base and equation, and passes
 * results to virtual hooks and raw-list sensors. Setup answers are kept per station in a plan
 * valid while setup version and drop count stay unchanged; otherwise record memos serve fetches.
 * Events run between steps, so records and plans are held by shared pointer while used.
 */
#include "decoding/decoder.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <vector>

#include "base/event_pump.h"
#include "base/text_utils.h"
#include "decoding/value_readers.h"
#include "setup/setup_load.h"
#include "setup/setup_server.h"

namespace qv {

namespace {

enum class TFormatKind { SixBit, USixBit, EightBit, UEightBit, Ascii, Unknown };

// Format names match ignoring case; any other text, an empty one included, is Unknown, which
// DecodeValue reports as dsUnknownFormat.
TFormatKind KindOf(std::string_view format) {
  if (SameTextIgnoringCase(format, "6BIT")) return TFormatKind::SixBit;
  if (SameTextIgnoringCase(format, "U6BIT")) return TFormatKind::USixBit;
  if (SameTextIgnoringCase(format, "8BIT")) return TFormatKind::EightBit;
  if (SameTextIgnoringCase(format, "U8BIT")) return TFormatKind::UEightBit;
  if (SameTextIgnoringCase(format, "ASCII")) return TFormatKind::Ascii;
  return TFormatKind::Unknown;
}

// Folds only the ASCII letters a to z, so the result does not depend on the locale; every other
// byte is kept as it is.
unsigned char UpperAscii(unsigned char c) {
  return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

// Orders names by their upper-cased ASCII bytes, so "abc" and "ABC" compare equal and a stable
// sort keeps their list order.
bool LessIgnoringCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return UpperAscii(static_cast<unsigned char>(x)) < UpperAscii(static_cast<unsigned char>(y));
  });
}

// The 1-based index of the first occurrence of `id` in `data` at index
// `from` or later (from 1 when `from` is below 1); 0 when there is none.
std::int64_t FindBlockId(std::string_view data, std::string_view id, std::int64_t from,
                         bool ignoreCase) {
  // Example: data "xxAB12" and id "AB" give 3 from 1 or from 0, and 0 from 4, since no match
  // starts at 4 or later.
  const std::size_t first = from > 1 ? static_cast<std::size_t>(from - 1) : 0;
  // An empty id, a start past the end, or too little data left for the id all give 0.
  if (id.empty() || first > data.size() || data.size() - first < id.size()) return 0;
  if (!ignoreCase) {
    const std::size_t at = data.find(id, first);
    return at == std::string_view::npos ? 0 : static_cast<std::int64_t>(at) + 1;
  }
  for (std::size_t i = first; i + id.size() <= data.size(); ++i) {
    std::size_t j = 0;
    while (j < id.size() && UpperAscii(static_cast<unsigned char>(data[i + j])) ==
                                UpperAscii(static_cast<unsigned char>(id[j]))) {
      ++j;
    }
    if (j == id.size()) return static_cast<std::int64_t>(i) + 1;
  }
  return 0;
}

// A record is there only when it was fetched and converted; otherwise the
// record held is left as it was.  `memos` spare converting an answer that
// came before, and asking a server that tells its setup version again
// before that version moves.  Sensor and scheme records are shared with
// the memos, not copied.
bool FetchSensor(ISetupServer& setup, const std::string& station, const std::string& sensor,
                 std::shared_ptr<const TSensorSetup>& record, TRecordMemos& memos) {
  // Only rrOk counts; any other result, a failed call included, gives false.
  return FetchSensorSetup(setup, station, sensor, record, memos) == rrOk;
}

bool FetchScheme(ISetupServer& setup, const std::string& topic, const std::string& station,
                 const std::string& sensor, std::shared_ptr<const TSensorDecodeSetup>& record,
                 TRecordMemos& memos) {
  return FetchSensorDecodeSetup(setup, topic, station, sensor, record, memos) == rrOk;
}

// A plan's record keeps its named members only: the walk reads nothing
// else, and without the elements of the whole layout the records of a
// large network take a tenth of the memory and lie close together.
template <class R>
void KeepNamedMembers(R& record) {
  // Swapping with an empty vector releases the elements' memory, which clear would keep as
  // capacity.
  std::vector<Variant>().swap(record.Elements);
}

// Signed 32-bit addition that wraps instead of overflowing.
TStamp WrapAdd(std::int64_t a, std::int64_t b) {
  // The sum is computed in 64 bits and narrowed to TStamp by conversion, so no signed overflow
  // occurs.
  return static_cast<TStamp>(a + b);
}

}  // namespace

// Subtracts the offset, then, for a nonzero unit m, rounds to a multiple of m by adding m/2 and
// cutting the remainder, stepping back by m when that lands after the message time. Example:
// message 1000, offset 0, unit 60 gives 1030, then 1020, which is after 1000, so 960; offset 50
// gives 980, then 960 with no step back.
TStamp FirstValueTime(TStamp messageTime, std::int32_t offsetTime, std::int32_t roundoffTime) {
  std::int64_t t = static_cast<std::int64_t>(messageTime) - offsetTime;
  if (roundoffTime != 0) {
    const std::int64_t m = std::llabs(roundoffTime);
    t += m / 2;
    t -= t % m;  // the remainder takes the sign of t
    // Stepping back by the unit's magnitude keeps a negative unit from
    // moving the time past the message.
    if (t > messageTime) t -= m;
  }
  return static_cast<TStamp>(t);
}

TDecoder::TDecoder(ISetupServer& setup, const TGeneralSetup& general, IEventPump& events,
                   TTables* tables)
    : setup_(setup), general_(general), events_(events), resolver_(*this) {
  asciiFlag_ = false;
  // The calculator resolves unknown names through resolver_, built on this decoder, and its
  // parameter functions through the same setup server; a null tables means the process-wide cache.
  calculator_ = std::make_unique<TDcdCalculator>(&resolver_, &setup_, tables);
}

TDecoder::~TDecoder() {
  // The qualified call runs this class's EndStation; during destruction a derived override could
  // not run anyway.
  TDecoder::EndStation();
}

void TDecoder::DropSetupRecords() {
  // Besides forgetting memos and every station's plan, the bumped drop count makes plans still
  // held by a running walk fail PlanCurrent, so that walk falls back to memo fetches.
  memos_.Drop();
  for (auto& [name, state] : states_) state->plan_.reset();
  ++drops_;
}

// Counts stations holding a plan now, not plans a walk still holds after they were replaced.
std::size_t TDecoder::PlanCount() const {
  std::size_t count = 0;
  for (const auto& [name, state] : states_) count += state->plan_ != nullptr ? 1 : 0;
  return count;
}

TDecoder::TStationState& TDecoder::StateOf(const std::string& station) {
  // The driver names every message's station several times: the state
  // found last is tried first.
  if (lastState_ != nullptr && lastState_->name_ == station) return *lastState_;
  auto it = states_.find(station);
  if (it == states_.end()) {
    // Past kMaxStations the whole map is dropped and the epoch moves on, so handles taken earlier
    // can tell their state is no longer in the map.
    if (states_.size() >= kMaxStations) {
      states_.clear();
      ++epoch_;
    }
    auto state = std::make_shared<TStationState>();
    state->name_ = station;
    state->epoch_ = epoch_;
    it = states_.try_emplace(station, std::move(state)).first;
  }
  // Also replaces a pointer that a clear just left to a dropped state.
  lastState_ = it->second.get();
  return *lastState_;
}

// The handle shares ownership of the state, so it stays usable after a clear; its epoch_ then
// differs from the decoder's.
TDecoder::TStationHandle TDecoder::StationHandle(const std::string& station) {
  StateOf(station);
  return states_.find(station)->second;
}

std::unique_ptr<TDecoder::TStationExtra>& TDecoder::StationExtra(const std::string& station) {
  return StateOf(station).extra_;
}

std::shared_ptr<TDecoder::TStationPlan> TDecoder::PlanFor(const std::string& station,
                                                          const std::string* topic) {
  // A version of 0 gets no plan, and callers then fetch through the memos.
  const std::uint64_t version = setup_.SetupVersion();
  if (version == 0) return nullptr;
  TStationState& state = StateOf(station);
  if (state.plan_ != nullptr) {
    TStationPlan& plan = *state.plan_;
    // A plan holds for the same setup version and drop count and a matching topic; a plan without
    // a topic takes the first one asked for. Example: a plan made by FetchStationRecord is adopted
    // by DecodeStation for topic A, but a later call for topic B makes a new plan.
    if (plan.Version == version && plan.Drops == drops_ &&
        (topic == nullptr || !plan.TopicKnown || plan.Topic == *topic)) {
      if (topic != nullptr && !plan.TopicKnown) {
        plan.Topic = *topic;
        plan.TopicKnown = true;
      }
      return state.plan_;
    }
  }
  // A plan that a walk still holds stays whole: a new one takes its place.
  auto plan = std::make_shared<TStationPlan>();
  plan->Version = version;
  plan->Drops = drops_;
  if (topic != nullptr) {
    plan->Topic = *topic;
    plan->TopicKnown = true;
  }
  state.plan_ = plan;
  return plan;
}

bool TDecoder::PlanCurrent(const TStationPlan& plan) const {
  return plan.Drops == drops_ && plan.Version == setup_.SetupVersion();
}

// Splits SensorList with the %P scan, stopping when a scan does not move forward; each scan adds a
// name, even an empty one. The names are then sorted ignoring case, equal ones keeping list order.
std::vector<std::string> TDecoder::SensorOrder(const TStationSetup& station) {
  std::vector<std::string> names;
  const std::string& list = station.SensorList;
  int pos = 1;
  while (pos <= static_cast<int>(list.size())) {
    const int before = pos;
    std::string name;
    ScanTextAt(list, pos, "%P", {&name});
    names.push_back(std::move(name));
    if (pos <= before) break;
  }
  std::stable_sort(names.begin(), names.end(), LessIgnoringCase);
  return names;
}

// A plan takes the server's answers as they come: the memos serve the
// fetches made without a plan.
TRecordResult TDecoder::StationRecordFor(TStationPlan* plan, const std::string& station,
                                         std::shared_ptr<const TStationSetup>& record) {
  // Without a plan the memos answer, and their result is returned as it is.
  if (plan == nullptr) return FetchStationSetup(setup_, station, TRecordDefaults{}, record, memos_);
  if (!plan->StationKnown) {
    // The default record when there is none.
    auto fetched = std::make_shared<TStationSetup>();
    const TRecordResult result = FetchStationSetup(setup_, station, TRecordDefaults{}, *fetched);
    KeepNamedMembers(*fetched);
    // A failed call is not recorded, so the plan asks again next time; the caller still gets the
    // fetched default record.
    if (result == rrCallFailed) {
      record = std::move(fetched);
      return result;
    }
    // Any other result is kept: later calls report rrNone for every non-ok answer without asking
    // again.
    plan->StationKnown = true;
    plan->StationOk = result == rrOk;
    plan->Station = std::move(fetched);
  }
  record = plan->Station;
  return plan->StationOk ? rrOk : rrNone;
}

bool TDecoder::SensorRecordFor(TSensorStep* step) {
  // Without a step the memos fill sensorRecord_ directly.
  if (step == nullptr) return FetchSensor(setup_, station_, sensor_, sensorRecord_, memos_);
  if (!step->SensorKnown) {
    auto fetched = std::make_shared<TSensorSetup>();
    const TRecordResult result = FetchSensorSetup(setup_, station_, sensor_, *fetched);
    // A failed call leaves the step unknown, so the next walk asks again, and leaves sensorRecord_
    // as it was.
    if (result == rrCallFailed) return false;
    KeepNamedMembers(*fetched);
    step->SensorKnown = true;
    step->SensorOk = result == rrOk;
    // A missing record is remembered as not ok; sensorRecord_ then keeps the previous sensor's
    // record, and the caller skips the sensor on false.
    if (step->SensorOk) step->Sensor = std::move(fetched);
  }
  if (step->SensorOk) sensorRecord_ = step->Sensor;
  return step->SensorOk;
}

bool TDecoder::SchemeFor(TSensorStep* step) {
  // Same pattern as SensorRecordFor, fetched for the current topic_, station_ and sensor_.
  if (step == nullptr) return FetchScheme(setup_, topic_, station_, sensor_, scheme_, memos_);
  if (!step->SchemeKnown) {
    auto fetched = std::make_shared<TSensorDecodeSetup>();
    const TRecordResult result =
        FetchSensorDecodeSetup(setup_, topic_, station_, sensor_, *fetched);
    if (result == rrCallFailed) return false;
    KeepNamedMembers(*fetched);
    step->SchemeKnown = true;
    step->SchemeOk = result == rrOk;
    if (step->SchemeOk) step->Scheme = std::move(fetched);
  }
  if (step->SchemeOk) scheme_ = step->Scheme;
  return step->SchemeOk;
}

void TDecoder::FetchStationRecord(const std::string& station) {
  const std::shared_ptr<TStationPlan> plan = PlanFor(station);
  std::shared_ptr<const TStationSetup> record;
  // The result is not checked: stationRecord_ takes whatever record the fetch left.
  StationRecordFor(plan.get(), station, record);
  stationRecord_ = std::move(record);
}

void TDecoder::FetchStationRecord(TStationHandle& handle) {
  // A matching epoch means the state is still in the map, so it becomes the last state without a
  // lookup; otherwise the handle is replaced by a fresh state of the same name.
  if (handle->epoch_ == epoch_) {
    lastState_ = handle.get();
  } else {
    handle = StationHandle(handle->name_);
  }
  FetchStationRecord(handle->name_);
}

void TDecoder::DecodeStation(const std::string& topic, const std::string& station,
                             TStamp messageTime, std::uint16_t length, std::string_view data) {
  // Held for the message, even when the plans are dropped meanwhile.
  const std::shared_ptr<TStationPlan> plan = PlanFor(station, &topic);
  bool enabled = false;
  // The enable answer is cached in the plan only when the server gave one; an unanswered query is
  // asked again for every message. Only "YES", in any case, enables.
  if (plan != nullptr && plan->EnableKnown) {
    enabled = plan->Enabled;
  } else {
    const std::optional<std::string> enable = setup_.GetParameter("Station:" + station + ",Enable");
    enabled = enable && SameTextIgnoringCase(*enable, "YES");
    if (plan != nullptr && enable) {
      plan->EnableKnown = true;
      plan->Enabled = enabled;
    }
  }
  if (!enabled) return;

  topic_ = topic;
  station_ = station;
  // The data is copied, so the caller's view need not outlive the call.
  data_.assign(data);
  length_ = length;
  messageTime_ = messageTime;
  valueTime_ = messageTime;
  lastFailure_.clear();

  std::shared_ptr<const TStationSetup> record;
  // A station without a usable record, or a failed call, ends the message before counters are
  // reset and without EndStation.
  if (StationRecordFor(plan.get(), station_, record) != rrOk) return;
  stationRecord_ = std::move(record);

  // These start afresh per message only; previousValue_ is not reset between sensors, so a base
  // can carry from one sensor's run to the next.
  decodedCount_ = 0;
  problemCount_ = 0;
  previousValue_ = 0;
  currentValue_ = 0;
  position_ = 0;
  bitOffset_ = 0;
  status_ = dsGoodData;

  // Any exception from the walk, such as an equation's arithmetic error, ends the walk; its text
  // is kept in lastFailure_ and EndStation still runs.
  try {
    WalkSensors(plan.get());
  } catch (const std::exception& e) {
    lastFailure_ = e.what();
    if (lastFailure_.empty()) lastFailure_ = "unexpected failure";
  } catch (...) {
    lastFailure_ = "unexpected failure";
  }
  EndStation();
}

void TDecoder::WalkSensors(TStationPlan* plan) {
  // The station record stays for the walk even when the record is fetched
  // again meanwhile.
  const std::shared_ptr<const TStationSetup> station = stationRecord_;
  std::vector<std::string> names;
  // Without a plan the names serve this walk only; a plan computes its steps once and reuses them.
  if (plan == nullptr) {
    names = SensorOrder(*station);
  } else if (!plan->StepsKnown) {
    for (std::string& name : SensorOrder(*station))
      plan->Steps.emplace_back().Name = std::move(name);
    plan->StepsKnown = true;
  }
  const std::size_t count = plan != nullptr ? plan->Steps.size() : names.size();
  // The plan's answers hold until the setup moves, which an event may do.
  bool planned = plan != nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    LetEventsRun();
    TSensorStep* step = nullptr;
    if (plan != nullptr) {
      // Once the plan stops being current it stays unused for the rest of the walk and records
      // come through the memos; step names are still read from the plan.
      if (planned) planned = PlanCurrent(*plan);
      if (planned) step = &plan->Steps[i];
      sensor_ = plan->Steps[i].Name;
    } else {
      sensor_ = std::move(names[i]);
    }
    if (!SensorRecordFor(step)) continue;
    if (!SchemeFor(step)) continue;
    // A disabled sensor or scheme, or a scheme with no values, produces nothing.
    if (!sensorRecord_->ENABLED || !scheme_->ENABLED || scheme_->AMOUNT == 0) continue;
    int schemes = 0;
    // Runs the scheme, then follows its LINK chain, each run's last value becoming the next base.
    // At most kMaxSchemesPerSensor runs happen, which stops a chain that links back on itself.
    do {
      RunScheme();
      previousValue_ = currentValue_;
      LetEventsRun();
    } while (!NextScheme() && ++schemes < kMaxSchemesPerSensor);
  }
}

void TDecoder::RunScheme() {
  // The scheme stays for the run even when it is fetched again meanwhile.
  const std::shared_ptr<const TSensorDecodeSetup> scheme = scheme_;
  const TSensorDecodeSetup& s = *scheme;
  // Without RELATIVE_POS each scheme starts from the data's start; with it, the scheme continues
  // where the previous one left the position.
  if (!s.RELATIVE_POS) {
    position_ = 0;
    bitOffset_ = 0;
  }
  if (!s.BLOCK_ID.empty()) {
    // The search starts BOUND1 past the position, one less when positive; the scheme yields
    // nothing when the id is missing, found exactly at the start, or found beyond BOUND2 - BOUND1
    // + 1 when BOUND2 is set. Example: position 0, BOUND1 0, id "AB" in "xxAB12": start 0, found
    // 3, d 3, position becomes 5.
    std::int64_t start = static_cast<std::int64_t>(position_) + s.BOUND1;
    if (start > 0) --start;
    const std::int64_t found = FindBlockId(data_, s.BLOCK_ID, start, s.IGNORE_CASE);
    if (found == 0) return;
    const std::int64_t d = found - start;
    if (d == 0) return;
    if (s.BOUND2 != 0 && d > static_cast<std::int64_t>(s.BOUND2) - s.BOUND1 + 1) return;
    position_ = Wrap16(found + static_cast<std::int64_t>(s.BLOCK_ID.size()));
    bitOffset_ = 0;
  }

  // Moves position_ forward until count copies of c have been passed or length_ is reached; a zero
  // or negative count moves nothing.
  auto skip = [this](std::int16_t count, unsigned char c) {
    std::int32_t passed = 0;
    while (passed < count && position_ < length_) {
      if (CharAt(data_, position_) == c) ++passed;
      ++position_;
    }
  };
  skip(s.SKIP_LF, '\n');
  skip(s.SKIP_BLANK, ' ');
  skip(s.SKIP_COMMA, ',');

  // A BYTE_POS or BIT_POS of 1 leaves the position unchanged.
  position_ = Wrap16(static_cast<std::int64_t>(position_) + s.BYTE_POS - 1);
  bitOffset_ = Wrap16(static_cast<std::int64_t>(bitOffset_) + s.BIT_POS - 1);

  bool advancePosition = true;
  bool advanceTime = true;
  // A derived decoder may override StepFlags; the base turns position stepping off only for free
  // ASCII fields, which are handed position_ itself.
  StepFlags(advancePosition, advanceTime);

  // With RELATIVE_TIME the time continues from the previous scheme's last value; otherwise it
  // restarts from the message time.
  if (!s.RELATIVE_TIME) valueTime_ = FirstValueTime(messageTime_, s.OFFSET_TIME, s.ROUNDOFF_TIME);

  const TFormatKind kind = KindOf(s.FORMAT);
  // Bits per character, used to fold bit offsets into whole characters.
  const std::uint16_t width = kind == TFormatKind::SixBit || kind == TFormatKind::USixBit ? 6 : 8;

  // NextScheme may replace the scheme only after this run; copy what the
  // loop needs so that a derived DecodeValue cannot change it under us.
  const std::int32_t next = s.NEXT;
  const std::int32_t bitNext = s.BIT_NEXT;
  const std::int32_t deltaTime = s.DELTA_TIME;
  for (std::int32_t i = 0; i < s.AMOUNT; ++i) {
    // Carries whole characters out of the bit offset. Example: width 6 and bit offset 14 move the
    // position by 2 and leave offset 2.
    position_ = Wrap16(position_ + bitOffset_ / width);
    bitOffset_ = bitOffset_ % width;
    DecodeValue();
    if (advancePosition) {
      position_ = Wrap16(static_cast<std::int64_t>(position_) + next);
      bitOffset_ = Wrap16(static_cast<std::int64_t>(bitOffset_) + bitNext);
    }
    // The time steps by DELTA_TIME, wrapping on overflow.
    if (advanceTime) valueTime_ = WrapAdd(valueTime_, deltaTime);
  }
}

void TDecoder::DecodeValue() {
  // The status stays dsUnknownFormat for an unknown format; asciiFlag_ is true through this
  // value's equations only when its format is ASCII.
  status_ = dsUnknownFormat;
  asciiFlag_ = false;
  // The field's start, reported as p0 + 1 on a problem.
  const std::uint16_t p0 = position_;
  const TFieldPlace place{data_,
                          length_,
                          position_,
                          bitOffset_,
                          static_cast<std::uint16_t>(scheme_->BYTE_SIZE),
                          static_cast<std::uint16_t>(scheme_->BIT_SIZE)};
  double raw = 0;
  std::string text;
  // The sensor record stays for the value even when the record is fetched
  // again meanwhile.
  const std::shared_ptr<const TSensorSetup> sensorRecord = sensorRecord_;
  const TSensorSetup& sensor = *sensorRecord;
  if (sensor.IS_TEXT) {
    status_ = ReadText(place, text);
  } else {
    TReadResult r{dsUnknownFormat, 0};
    switch (KindOf(scheme_->FORMAT)) {
      case TFormatKind::SixBit:
        r = ReadSixBit(place, true);
        break;
      case TFormatKind::USixBit:
        r = ReadSixBit(place, false);
        break;
      case TFormatKind::EightBit:
        r = ReadEightBit(place, true);
        break;
      case TFormatKind::UEightBit:
        r = ReadEightBit(place, false);
        break;
      case TFormatKind::Ascii:
        asciiFlag_ = true;
        // A fixed ASCII width reads BYTE_SIZE characters; a width of 0 reads a free field, which
        // is handed position_ to move.
        r = place.ByteSize > 0 ? ReadFixedAscii(place) : ReadFreeAscii(place, position_);
        break;
      case TFormatKind::Unknown:
        break;
    }
    status_ = r.Status;
    raw = r.Value;
  }

  // With ReplaceBadValues a failed read is not reported as a problem: the configured replacement
  // is used as both number and text (std::to_string gives six decimals, so -9999 becomes
  // "-9999.000000"), and the status keeps the failure code.
  const bool replace = status_ != dsGoodData && general_.ReplaceBadValues;
  if (replace) {
    raw = general_.BadValueReplacement;
    text = std::to_string(general_.BadValueReplacement);
  }
  if (status_ != dsGoodData && !replace) {
    DecodeProblem(valueTime_, station_, sensor_, Wrap16(p0 + 1), status_);
    return;
  }

  if (sensor.IS_TEXT) {
    TextDecoded(valueTime_, station_, sensor_, text);
  } else {
    // currentValue_ keeps the value without base. Example: raw 5 with previous 100 and ADD_BASE
    // sends 105 to the equation while 5 is kept as the next base.
    currentValue_ = raw;
    // A replacement value is passed on as it stands, without the base.
    if (scheme_->ADD_BASE && status_ == dsGoodData) raw += previousValue_;
    // The equation runs only on good data; a raise ends the whole walk.
    const double result = !sensor.EQUATION.empty() && status_ == dsGoodData
                              ? calculator_->Evaluate(sensor.EQUATION, raw)
                              : raw;
    // Reported under the record's own STATION and SENSOR rather than station_ and sensor_.
    ValueDecoded(valueTime_, sensor.STATION, sensor.SENSOR, result, sensor.RIGHT_DIGIT, status_);
  }

  // The raw list gets the value after the base was added, and replacements only when
  // ReplaceInRawList allows.
  if (status_ == dsGoodData || (replace && general_.ReplaceInRawList)) NotifyRawList(raw, text);
  LetEventsRun();
}

// Passes this value on to each RAWLIST entry, either "station.sensor" or a sensor of the message's
// station. Entries are fetched through the memos, never the plan.
void TDecoder::NotifyRawList(double raw, const std::string& text) {
  // The sensor record stays for the walk even when the record is fetched
  // again meanwhile.
  const std::shared_ptr<const TSensorSetup> sensorRecord = sensorRecord_;
  const std::string& list = sensorRecord->RAWLIST;
  const std::string& ownStation = sensorRecord->STATION;
  int pos = 1;
  while (pos <= static_cast<int>(list.size())) {
    const int before = pos;
    ScanTextAt(list, pos, "%P", {&rawListEntry_});
    // A scan that does not move forward ends the list.
    if (pos <= before) break;
    try {
      std::string entryStation;
      std::string entrySensor;
      if (rawListEntry_.find('.') != std::string::npos) {
        ScanText(rawListEntry_, "%s.%P", {&entryStation, &entrySensor});
      } else {
        entryStation = station_;
        entrySensor = rawListEntry_;
      }
      // An entry without a record is skipped; rawListRecord_ keeps the last record fetched.
      if (!FetchSensor(setup_, entryStation, entrySensor, rawListRecord_, memos_)) continue;
      const std::shared_ptr<const TSensorSetup> entry = rawListRecord_;
      const TSensorSetup& e = *entry;
      // The target is this station when its STATION equals the decoding sensor's STATION ignoring
      // case; otherwise the Other hooks get the value.
      const bool sameStation = SameTextIgnoringCase(e.STATION, ownStation);
      if (e.IS_TEXT) {
        if (sameStation) {
          TextDecoded(valueTime_, e.STATION, e.SENSOR, text);
        } else {
          OtherTextDecoded(valueTime_, e.STATION, e.SENSOR, text);
        }
      } else {
        // The entry's own equation runs only on good data, so a replacement passes unchanged; an
        // exception derived from std::exception skips only this entry.
        const double r = !e.EQUATION.empty() && status_ == dsGoodData
                             ? calculator_->Evaluate(e.EQUATION, raw)
                             : raw;
        if (sameStation) {
          ValueDecoded(valueTime_, e.STATION, e.SENSOR, r, e.RIGHT_DIGIT, status_);
        } else {
          OtherValueDecoded(valueTime_, e.STATION, e.SENSOR, r, e.RIGHT_DIGIT, status_);
        }
      }
    } catch (const std::exception&) {
      // An entry that fails is skipped; the next one is tried.
    }
  }
}

void TDecoder::ValueDecoded(TStamp, const std::string&, const std::string&, double, int,
                            TDecodeStatus) {
  // The base hooks only count; a derived decoder overrides them to deliver values, texts and
  // problems.
  ++decodedCount_;
}

void TDecoder::DecodeProblem(TStamp, const std::string&, const std::string&, std::uint16_t,
                             TDecodeStatus) {
  ++problemCount_;
}

void TDecoder::TextDecoded(TStamp, const std::string&, const std::string&, const std::string&) {
  ++decodedCount_;
}

void TDecoder::OtherTextDecoded(TStamp, const std::string&, const std::string&,
                                const std::string&) {
  ++decodedCount_;
}

void TDecoder::OtherValueDecoded(TStamp, const std::string&, const std::string&, double, int,
                                 TDecodeStatus) {
  ++decodedCount_;
}

bool TDecoder::NextScheme() {
  // Returns true when the chain ends: no LINK, a linked scheme that cannot be fetched, or one that
  // is disabled or has no values.
  if (scheme_->LINK.empty()) return true;
  std::string topic;
  std::string station;
  std::string sensor;
  // LINK reads as topic:station:sensor; the linked scheme replaces scheme_ for the next run, while
  // sensorRecord_ stays the walk's sensor.
  ScanText(scheme_->LINK, "%s:%s:%s", {&topic, &station, &sensor});
  if (!FetchScheme(setup_, topic, station, sensor, scheme_, memos_)) return true;
  return !(scheme_->ENABLED && scheme_->AMOUNT != 0);
}

void TDecoder::StepFlags(bool& advancePosition, bool& advanceTime) {
  // Only free ASCII fields (BYTE_SIZE 0) keep their position; time always steps.
  advancePosition = !(KindOf(scheme_->FORMAT) == TFormatKind::Ascii && scheme_->BYTE_SIZE == 0);
  advanceTime = true;
}

// Empty hook; runs after each walk and from the destructor.
void TDecoder::EndStation() {}

void TDecoder::LetEventsRun() {
  // Pending events may change the setup or drop records, which is why plans are rechecked and
  // records held while in use.
  events_.ProcessPendingEvents();
}

void TDecoder::OtherDone() {}

bool TDecoder::ResolveVariable(const std::string& name, double& value) {
  // Answers only the name ASCII, in any case: 1 while an ASCII-format value is decoded, else 0;
  // other names stay unresolved here.
  if (!SameTextIgnoringCase(name, "ASCII")) return false;
  value = asciiFlag_ ? 1 : 0;
  return true;
}

}  // namespace qv
