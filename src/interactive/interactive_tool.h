#pragma once
// The interactive decoding tool's state and rules, without its window: the
// station lists, the raw file and its search, the message type and the
// 300/1200 Baud option, the sensor list, the parameter fields, the decode
// commands and the saving of a scheme.  The window shows this state and
// calls the operations from its handlers; messages go through IDialogs.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/dialogs.h"
#include "base/event_pump.h"
#include "base/status_sink.h"
#include "interactive/auto_decode.h"
#include "interactive/decoded_rows.h"
#include "interactive/manual_decoder.h"
#include "interactive/parameter_form.h"
#include "interactive/raw_grid.h"
#include "interactive/raw_search.h"
#include "setup/setup_records.h"
#include "setup/setup_server.h"

namespace qv {

class TTables;

inline constexpr char kToolCaption[] = "Interactive EUMETSAT Decoding";
inline constexpr char kNoMessageText[] =
    "No raw message selected to decode. Click Find Raw Message button";
inline constexpr char kParameterErrorText[] = "Error 510: Error(s) in decoding parameters";
inline constexpr char kNoSensorRecordText[] =
    "Error 509: Unable to retrieve sensor parameters, using default values";
inline constexpr char kNoSchemeText[] = "Decoding parameters not defined, using default values";
inline constexpr char kBadSchemeText[] =
    "Error 508: Unable to retrieve decoding parameters, using default values";
inline constexpr char kSchemeDisabledText[] =
    "Sensor decoding parameters are not enabled. \r\nSensor will not be decoded.";
inline constexpr char kNoAutoDecodeText[] = "Cannot auto-decode non-Orvane raw messages";
inline constexpr char kNoGenericText[] =
    "Cannot select Generic Values or Battery Only \r\nwhen decoding non-Orvane satellite messages.";
inline constexpr char kSelectStationText[] = "Please select/highlight a Station/Sat ID";
inline constexpr char kFindCaption[] = "Find Raw Message";
inline constexpr char kFindNextCaption[] = "Find Next Message";
inline constexpr char kSelectRawFileTitle[] = "Select Raw File";
inline constexpr char kRawFileFilter[] =
    "Raw Files (*.Raw, *.txt, *.)|*.Raw;*.txt;*.|All Files (*.*)|*.*";

// The message types, in the order of the tool's list.
inline constexpr const char* kMessageTypeNames[] = {
    "Orvane Binary SelfTimed", "Orvane ASCII SelfTimed", "Orvane Binary Random",
    "Other Binary SelfTimed",  "Other ASCII SelfTimed",  "Other Binary Random"};
inline constexpr int kMessageTypeCount = 6;
inline constexpr int kNoMessageType = 6;

// The user's rights, as the tool needs them.
class IToolRights {
 public:
  virtual ~IToolRights() = default;
  // Enables "Save Parameters" after a decode.
  virtual bool HasDecoderFullRights() const = 0;
  // Needed to write a scheme to the setup server.
  virtual bool HasSetupWriteRights() const = 0;
};

struct TToolSeams {
  ISetupServer& Setup;
  const TGeneralSetup& General;
  IDialogs& Dialogs;
  IStatusSink& Status;
  IEventPump& Events;
  IToolRights& Rights;
  TTables* Tables = nullptr;  // the rating tables (the process-wide ones when null)
};

// What the window enables and shows.
struct TToolControls {
  bool AutoDecode = false;
  bool ManualDecode = false;
  bool SaveParameters = false;
  bool BitFields = false;   // Bit Size, Bit Pos, Bit Next
  bool SkipFields = false;  // Skip LF, Skip Comma, Skip Blank
  std::string FindCaption = kFindCaption;
};

enum class TSaveResult { Saved, NoRights, NothingDecoded, BadParameters, Failed };

class TInteractiveDecoding {
 public:
  explicit TInteractiveDecoding(const TToolSeams& seams);
  TInteractiveDecoding(const TInteractiveDecoding&) = delete;
  TInteractiveDecoding& operator=(const TInteractiveDecoding&) = delete;

  // The window opens (`paused`: automatic decoding is paused).
  void Show(bool paused);
  const std::string& PauseText() const { return pauseText_; }

  // The station list: names from the general setup's station list, or the
  // stations' SatIDs; both sorted.
  const std::vector<std::string>& ListStations();
  const std::vector<std::string>& ListSatIDs();
  // A click on a station name, or on a SatID.  False when nothing is
  // selected afterwards (no SatID for the station, no station for the
  // SatID).
  bool SelectStation(const std::string& name);
  bool SelectSatID(const std::string& satId);
  bool StationSelected() const { return stationSelected_; }
  const std::string& Station() const { return station_; }
  const std::string& SatID() const { return satId_; }

