#pragma once
// The decoder of the interactive tool: it runs the one scheme it holds
// (and the schemes that scheme links to) with the sensor record it holds,
// and shows every value as a row of the Decoded Data view instead of
// storing it.  It neither asks whether the station is enabled nor walks
// the station's sensors; the schemes' and the sensor's ENABLED flags are
// not looked at.
//
// A decode runs on a copy of the held scheme: linked schemes replace the
// copy, never the held scheme, so that what is saved afterwards is the
// scheme the operator edited.  A chain of links ends after
// kMaxSchemesPerSensor schemes, like the automatic decoder's.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "decoding/decoder.h"
#include "interactive/decoded_rows.h"

namespace qv {

// How a battery reading becomes volts.
inline constexpr double kBatteryScale = 0.234;
inline constexpr double kBatteryBase = 10.6;

class TManualDecoder : public TDecoder {
 public:
  TManualDecoder(ISetupServer& setup, const TGeneralSetup& general, IEventPump& events,
                 TTables* tables = nullptr);

  // The values being decoded are battery readings.
  bool BatteryOnly = false;
  // The 300/1200 Baud option when the parameters were last loaded.
  bool AppliedOption = false;
  // The message carries one extra leading character.
  bool Baud300 = false;
  // The tool's message type (0 to 5): how rows show their position.
  int MessageType = 0;

  // Where the rows go (none: values are only counted).  Not owned.
  void SetRows(TDecodedRows* rows) { rows_ = rows; }

  // The held scheme and sensor record, and the sensor the tool decodes.
  const TSensorDecodeSetup& HeldScheme() const { return *scheme_; }
  // For editing: the held scheme becomes the tool's own copy first, so an
  // edit never reaches a record that the setup's memo shares.
  TSensorDecodeSetup& HeldScheme();
  void SetScheme(const TSensorDecodeSetup& scheme);
  const TSensorSetup& SensorRecord() const { return *sensorRecord_; }
  void SetSensorRecord(const TSensorSetup& record) {
    sensorRecord_ = std::make_shared<const TSensorSetup>(record);
  }
  void SetSensor(const std::string& sensor) { sensor_ = sensor; }
  void SetTopic(const std::string& topic) { topic_ = topic; }
  void SetStation(const std::string& station) { station_ = station; }

  // True while a decode runs (events of the user interface run meanwhile;
  // a second decode is refused until the first ends).
  bool Decoding() const { return decoding_; }
  // Why the last decode ended early ("" when it did not).
  const std::string& StopNote() const { return stopNote_; }

  void DecodeStation(const std::string& topic, const std::string& station, TStamp messageTime,
                     std::uint16_t length, std::string_view data) override;
  void ValueDecoded(TStamp valueTime, const std::string& station, const std::string& sensor,
                    double value, int rightDigits, TDecodeStatus status) override;
  void TextDecoded(TStamp valueTime, const std::string& station, const std::string& sensor,
                   const std::string& text) override;

 private:
  void AppendRow(std::string value, TStamp valueTime);

  TDecodedRows* rows_ = nullptr;
  // The tool's own copy of the held scheme once it has been edited or set.
  std::shared_ptr<TSensorDecodeSetup> editable_;
  bool decoding_ = false;
  std::string stopNote_;
};

}  // namespace qv
