#include "decoding/eumetsat_decoder.h"

#include <cmath>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "base/stamp.h"
#include "base/status_sink.h"
#include "base/text_utils.h"
#include "decoding/value_readers.h"
#include "items/database.h"

namespace qv {

namespace {

// A record list's next value: a comma, the sensor and its text.
void AppendValue(std::string& list, const std::string& sensor, const std::string& text) {
  list.append(1, ',').append(sensor).append(1, ',').append(text);
}

// As AppendValue, with the station and a full stop before the sensor.
void AppendValue(std::string& list, const std::string& station, const std::string& sensor,
                 const std::string& text) {
  list.append(1, ',').append(station).append(1, '.').append(sensor).append(1, ',').append(text);
}

}  // namespace

TROREdivizr::TROREdivizr(TQVDataBase& database, ISetupServer& setup, const TGeneralSetup& general,
                         IStatusSink& status, IEventPump& events, TTables* tables)
    : TDecoder(setup, general, events, tables), database_(database), status_(status) {}

TROREdivizr::~TROREdivizr() {
  try {
    EndStation();
  } catch (...) {
    // Nothing more can be saved while the decoder goes away.
  }
}

TROREdivizr::TStationItems& TROREdivizr::StationItems(const std::string& station) {
  // The items live in the station's state beside its decode plan.
  std::unique_ptr<TStationExtra>& extra = StationExtra(station);
  if (extra == nullptr) extra = std::make_unique<TStationItems>();
  return static_cast<TStationItems&>(*extra);
}

void TROREdivizr::ExpectStation(const std::string& station) {
  if (General().DecodeAll) return;
  const TStationItems& s = StationItems(station);
  for (const TSensorItems& e : s.Sensors) {
    e.Value.Prefetch();
    e.LastUpdate.Prefetch();
  }
  s.TimeTag.Prefetch();
  s.Type.Prefetch();
  s.LastType.Prefetch();
  s.LastUpdate.Prefetch();
}

TROREdivizr::TSensorItems& TROREdivizr::SensorItems(const std::string& station,
                                                    const std::string& sensor) {
  TStationItems& s = StationItems(station);
  std::vector<TSensorItems>& sensors = s.Sensors;
  const std::size_t n = sensors.size();
  // A sensor's values come one after the other, and the sensors of a
  // message in the same order as the last message's: the entry found last
  // is tried first, then the one after it.
  for (std::size_t k = 0, i = s.Last; k < n; ++k, ++i) {
    if (i == n) i = 0;
    if (sensors[i].Sensor == sensor) {
      s.Last = i;
      return sensors[i];
    }
  }
  if (n >= kMaxItemSensors) sensors.clear();
  s.Last = sensors.size();
  TSensorItems& e = sensors.emplace_back();
  e.Sensor = sensor;
  std::string name;
  name.reserve(station.size() + 1 + sensor.size() + 12);
  name.append(station).append(1, '.').append(sensor);  // "%p.%p"
  e.Value.SetKey(name);
  e.LastUpdate.SetKey(name.append(".$LASTUPDATE"));
  return e;
}

const std::string& TROREdivizr::TimeText(TStamp time) {
  const TTimeText& latest = timeTexts_[latestTimeText_];
  if (latest.Valid && latest.Stamp == time) return latest.Text;
  for (std::size_t i = 0; i < timeTexts_.size(); ++i) {
    if (timeTexts_[i].Valid && timeTexts_[i].Stamp == time) {
      latestTimeText_ = i;
      return timeTexts_[i].Text;
    }
  }
  latestTimeText_ = nextTimeText_;
  nextTimeText_ = (nextTimeText_ + 1) % timeTexts_.size();
  TTimeText& e = timeTexts_[latestTimeText_];
  e.Text.clear();
  AppendFormat(e.Text, "%j", {time});  // StampText, in the buffer held
  e.Stamp = time;
  e.Valid = true;
  return e.Text;
}

std::string TROREdivizr::ReplacementText() const {
  return FormatText("%i", {General().BadValueReplacement});
}

void TROREdivizr::ShowDecodedData(TStamp time, const std::string& station,
                                  const std::string& sensor, const std::string& text) {
  if (status_.DetailLevel() < dlHigh) return;
  status_.AddStatusMessage(
      FormatText("Decoded data \"%p.%p\" for %p is %p", {station, sensor, TimeText(time), text}));
}

bool TROREdivizr::LastUpdatePasses(TStamp time, TItemRef& lastUpdate) {
  // The item is created when it is missing; its text is read and replaced
  // under one look-up.  No item (or no text) holds nothing back.
  struct TTest {
    TROREdivizr& Decoder;
    TStamp Time;
    bool Passes;
  } test{*this, time, time >= 0};
  // One pointer: held by the function without an allocation.
  const std::function<bool(std::string_view)> older = [t = &test](std::string_view text) {
    t->Passes = t->Time >= t->Decoder.LastUpdateStamp(text);
    return !t->Passes;
  };
  database_.PutValueUnless(lastUpdate, TimeText(time), older);
  return test.Passes;
}

TStamp TROREdivizr::LastUpdateStamp(std::string_view text) {
  if (text.empty()) return 0;
  // The sensors of a message mostly hold one of two last updates (this
  // message's first time or the one before): each text is scanned once.
  const TScanned* scanned = nullptr;
  for (const TScanned& e : scanned_) {
    if (e.Text == text) scanned = &e;
  }
  if (scanned == nullptr) {
    TScanned& e = scanned_[nextScanned_];
    nextScanned_ = (nextScanned_ + 1) % scanned_.size();
    e.Text.assign(text);
    e.Ok = ScanText(e.Text, "%j", {&e.Stamp});
    scanned = &e;
  }
  return scanned->Ok ? scanned->Stamp : 0;
}

void TROREdivizr::TextDecoded(TStamp valueTime, const std::string& station,
                              const std::string& sensor, const std::string& text) {
  TDecoder::TextDecoded(valueTime, station, sensor, text);
  // The lists begin with the time's text ("%j,%p,%p" and "%j,%p.%p,%p"),
  // and every further value of the record adds itself ("%P,%p" and
  // "%P.%p,%p" on the non-empty list); the time's text is made once.
  if (recordPending_ && valueTime == pendingTime_ &&
      SameTextIgnoringCase(station, pendingStation_)) {
    AppendValue(stationList_, sensor, text);
    AppendValue(globalList_, station, sensor, text);
  } else {
    EndStation();
    pendingStation_ = station;
    pendingTime_ = valueTime;
    recordPending_ = true;
    const std::string& t = TimeText(valueTime);
    stationList_.assign(t);
    AppendValue(stationList_, sensor, text);
    globalList_.assign(t);
    AppendValue(globalList_, station, sensor, text);
  }
  ShowDecodedData(valueTime, station, sensor, text);
  if (General().DecodeAll) return;
  TSensorItems& items = SensorItems(station, sensor);
  // The last update and the value under one hold of the database.
  const TItemWriteHold hold(database_);
  if (!LastUpdatePasses(valueTime, items.LastUpdate)) return;
  if (realTimeList_.empty()) realTimeList_.assign(TimeText(valueTime));
  AppendValue(realTimeList_, station, sensor, text);
  database_.PutValue(items.Value, text);
}

void TROREdivizr::StatusItemDecoded(TStamp valueTime, const std::string& station,
                                    const std::string& name, const std::string& text) {
  ShowDecodedData(valueTime, station, name, text);
  if (General().DecodeAll) return;
  TSensorItems& items = SensorItems(station, name);
  const TItemWriteHold hold(database_);
  if (LastUpdatePasses(valueTime, items.LastUpdate)) database_.PutValue(items.Value, text);
}

void TROREdivizr::ValueDecoded(TStamp valueTime, const std::string& station,
                               const std::string& sensor, double value, int rightDigits,
                               TDecodeStatus status) {
  // Counted once, by TextDecoded.
  const TGeneralSetup& g = General();
  std::string text;
  if (status == dsGoodData) {
    AppendFormat(text, "%1.*x", {rightDigits, value});
    if (g.ReplaceBadValues && std::trunc(value) == static_cast<double>(g.BadValueReplacement)) {
      text = ReplacementText();
    }
  } else if (g.ReplaceBadValues) {
    text = ReplacementText();
  }
  TextDecoded(valueTime, station, sensor, text);
}

void TROREdivizr::OtherValueDecoded(TStamp valueTime, const std::string& station,
                                    const std::string& sensor, double value, int rightDigits,
                                    TDecodeStatus status) {
  const std::string text =
      status == dsGoodData ? FormatText("%1.*x", {rightDigits, value}) : std::string();
  OtherTextDecoded(valueTime, station, sensor, text);
}

void TROREdivizr::OtherTextDecoded(TStamp valueTime, const std::string& station,
                                   const std::string& sensor, const std::string& text) {
  TDecoder::OtherTextDecoded(valueTime, station, sensor, text);
  otherText_ = FormatText("%j,%p,%p", {valueTime, sensor, text});
  otherGlobalText_ = FormatText("%j,%p.%p,%p", {valueTime, station, sensor, text});
  ShowDecodedData(valueTime, station, sensor, text);
  OtherDone();
}

void TROREdivizr::DecodeProblem(TStamp valueTime, const std::string& station,
                                const std::string& sensor, std::uint16_t position,
                                TDecodeStatus status) {
  TDecoder::DecodeProblem(valueTime, station, sensor, position, status);
  if (status_.DetailLevel() <= dlLow) return;
  if (!problemData_.empty()) {
    status_.AddStatusMessage(FormatText("WARNING: Decode problem (station %p) in data: \"%p\"",
                                        {station, problemData_}));
    problemData_.clear();
  }
  status_.AddStatusMessage(FormatText(
      "WARNING: %p decoding \"%p.%p\" for %j at pos %w",
      {DecodeStatusText(status), station, sensor, valueTime, static_cast<std::int32_t>(position)}));
}

void TROREdivizr::EndStation() {
  TDecoder::EndStation();
  if (!recordPending_) return;
  // The record is taken out first, so that a failing write cannot leave it
  // pending to be written again.
  std::string station = std::move(pendingStation_);
  std::string stationList = std::move(stationList_);
  std::string globalList = std::move(globalList_);
  std::string realTimeList = std::move(realTimeList_);
  pendingStation_.clear();
  stationList_.clear();
  globalList_.clear();
  realTimeList_.clear();
  const TStamp time = pendingTime_;
  recordPending_ = false;
  pendingTime_ = 0;

  if (!General().DecodeAll) {
    endTime_.assign(TimeText(time));
    const std::string& t = endTime_;
    // The record's items, named again only when the station or the message
    // type changes.
    TStationItems& n = StationItems(station);
    if (!n.RecordValid || n.MessageType != messageType_) {
      n.MessageType = messageType_;
      n.TimeTag.SetKey(station + ".$TIMETAG");
      n.Type.SetKey(station + ".$" + messageType_);
      n.LastType.SetKey(station + ".$LAST" + messageType_);
      n.LastUpdate.SetKey(station + ".$LASTUPDATE");
      n.RecordValid = true;
    }
    if (!globalTypeValid_ || globalType_ != messageType_) {
      globalType_ = messageType_;
      globalTypeItem_.SetKey("$" + messageType_);
      globalLastType_.SetKey("$LAST" + messageType_);
      globalTypeValid_ = true;
    }
    // The record's items under one hold of the database.
    const TItemWriteHold hold(database_);
    database_.PutValue(n.TimeTag, stationList);
    database_.PutValue(globalTimeTag_, globalList);
    database_.PutValue(globalTypeItem_, globalList);
    database_.PutValue(n.Type, stationList);
    if (!realTimeList.empty()) database_.PutValue(globalRealTime_, realTimeList);
    database_.PutValue(globalLastType_, t);
    database_.PutValue(n.LastType, t);
    if (!realTimeList.empty()) database_.PutValue(n.LastUpdate, t);
  }
  // The lists' buffers, emptied, hold the next record (unless a new one
  // began meanwhile).
  for (auto [held, taken] :
       {std::pair{&stationList_, &stationList}, std::pair{&globalList_, &globalList},
        std::pair{&realTimeList_, &realTimeList}}) {
    if (held->empty()) {
      taken->clear();
      *held = std::move(*taken);
    }
  }
}

void TROREdivizr::OtherDone() {}

void TROREdivizr::LetEventsRun() {
  const bool runs = Events().RunsEvents();
  if (runs) database_.FlushBatch();
  TDecoder::LetEventsRun();
  if (runs) database_.FlushBatch();
}

bool TROREdivizr::ResolveVariable(const std::string& name, double& value) {
  if (TDecoder::ResolveVariable(name, value)) return true;
  if (!database_.ItemExists(name)) return false;
  std::string text;
  if (!database_.GetValue(name, text)) return false;
  double number = 0;
  if (!ParseDecimal(text, number)) return false;
  value = number;
  return true;
}

}  // namespace qv