  // The raw file field as the operator types it: the search starts again
  // from the beginning of the file.
  void SetRawFile(const std::string& path);
  const std::string& RawFile() const { return rawFile_; }
  // Entering and leaving the field: the blanks and line ends around the
  // name go (a name that changes so starts its search afresh).  The name
  // the field shows now.
  const std::string& TrimRawFile();
  // The Browse button: the file dialog starts in `rawFileDirectory` (the
  // receiver's); a chosen file becomes the raw file.  False when none was
  // chosen.
  bool BrowseRawFile(const std::string& rawFileDirectory);

  // The station list's width in a "Select" group `groupWidth` pixels wide:
  // a tenth of the group, rounded, stays free beside it.
  static int StationListWidth(int groupWidth);

  // The message type (0 to 5) and the 300/1200 Baud option.
  void SetMessageType(int messageType);
  void SetBaud300(bool on);
  int MessageType() const { return messageType_; }
  bool Baud300() const { return decoder_->Baud300; }

  // The sensor list and its selection (-1: none).
  const std::vector<std::string>& Sensors() const { return sensors_; }
  int SelectedSensor() const { return selectedSensor_; }
  // The operator picks an entry: its parameters are loaded and shown.
  void SelectSensor(int index);
  // As SelectSensor, by the entry's text; false when there is none.
  bool SelectSensor(const std::string& name);

  // Finds the next message of the station; true when one was found.
  // While it reads, `SearchProgress` (when set) is called about every
  // 64 KiB with the bytes read and the file's size; returning false stops
  // the search, which the next FindRaw continues.  A FindRaw while one
  // runs does nothing.
  bool FindRaw();
  std::function<bool(std::uint64_t done, std::uint64_t size)> SearchProgress;
  bool Searching() const { return searching_; }
  // A search or a decode runs (the window's events run meanwhile): the
  // commands that would change the station, the message, the type, the
  // sensor or the scheme under it do nothing until it ends.
  bool Busy() const { return searching_ || decoder_->Decoding(); }
  const std::string& RawMessage() const { return rawMessage_; }
  TStamp MessageTime() const { return messageTime_; }
  std::uint64_t MessageOffset() const { return messageOffset_; }
  std::uint64_t ResumeOffset() const { return search_.ResumeOffset; }
  // Where the next search starts.
  void SetResumeOffset(std::uint64_t offset) { search_.ResumeOffset = offset; }
  const TRawGrid& Grid() const { return grid_; }

  // The decode commands.  Each shows its message through the dialogs when
  // it cannot run; true when a decode ran.
  bool AutoDecode();
  bool ManualDecode();
  TSaveResult SaveParameters();

  bool LoadSensorParameters();
  void ShowParameters();
  bool ReadParameters();

  TParameterForm& Form() { return form_; }
  const TParameterForm& Form() const { return form_; }
  const TToolControls& Controls() const { return controls_; }
  const TDecodedRows& Rows() const { return rows_; }
  TManualDecoder& Decoder() { return *decoder_; }
  const TManualDecoder& Decoder() const { return *decoder_; }

  // The window closes: the Decoded Data view goes with it.
  void Close();

 private:
  TSensorEntry EntryKind(int index) const;
  // Step 1 of LoadSensorParameters: the decoder's sensor, the battery flag
  // and the decode buttons, by the selected entry.
  void ApplySensorEntry();
  // A selection made by the tool itself: the entry's parameters are loaded
  // when it names another sensor than the one loaded.
  void SelectEntryInCode(int index);
  void MessageTypeChanged();
  void RemoveGenericEntries();
  void RebuildSensorList();
  void OpenDecodedView(const std::string& caption);
  void Decode(const TSensorDecodeSetup& scheme);
  void AfterDecode();
  void Message(TDialogKind kind, const std::string& text);
  std::uint16_t MessageLength() const;

  TToolSeams seams_;
  std::unique_ptr<TManualDecoder> decoder_;
  TDecodedRows rows_;
  TParameterForm form_;
  TToolControls controls_;
  TRawGrid grid_;
  TRawSearch search_;
  std::string pauseText_;
  std::vector<std::string> stationCache_;
  std::vector<std::string> satIdCache_;
  bool stationsFilled_ = false;
  bool satIdsFilled_ = false;
  bool stationSelected_ = false;
  std::string station_;
  std::string satId_;
  std::string previousSatId_;
  std::string rawFile_;
  std::string rawMessage_;
  TStamp messageTime_ = 0;
  std::uint64_t messageOffset_ = 0;
  int messageType_ = 0;
  int appliedType_ = kNoMessageType;
  std::vector<std::string> sensors_;
  int selectedSensor_ = -1;
  std::string loadedEntry_;  // the entry whose parameters were loaded last
  bool decodedSinceChange_ = false;
  bool searching_ = false;
};

}  // namespace qv
