#pragma once
// The EUMETSAT decoder: the decoder the running program uses for every
// received message.  It turns the generic decoder's notifications into
// real-time items: one item per station and sensor holding the latest
// value, and per station and message a set of "$" items that carry the
// whole decoded record as one comma-separated text.  Values older than a
// sensor's last update never overwrite it.  Results and problems go to the
// status sink; equations can read any numeric item by name.
//
// A record is every value and text notified with the same station
// (ignoring case) and the same time, without another station or time in
// between.  It stays pending until a different station or time arrives,
// EndStation is called, or the decoder is destroyed.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "decoding/decoder.h"
#include "items/database_impl.h"

namespace qv {

class IStatusSink;
class TQVDataBase;

class TROREdivizr : public TDecoder {
 public:
  // `database` receives the items; `status` the status lines.  Neither is
  // owned; both must outlive the decoder.
  TROREdivizr(TQVDataBase& database, ISetupServer& setup, const TGeneralSetup& general,
              IStatusSink& status, IEventPump& events, TTables* tables = nullptr);
  // Writes the pending record.
  ~TROREdivizr() override;

  // Set by the driver before each message.  The message type names the "$"
  // items of the type ("GOESTIMED"); the problem data is quoted once, in
  // the first decode warning of the message.
  void SetMessageType(const std::string& type) { messageType_ = type; }
  void SetProblemData(const std::string& data) { problemData_ = data; }
  const std::string& MessageType() const { return messageType_; }
  const std::string& ProblemData() const { return problemData_; }
  // The database the items go to (a message's writes are one batch).
  TQVDataBase& Database() { return database_; }

  // The pending record.
  bool RecordPending() const { return recordPending_; }
  TStamp PendingTime() const { return pendingTime_; }
  const std::string& PendingStation() const { return pendingStation_; }
  const std::string& StationList() const { return stationList_; }
  const std::string& GlobalList() const { return globalList_; }
  const std::string& RealTimeList() const { return realTimeList_; }
  // The last value notified for a sensor of another station.
  const std::string& OtherText() const { return otherText_; }
  const std::string& OtherGlobalText() const { return otherGlobalText_; }

  void ValueDecoded(TStamp valueTime, const std::string& station, const std::string& sensor,
                    double value, int rightDigits, TDecodeStatus status) override;
  void DecodeProblem(TStamp valueTime, const std::string& station, const std::string& sensor,
                     std::uint16_t position, TDecodeStatus status) override;
  void TextDecoded(TStamp valueTime, const std::string& station, const std::string& sensor,
                   const std::string& text) override;
  void OtherTextDecoded(TStamp valueTime, const std::string& station, const std::string& sensor,
                        const std::string& text) override;
  void OtherValueDecoded(TStamp valueTime, const std::string& station, const std::string& sensor,
                         double value, int rightDigits, TDecodeStatus status) override;
  // A status item of the message that stays outside the record (the
  // receiver channel, the modulation class): station + "." + name takes
  // `text` and its last-update item `valueTime`, unless that is older than
  // the last update; neither the record's lists nor "$REALTIME" change.
  // Nothing is written while Decode All is on.
  void StatusItemDecoded(TStamp valueTime, const std::string& station, const std::string& name,
                         const std::string& text);
  // Told before a message of `station` is handled: the items the
  // decoder wrote for the station last time are brought into the cache
  // together, ahead of the message's writes (a hint; nothing changes).
  void ExpectStation(const std::string& station);
  // Writes the pending record's "$" items (unless Decode All is on) and
  // starts afresh.
  void EndStation() override;
  void OtherDone() override;
  // Delivers the notifications of the message's item changes so far
  // before events run that may read or write items (and reads the clock
  // afresh for the changes after them).
  void LetEventsRun() override;
  // "ASCII", then any item whose value is a decimal number.
  bool ResolveVariable(const std::string& name, double& value) override;

 private:
  // The items of one value: station + "." + sensor and its last-update
  // item station + "." + sensor + ".$LASTUPDATE".
  struct TSensorItems {
    std::string Sensor;  // as notified
    TItemRef Value;
    TItemRef LastUpdate;
  };
  // The items the decoder writes for one station (as notified, letter
  // case and all), kept so that a value or a record finds its items
  // without a look-up by name; the database checks each item at every use.
  struct TStationItems : TStationExtra {
    std::vector<TSensorItems> Sensors;
    std::size_t Last = 0;      // the entry found last, tried first
    std::string MessageType;   // the type of the record's items below
    bool RecordValid = false;  // the record's items are named
    TItemRef TimeTag;          // station + ".$TIMETAG"
    TItemRef Type;             // station + ".$" + type
    TItemRef LastType;         // station + ".$LAST" + type
    TItemRef LastUpdate;       // station + ".$LASTUPDATE"
  };
  // Room for the items of this many sensors and status items of one
  // station (and of as many stations as the decoder keeps states for);
  // beyond that the names start afresh, so that names which are no setup's
  // cannot make them grow without end.
  static constexpr std::size_t kMaxItemSensors = 1024;
  TStationItems& StationItems(const std::string& station);
  TSensorItems& SensorItems(const std::string& station, const std::string& sensor);

  // True when `time` is not older than the last update of the sensor's
  // item (`lastUpdate`, its ".$LASTUPDATE" item), which then takes `time`.
  bool LastUpdatePasses(TStamp time, TItemRef& lastUpdate);
  // The stamp of a last-update text (0 when empty or unreadable).
  TStamp LastUpdateStamp(std::string_view text);
  void ShowDecodedData(TStamp time, const std::string& station, const std::string& sensor,
                       const std::string& text);
  std::string ReplacementText() const;
  // The "%j" text of a stamp.  The texts of the last stamps are kept, as
  // a record's values, last-update items and "$" items share one time and
  // a message's values a few; the text stays valid until the next call.
  const std::string& TimeText(TStamp time);

  TQVDataBase& database_;
  IStatusSink& status_;
  std::string messageType_;
  std::string problemData_;
  TStamp pendingTime_ = 0;
  std::string stationList_;
  std::string globalList_;
  std::string realTimeList_;
  std::string otherText_;
  std::string otherGlobalText_;
  std::string pendingStation_;
  // A record is pending (its time may be any stamp, 0 included).
  bool recordPending_ = false;
  // The "%j" texts of the stamps met last (a message's values share a few
  // times), replaced in turn.
  struct TTimeText {
    bool Valid = false;
    TStamp Stamp = 0;
    std::string Text;
  };
  std::array<TTimeText, 16> timeTexts_;
  std::size_t nextTimeText_ = 0;    // the one to replace next
  std::size_t latestTimeText_ = 0;  // the one asked for last
  // The record's global items: "$TIMETAG", "$REALTIME", "$" + type and
  // "$LAST" + type (named for `globalType_`).
  TItemRef globalTimeTag_{"$TIMETAG"};
  TItemRef globalRealTime_{"$REALTIME"};
  bool globalTypeValid_ = false;
  std::string globalType_;
  TItemRef globalTypeItem_;
  TItemRef globalLastType_;
  // The time text of the record being written.
  std::string endTime_;
  // The last two last-update texts scanned, and what the scans gave.
  struct TScanned {
    std::string Text;
    bool Ok = false;
    TStamp Stamp = 0;
  };
  std::array<TScanned, 2> scanned_;
  std::size_t nextScanned_ = 0;
};

}  // namespace qv
