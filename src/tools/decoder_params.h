#pragma once
// The decoder parameter dialog ("Edit QV Decode Setup Parameters") without
// its window: the working copies of the decoder and general setup records,
// the texts and switches of the controls, the receiver channel list, the
// validation on OK and the write-back to the setup server.  The window (and
// `qvctl params`) only forwards what the operator typed into `Controls()`
// and shows what the object says; every question and message goes through
// IDialogs, every folder through IDirectories.
#include <cstdint>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/dialogs.h"
#include "setup/setup_records.h"
#include "setup/setup_server.h"

namespace qv {

inline constexpr char kDecoderParmsCaption[] = "Edit QV Decode Setup Parameters";
inline constexpr char kDuplicateChannelText[] =
    "Duplicate channel number. Click update to change settings";
inline constexpr char kInvalidAutoPathText[] = "Invalid Auto Decode Path";
inline constexpr char kInvalidIntervalText[] = "Invalid Auto Interval value";
inline constexpr char kInvalidGMTOffsetText[] = "Error 512: Invalid GMT Offset value";
inline constexpr char kUpdateFailedText[] =
    "Error 501: Unable to update QV Decode setup parameters";
inline constexpr char kCreateFolderQuestion[] = " does not exist.  Do you wish to create it?";
inline constexpr char kCreateFolderFailed[] = "Error 102: Unable to create ";
inline constexpr char kBrowseFolderTitle[] = "Browse for Folder";
inline constexpr char kDefaultAutoFile[] = "*.RAW";
inline constexpr char kQualityFileShown[] = "QLyymmdd.LOG";
inline constexpr char kQualityInfo2Text[] =
    "Data will be stored in ASCII files for Logger, XML storage.";
// The channel list's line format: the channel padded to 14, the format to 25.
inline constexpr char kChannelLineFormat[] = "%14p %25p";

// The message formats offered for a channel, in the order of the list.
inline constexpr const char* kMessageFormats[] = {"GOESTimed", "GOESRandom", "ARGOS", "INTLTimed",
                                                  "INTLRandom"};
inline constexpr int kMessageFormatCount = 5;

// Folders as the dialog needs them.
class IDirectories {
 public:
  virtual ~IDirectories() = default;
  virtual bool Exists(const std::string& dir) = 0;
  // Creates the folder and any missing parents; false when it cannot.
  virtual bool Create(const std::string& dir) = 0;
};

// The real file system (standard library).
class TFileSystemDirectories : public IDirectories {
 public:
  bool Exists(const std::string& dir) override;
  bool Create(const std::string& dir) override;
};

// The seconds that GMT is ahead of this computer's local time now,
// daylight time included (the platform reads the C library's zone data).
using TZoneBiasSource = std::int32_t (*)();

// The whole hours GMT is ahead of local time for a bias in seconds, rounded
// to the nearest hour (half hours away from zero).
std::int32_t GMTOffsetHours(std::int32_t biasSeconds);

// One receiver channel of the list and its message format.
struct TChannelEntry {
  std::string Channel;
  std::string Format;
  friend bool operator==(const TChannelEntry&, const TChannelEntry&) = default;
};

// The line the list shows for a channel.  The list keeps the entries
// themselves: a line read back would cut a channel longer than 14
// characters or a format longer than 25.
std::string ChannelLine(const std::string& channel, const std::string& format);
inline std::string ChannelLine(const TChannelEntry& e) {
  return ChannelLine(e.Channel, e.Format);
}

// The position of a format in kMessageFormats (ignoring case), -1 when it
// is not one of them.
int MessageFormatIndex(const std::string& format);

// What the controls hold and whether they are enabled.
struct TDecoderParmsControls {
  std::string AutoPath;                     // "Auto Decode Path:"
  std::string AutoFile = kDefaultAutoFile;  // "Auto Decode File:"
  std::string BaseTime = "00:00:00";        // "Decode BaseTime:" (HH:MM:SS)
  std::string AutoInterval = "00:00:00";    // "Decode Interval:" (HH:MM:SS)
  bool GMTToLocal = false;                  // "Decode to Local Time:"
  bool CustomGMT = false;                   // "Custom GMT Offset:"
  bool CustomGMTEnabled = true;
  std::string GMTOffset;  // "GMT/UTC (Hours):"
  bool GMTOffsetEnabled = true;
  bool GMTOffsetRed = false;
  std::string TablePath;  // "Table Path:"
  std::string RunParams;  // "Run Parameters:"
  std::string Clients;    // "Clients:"
  bool StoreQuality = true;
  std::string QualityPath;
  std::string QualityFile = kQualityFileShown;
  bool SaveItems = false;
  std::string QualityInfo;  // lblQualityInfo
  bool OkEnabled = false;

