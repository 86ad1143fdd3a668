#include "decoding/eumetsat_decoder.h"

#include <cmath>

#include "base/format.h"
#include "base/stamp.h"
#include "base/text_utils.h"
#include "core/status_sink.h"
#include "decoding/value_readers.h"
#include "items/database.h"

namespace qv {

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
    timeText_ = StampText(time);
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
  const std::string name = item + ".$LASTUPDATE";
  std::string text;
  database_.GetValue(name, text);  // creates the item when it is missing
  TStamp last = 0;
  if (!text.empty()) {
    TStamp scanned = 0;
    if (ScanText(text, "%j", {&scanned})) last = scanned;
  }
  if (time < last) return false;
  Publish(name, TimeText(time));
  return true;
}

void TROREdivizr::TextDecoded(TStamp valueTime, const std::string& station,
                              const std::string& sensor, const std::string& text) {
  TDecoder::TextDecoded(valueTime, station, sensor, text);
  if (recordPending_ && valueTime == pendingTime_ &&
      SameTextIgnoringCase(station, pendingStation_)) {
    AppendFormat(stationList_, "%P,%p", {sensor, text});
    AppendFormat(globalList_, "%P.%p,%p", {station, sensor, text});
  } else {
    EndStation();
    pendingStation_ = station;
    pendingTime_ = valueTime;
    recordPending_ = true;
    // "%j,%p,%p" and "%j,%p.%p,%p", with the time's text made once.
    const std::string& t = TimeText(valueTime);
    stationList_ = FormatText("%p,%p,%p", {t, sensor, text});
    globalList_ = FormatText("%p,%p.%p,%p", {t, station, sensor, text});
  }
  ShowDecodedData(valueTime, station, sensor, text);
  if (General().DecodeAll) return;
  const std::string item = FormatText("%p.%p", {station, sensor});
  if (!LastUpdatePasses(valueTime, item)) return;
  if (realTimeList_.empty()) {
    realTimeList_ = FormatText("%p,%p.%p,%p", {TimeText(valueTime), station, sensor, text});
  } else {
    AppendFormat(realTimeList_, "%P.%p,%p", {station, sensor, text});
  }
  Publish(item, text);
}

void TROREdivizr::ValueDecoded(TStamp valueTime, const std::string& station,
                               const std::string& sensor, double value, int rightDigits,
                               TDecodeStatus status) {
  // Counted once, by TextDecoded.
  const TGeneralSetup& g = General();
  std::string text;
  if (status == dsGoodData) {
    text = FormatText("%1.*x", {rightDigits, value});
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
  const std::string station = std::move(pendingStation_);
  const std::string stationList = std::move(stationList_);
  const std::string globalList = std::move(globalList_);
  const std::string realTimeList = std::move(realTimeList_);
  const TStamp time = pendingTime_;
  recordPending_ = false;
  pendingTime_ = 0;
  pendingStation_.clear();
  stationList_.clear();
  globalList_.clear();
  realTimeList_.clear();

  if (General().DecodeAll) return;
  const std::string t = TimeText(time);
  Publish(station + ".$TIMETAG", stationList);
  Publish("$TIMETAG", globalList);
  Publish("$" + messageType_, globalList);
  Publish(station + ".$" + messageType_, stationList);
  if (!realTimeList.empty()) Publish("$REALTIME", realTimeList);
  Publish("$LAST" + messageType_, t);
  Publish(station + ".$LAST" + messageType_, t);
  if (!realTimeList.empty()) Publish(station + ".$LASTUPDATE", t);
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
