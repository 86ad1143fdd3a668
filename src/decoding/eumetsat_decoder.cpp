#include "decoding/eumetsat_decoder.h"

#include <cmath>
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

void TROREdivizr::Publish(const std::string& item, const std::string& value) {
  database_.PutValue(item, value);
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

bool TROREdivizr::LastUpdatePasses(TStamp time, const std::string& item) {
  // The name and the text are held in buffers kept from value to value.
  std::string& name = lastUpdateName_;
  name.assign(item).append(".$LASTUPDATE");
  std::string& text = lastUpdateText_;
  text.clear();
  database_.GetValue(name, text);  // creates the item when it is missing
  TStamp last = 0;
  if (!text.empty()) {
    // The sensors of a message mostly hold one of two last updates (this
    // message's first time or the one before): each text is scanned once.
    const TScanned* scanned = nullptr;
    for (const TScanned& e : scanned_) {
      if (e.Text == text) scanned = &e;
    }
    if (scanned == nullptr) {
      TScanned& e = scanned_[nextScanned_];
      nextScanned_ = (nextScanned_ + 1) % scanned_.size();
      e.Text = text;
      e.Ok = ScanText(text, "%j", {&e.Stamp});
      scanned = &e;
    }
    if (scanned->Ok) last = scanned->Stamp;
  }
  if (time < last) return false;
  Publish(name, TimeText(time));
  return true;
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
  std::string item;
  item.reserve(station.size() + 1 + sensor.size());
  item.append(station).append(1, '.').append(sensor);  // "%p.%p"
  if (!LastUpdatePasses(valueTime, item)) return;
  if (realTimeList_.empty()) realTimeList_.assign(TimeText(valueTime));
  AppendValue(realTimeList_, station, sensor, text);
  Publish(item, text);
}

void TROREdivizr::StatusItemDecoded(TStamp valueTime, const std::string& station,
                                    const std::string& name, const std::string& text) {
  ShowDecodedData(valueTime, station, name, text);
  if (General().DecodeAll) return;
  std::string item;
  item.reserve(station.size() + 1 + name.size());
  item.append(station).append(1, '.').append(name);
  if (LastUpdatePasses(valueTime, item)) Publish(item, text);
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
    const TRecordNames& n = RecordNames(station);
    Publish(n.StationTimeTag, stationList);
    Publish("$TIMETAG", globalList);
    Publish(n.Type, globalList);
    Publish(n.StationType, stationList);
    if (!realTimeList.empty()) Publish("$REALTIME", realTimeList);
    Publish(n.LastType, t);
    Publish(n.StationLastType, t);
    if (!realTimeList.empty()) Publish(n.StationLastUpdate, t);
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

const TROREdivizr::TRecordNames& TROREdivizr::RecordNames(const std::string& station) {
  TRecordNames& n = recordNames_;
  if (!n.Valid || n.Station != station || n.MessageType != messageType_) {
    n.Station = station;
    n.MessageType = messageType_;
    n.StationTimeTag = station + ".$TIMETAG";
    n.Type = "$" + messageType_;
    n.StationType = station + ".$" + messageType_;
    n.LastType = "$LAST" + messageType_;
    n.StationLastType = station + ".$LAST" + messageType_;
    n.StationLastUpdate = station + ".$LASTUPDATE";
    n.Valid = true;
  }
  return n;
}

void TROREdivizr::OtherDone() {}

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