  // "Channel Settings"
  std::vector<TChannelEntry> Channels;  // the list's lines, in order
  int Selected = -1;                    // the first selected line, -1 for none
  std::string ChannelEdit;              // the channel typed
  std::string Topic;                    // the message format chosen ("" for none)
  bool ChannelEditRed = false;
};

struct TDecoderParmsSeams {
  ISetupServer& Setup;
  IDialogs& Dialogs;
  IDirectories& Directories;
  const IClock& Clock;
  TZoneBiasSource ZoneBias = nullptr;  // none: the offset of a zone at GMT
};

class TDecoderParms {
 public:
  explicit TDecoderParms(const TDecoderParmsSeams& seams);

  // Takes the working copies and fills the controls; asks the setup server
  // for the channels when it is connected.  OK is enabled with full rights.
  void Show(const TDecoderSetup& decoder, const TGeneralSetup& general, bool serverConnected,
            bool fullRights);

  TDecoderParmsControls& Controls() { return c_; }
  const TDecoderParmsControls& Controls() const { return c_; }

  // The switches as clicked: each one sets the other and the offset edit.
  void SetGMTToLocal(bool on);
  void SetCustomGMT(bool on);

  // Channel editing.  SelectChannel puts the line's channel and format into
  // the edits.  CheckChannelEdit pads the channel to three digits with "0"
  // and, when adding, refuses (with the duplicate warning) a channel that is
  // listed already.
  void SelectChannel(int index);
  bool CheckChannelEdit(bool adding);
  bool AddChannel();
  bool UpdateChannel();
  bool DeleteChannel();
  // True once the operator changed the channel list.
  bool ChannelsEdited() const { return channelsEdited_; }
  // The channels that the setup server reported at Show.
  const std::vector<std::string>& LoadedChannels() const { return loadedChannels_; }
  // True when the setup server answered the channel query at Show.
  bool ChannelsLoaded() const { return channelsLoaded_; }

  // The folder browsers: the chosen folder (with a final "/") replaces the
  // edit's text.  The run button appends the chosen program as a further
  // comma-separated field.
  void BrowseFolder(std::string& edit);
  void BrowseRunProgram(const std::string& programDir);

  // Reads the controls into the working records, asking before any folder
  // is created; false keeps the dialog open (a refused value has been
  // shown in an error box).
  bool ValidateAndCollect();
  // Writes the channels, the decoder record and the general record to the
  // setup server; false (after the Error 501 box) when any write failed.
  bool WriteBack();
  // The channel part of WriteBack alone; false when a write failed.
  bool WriteChannels();
  // OK: ValidateAndCollect, then WriteBack; only when both succeeded do the
  // process-wide records take the working copies.
  bool Ok(TDecoderSetup& decoder, TGeneralSetup& general);

  const TDecoderSetup& WorkingDecoder() const { return decoder_; }
  const TGeneralSetup& WorkingGeneral() const { return general_; }

 private:
  // Asks before creating a missing folder: true when it exists now, false
  // when the operator said No; raises the Error 102 text when it could not
  // be created.
  bool EnsureFolder(const std::string& dir);
  void ShowError(const std::string& text);
  // The entry of the channel and format edits.
  TChannelEntry Entry() const;

  TDecoderParmsSeams seams_;
  TDecoderParmsControls c_;
  TDecoderSetup decoder_;
  TGeneralSetup general_;
  std::vector<std::string> loadedChannels_;
  bool channelsLoaded_ = false;
  bool channelsEdited_ = false;
};

}  // namespace qv
