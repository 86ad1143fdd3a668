#include "decoding/eumetsat_decoder.h"

#include <cmath>
#include <utility>

#include "base/format.h"
#include "base/stamp.h"
#include "base/text_utils.h"
#include "core/status_sink.h"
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
    : TDecoder(setup, general, events, tables),
      database_(database),
      status_(status),
      timeText_(StampText(0)) {}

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
  if (time != timeTextStamp_) {
    timeText_.clear();
    AppendFormat(timeText_, "%j", {time});  // StampText, in the buffer held
    timeTextStamp_ = time;
  }
  return timeText_;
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
    // The sensors of a record mostly hold the same last update: its text
    // is scanned once.
    if (text != scannedText_) {
      scannedText_ = text;
      scannedOk_ = ScanText(text, "%j", {&scannedStamp_});
    }
    if (scannedOk_) last = scannedStamp_;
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
  std::string station;
  std::string stationList;
  std::string globalList;
  std::string realTimeList;
  station.swap(pendingStation_);
  stationList.swap(stationList_);
  globalList.swap(globalList_);
  realTimeList.swap(realTimeList_);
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
  // The buffers, emptied, hold the next record.
  for (auto [held, taken] :
       {std::pair{&pendingStation_, &station}, std::pair{&stationList_, &stationList},
        std::pair{&globalList_, &globalList}, std::pair{&realTimeList_, &realTimeList}}) {
    if (held->empty()) {
      taken->clear();
      held->swap(*taken);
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
