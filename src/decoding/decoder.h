#pragma once
// The generic sensor decoder.  For one station, TDecoder walks the
// station's sensors in name order and runs each sensor's decoding schemes
// (and the schemes they link to) over the message data: the scheme says
// where the values lie, how they are encoded, how many there are and what
// time each carries.  Every raw value passes through the sensor's equation
// and is handed to a notification operation.  The base class only counts;
// derived decoders override the notifications to store or show the values.
//
// The decoder asks the setup server for the station's enable parameter and
// for the station, sensor and scheme records; a failed or empty answer
// means "not there" and skips what it stands for.  It lets the user
// interface run between sensors, schemes and values.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/format.h"
#include "decoding/calculator.h"
#include "decoding/decode_status.h"
#include "setup/setup_load.h"
#include "setup/setup_records.h"

namespace qv {

class IEventPump;
class ISetupServer;
class TTables;

// The time of a scheme's first value: the message time less the offset,
// rounded to the nearest multiple of |roundoff| (ties upward, the remainder
// taking the sign of the time) and never later than the message.
TStamp FirstValueTime(TStamp messageTime, std::int32_t offsetTime, std::int32_t roundoffTime);

class TDecoder {
 public:
  // A chain of linked schemes runs at most this many schemes for one
  // sensor, so that a link cycle cannot hang the decoder.
  static constexpr int kMaxSchemesPerSensor = 256;

  // `setup` answers the parameter and record requests and the equations'
  // parameter functions; `general` holds the replacement switches (the
  // process-wide copy, read at every value); `events` runs the pending
  // events of the user interface; `tables` is the rating-table cache (the
  // process-wide one when null).  None is owned; all must outlive the
  // decoder.
  TDecoder(ISetupServer& setup, const TGeneralSetup& general, IEventPump& events,
           TTables* tables = nullptr);
  // Calls EndStation.  A derived decoder whose EndStation does work calls
  // it from its own destructor, while it is still whole.
  virtual ~TDecoder();
  TDecoder(const TDecoder&) = delete;
  TDecoder& operator=(const TDecoder&) = delete;

  // The virtual operations, in their fixed order.

  // Decodes one message for one station.
  virtual void DecodeStation(const std::string& topic, const std::string& station,
                             TStamp messageTime, std::uint16_t length, std::string_view data);
  // Runs the current scheme.
  virtual void RunScheme();
  // Extracts and notifies one value at the current position.
  virtual void DecodeValue();
  virtual void ValueDecoded(TStamp valueTime, const std::string& station, const std::string& sensor,
                            double value, int rightDigits, TDecodeStatus status);
  // `position` is the 1-based index of the value's first character.
  virtual void DecodeProblem(TStamp valueTime, const std::string& station,
                             const std::string& sensor, std::uint16_t position,
                             TDecodeStatus status);
  virtual void TextDecoded(TStamp valueTime, const std::string& station, const std::string& sensor,
                           const std::string& text);
  // As TextDecoded and ValueDecoded, for a sensor of another station.
  virtual void OtherTextDecoded(TStamp valueTime, const std::string& station,
                                const std::string& sensor, const std::string& text);
  virtual void OtherValueDecoded(TStamp valueTime, const std::string& station,
                                 const std::string& sensor, double value, int rightDigits,
                                 TDecodeStatus status);
  // Loads the linked scheme; true when the chain ends.
  virtual bool NextScheme();
  // Whether the position and the value time move on after each value.
  virtual void StepFlags(bool& advancePosition, bool& advanceTime);
  virtual void EndStation();
  // A hook for derived decoders.
  virtual void OtherDone();
  // Lets the user interface run (between sensors, schemes and values).
  virtual void LetEventsRun();
  // The equations' variables: "ASCII" is 1 while the value being decoded
  // was read as ASCII, else 0.
  virtual bool ResolveVariable(const std::string& name, double& value);

  // The state of the station being decoded.
  const std::string& Topic() const { return topic_; }
  const std::string& Station() const { return station_; }
  const std::string& Sensor() const { return sensor_; }
  TStamp MessageTime() const { return messageTime_; }
  double CurrentValue() const { return currentValue_; }
  double PreviousValue() const { return previousValue_; }
  std::uint16_t DecodedCount() const { return decodedCount_; }
  std::uint16_t ProblemCount() const { return problemCount_; }
  std::uint16_t Position() const { return position_; }
  std::uint16_t BitOffset() const { return bitOffset_; }
  TStamp ValueTime() const { return valueTime_; }
  TDecodeStatus Status() const { return status_; }
  const TSensorDecodeSetup& Scheme() const { return *scheme_; }
  // What ended the last station early ("" when nothing did).
  const std::string& LastFailure() const { return lastFailure_; }

  // Forgets the station, sensor and scheme records and the decode plans
  // kept from the setup server, so that the next message asks for them
  // again.  The owner calls it when the setup may have changed: at a
  // parameter refresh and at the server's setup-change event.
  void DropSetupRecords();

  // Fetches the station's record into the held station record; a station
  // whose record cannot be fetched or converted gets its default record.
  // The driver calls it for every message before the message is handled.
  void FetchStationRecord(const std::string& station);
  const TStationSetup& StationRecord() const { return *stationRecord_; }

  // What the decoder keeps for one station name (spelt as given): its
  // decode plan, and what a derived decoder keeps for the station.
  class TStationState;
  // A station's state as the driver keeps it from message to message
  // (with the station's SatID), so that a message reaches it without a
  // look-up by name.  A handle stays safe to hold; it is taken only while
  // the decoder still keeps that state.
  using TStationHandle = std::shared_ptr<TStationState>;
  TStationHandle StationHandle(const std::string& station);
  // As FetchStationRecord for the handle's station.  A handle to a state
  // that the decoder no longer keeps (the states started afresh) is
  // replaced by the station's current one.
  void FetchStationRecord(TStationHandle& handle);

  // Room for the state of this many station names; beyond that the states
  // start afresh, so that names which are no setup's cannot make them grow
  // without end.
  static constexpr std::size_t kMaxStations = 65536;
  // How many stations have a plan (for tests).
  std::size_t PlanCount() const;

 protected:
  // What a derived decoder keeps for a station, beside the plan.
  struct TStationExtra {
    virtual ~TStationExtra() = default;
  };
  // The station's own slot for it (empty until the derived decoder fills
  // it); valid until the next call that names another station.
  std::unique_ptr<TStationExtra>& StationExtra(const std::string& station);

  ISetupServer& SetupServer() { return setup_; }
  const TGeneralSetup& General() const { return general_; }
  IEventPump& Events() { return events_; }
  TDcdCalculator& Calculator() { return *calculator_; }

  // The state, in its declaration order.
  std::string topic_;
  std::string station_;
  std::string sensor_;
  std::string data_;
  std::uint16_t length_ = 0;
  TStamp messageTime_ = 0;
  double currentValue_ = 0;
  double previousValue_ = 0;
  bool asciiFlag_ = false;
  std::uint16_t decodedCount_ = 0;
  std::uint16_t problemCount_ = 0;
  std::uint16_t position_ = 0;
  std::uint16_t bitOffset_ = 0;
  TStamp valueTime_ = 0;
  TDecodeStatus status_ = dsGoodData;
  std::unique_ptr<TDcdCalculator> calculator_;
  // The station, sensor and scheme records, shared with the record memos
  // or a station's plan (records never change; a new one replaces the
  // pointer).  A plan's records hold their named members only, without
  // the Elements of the whole layout.
  std::shared_ptr<const TStationSetup> stationRecord_ = std::make_shared<const TStationSetup>();
  std::shared_ptr<const TSensorSetup> sensorRecord_ = std::make_shared<const TSensorSetup>();
  std::shared_ptr<const TSensorDecodeSetup> scheme_ = std::make_shared<const TSensorDecodeSetup>();

 private:
  // Hands the calculator's unknown names to ResolveVariable.
  class TResolver : public IVariableResolver {
   public:
    explicit TResolver(TDecoder& decoder) : decoder_(decoder) {}
    bool ResolveVariable(const std::string& name, double& value) override {
      return decoder_.ResolveVariable(name, value);
    }

   private:
    TDecoder& decoder_;
  };

  // What the setup server answered for one station, kept for the
  // messages that follow while the server's setup version stays the same
  // (never for a server without a version) and until DropSetupRecords: a
  // message of a station met before then asks the server nothing.  Every
  // answer is taken in when it is first asked for, in the order the walk
  // asks, and only when the call itself did not fail.
  struct TSensorStep {
    std::string Name;
    bool SensorKnown = false;
    bool SensorOk = false;
    std::shared_ptr<const TSensorSetup> Sensor;
    bool SchemeKnown = false;
    bool SchemeOk = false;
    std::shared_ptr<const TSensorDecodeSetup> Scheme;
  };
  struct TStationPlan {
    std::uint64_t Version = 0;  // the server's setup version
    std::uint64_t Drops = 0;    // drops_ when made
    bool TopicKnown = false;    // the schemes below are the topic's
    std::string Topic;
    bool EnableKnown = false;
    bool Enabled = false;  // "Station:" + station + ",Enable" is "YES"
    bool StationKnown = false;
    bool StationOk = false;
    // The station record, or its default record when it is not there.
    std::shared_ptr<const TStationSetup> Station;
    bool StepsKnown = false;
    std::vector<TSensorStep> Steps;  // the sensors in decoding order
  };
  // The station's plan, made afresh when the setup moved (or when `topic`
  // is given and differs from the plan's); null when the server tells no
  // version.
  std::shared_ptr<TStationPlan> PlanFor(const std::string& station,
                                        const std::string* topic = nullptr);
  // Whether the plan still holds the server's answers.
  bool PlanCurrent(const TStationPlan& plan) const;
  // The station's sensors in decoding order.
  static std::vector<std::string> SensorOrder(const TStationSetup& station);
  // The walk's fetches: from the step of a current plan when it holds the
  // answer, else from the server (the answer then kept in the step).
  TRecordResult StationRecordFor(TStationPlan* plan, const std::string& station,
                                 std::shared_ptr<const TStationSetup>& record);
  bool SensorRecordFor(TSensorStep* step);
  bool SchemeFor(TSensorStep* step);

  void WalkSensors(TStationPlan* plan);
  void NotifyRawList(double raw, const std::string& text);

  ISetupServer& setup_;
  const TGeneralSetup& general_;
  IEventPump& events_;
  TResolver resolver_;
  std::string lastFailure_;
  std::string rawListEntry_;  // reused buffers of the raw-list walk
  std::shared_ptr<const TSensorSetup> rawListRecord_;
  TRecordMemos memos_;
  // The state of the station, made when missing.
  TStationState& StateOf(const std::string& station);

  std::unordered_map<std::string, std::shared_ptr<TStationState>> states_;
  // The state found last (one of states_).
  TStationState* lastState_ = nullptr;
  std::uint64_t epoch_ = 1;  // counts up when the states start afresh
  std::uint64_t drops_ = 0;  // DropSetupRecords calls so far

 public:
  class TStationState {
   public:
    const std::string& Name() const { return name_; }

   private:
    friend class TDecoder;
    std::string name_;
    std::uint64_t epoch_ = 0;             // the decoder's epoch when made
    std::shared_ptr<TStationPlan> plan_;  // none until a message needs it
    std::unique_ptr<TStationExtra> extra_;
  };
};

}  // namespace qv
