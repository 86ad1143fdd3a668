/*
 * Keeps the state behind the interactive decoding window and carries out its commands. Choosing a
 * station or SatID fills the sensor list: two generic entries first, then the station's sensors.
 * FindRaw searches the raw file for that station's next message, and the message type and Baud
 * option decide which buttons and entries apply. Each selection change loads a stored or default
 * scheme into the TManualDecoder and shows it in the form. Auto and manual decodes run that
 * decoder over the found message into rows_, SaveParameters writes the form's scheme back to the
 * setup server, and commands check Busy first because window events run during searches and
 * decodes.
 */
#include "interactive/interactive_tool.h"

#include <algorithm>
#include <exception>

#include "base/format.h"
#include "base/text_utils.h"
#include "setup/lookups.h"
#include "setup/setup_load.h"
#include "users/user_session.h"

namespace qv {

namespace {

// Compares with only the ASCII letters a to z folded to upper case, so "abc" and "ABC" compare
// equal and every other character keeps its byte order.
bool LessIgnoringCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    return up(x) < up(y);
  });
}

// The non-empty fields of a comma-separated list.
std::vector<std::string> ListFields(const std::string& list) {
  std::vector<std::string> names;
  // Positions are 1-based: the loop runs while pos is at most the length, and ScanTextAt moves pos
  // past what it read.
  int pos = 1;
  while (pos <= static_cast<int>(list.size())) {
    const int before = pos;
    std::string name;
    ScanTextAt(list, pos, "%P", {&name});
    // Empty results are skipped, so the vector holds only names.
    if (!name.empty()) names.push_back(std::move(name));
    // A scan that did not move pos would read the same field again forever, so the loop ends
    // there.
    if (pos <= before) break;
  }
  return names;
}

// A station look-up answer that names no station.
bool NoStation(const std::optional<std::string>& answer) {
  return !answer || answer->empty() || *answer == kNoParameter;
}

}  // namespace

TInteractiveDecoding::TInteractiveDecoding(const TToolSeams& seams)
    : seams_(seams),
      decoder_(std::make_unique<TManualDecoder>(seams.Setup, seams.General, seams.Events,
                                                seams.Tables)) {
  // The decoder keeps a pointer to rows_ and appends its decoded rows there, so Rows() shows what
  // each decode produced.
  decoder_->SetRows(&rows_);
}

void TInteractiveDecoding::Message(TDialogKind kind, const std::string& text) {
  seams_.Dialogs.MessageBox(kind, text, TDialogButtons::Ok, kToolCaption);
}

// Resets the per-window state each time the window opens; the station caches, the sensor list,
// station_ and the raw file name are left as they were.
void TInteractiveDecoding::Show(bool paused) {
  pauseText_ =
      paused ? "Auto Decoding has been paused...." : "Auto Decoding has NOT been paused....";
  controls_.FindCaption = kFindCaption;
  search_.ResumeOffset = 0;
  // Clearing previousSatId_ makes the next station choice rebuild the sensor list even when it
  // picks the SatID loaded before.
  previousSatId_.clear();
  satId_.clear();
  rawMessage_.clear();
  decoder_->BatteryOnly = false;
  decoder_->AppliedOption = false;
  decoder_->Baud300 = false;
  form_.FormatIndex = 0;
  messageType_ = 0;
  // kNoMessageType equals no valid type, so MessageTypeChanged below takes its full path and
  // reloads the parameters for type 0.
  appliedType_ = kNoMessageType;
  MessageTypeChanged();
  ListStations();
  // These come after MessageTypeChanged, which enabled Auto Decode for type 0, so no decode button
  // is enabled until a later selection sets them again.
  stationSelected_ = false;
  controls_.AutoDecode = false;
  controls_.ManualDecode = false;
  controls_.SaveParameters = false;
}

const std::vector<std::string>& TInteractiveDecoding::ListStations() {
  // stationsFilled_ is never cleared, so the list is read from the general setup once per object.
  if (!stationsFilled_) {
    stationCache_ = ListFields(seams_.General.StationList);
    // stable_sort keeps names that differ only in case in their listed order.
    std::stable_sort(stationCache_.begin(), stationCache_.end(), LessIgnoringCase);
    stationsFilled_ = true;
  }
  return stationCache_;
}

const std::vector<std::string>& TInteractiveDecoding::ListSatIDs() {
  // Built once, from one setup request per station; a station whose request throws or answers
  // kNoParameter is left out.
  if (!satIdsFilled_) {
    for (const std::string& name : ListStations()) {
      std::optional<std::string> answer;
      try {
        answer = seams_.Setup.GetParameter("Station:" + name + ",SatID");
      } catch (const std::exception&) {
        answer.reset();
      }
      if (answer && *answer != kNoParameter) satIdCache_.push_back(*answer);
    }
    std::stable_sort(satIdCache_.begin(), satIdCache_.end(), LessIgnoringCase);
    satIdsFilled_ = true;
  }
  return satIdCache_;
}

bool TInteractiveDecoding::SelectStation(const std::string& name) {
  if (Busy()) return false;
  std::optional<std::string> answer;
  try {
    answer = seams_.Setup.GetParameter("Station:" + name + ",SatID");
  } catch (const std::exception&) {
    answer.reset();
  }
  // On failure the warning is shown and the selection cleared, but station_ and satId_ keep the
  // previous station's values.
  if (NoStation(answer)) {
    Message(TDialogKind::Warning, "No Satellite ID configured for " + name + ".");
    stationSelected_ = false;
    return false;
  }
  station_ = name;
  satId_ = *answer;
  stationSelected_ = true;
  RebuildSensorList();
  return true;
}

bool TInteractiveDecoding::SelectSatID(const std::string& satId) {
  if (Busy()) return false;
  std::string station;
  try {
    station = StationForSatID(seams_.Setup, satId, false);
  } catch (const std::exception&) {
    station.clear();
  }
  // A SatID that no station claims is not selected: nothing may be decoded
  // or saved under a station named "ERROR".
  if (station.empty() || station == kNoParameter) {
    Message(TDialogKind::Warning, "No station configured for Satellite ID " + satId + ".");
    stationSelected_ = false;
    return false;
  }
  station_ = station;
  satId_ = satId;
  stationSelected_ = true;
  RebuildSensorList();
  return true;
}

// Runs after each successful station or SatID choice.
void TInteractiveDecoding::RebuildSensorList() {
  try {
    CheckSiteType(seams_.Setup, station_);
  } catch (const std::exception&) {
    // The site type is only a hint for the decoder.
  }
  // A choice with the SatID already loaded keeps the sensor list, the selection and any edits in
  // the form.
  if (satId_ == previousSatId_) return;
  // The two generic entries always lead the list, so the station's first listed sensor is entry 2.
  sensors_ = {kGenericValuesEntry, kBatteryOnlyEntry};
  std::optional<std::string> answer;
  try {
    answer = seams_.Setup.GetParameter("Station:" + station_ + ",Sensors");
  } catch (const std::exception&) {
    answer.reset();
  }
  if (answer && *answer != kNoParameter) {
    for (std::string& name : ListFields(*answer)) sensors_.push_back(std::move(name));
  }
  // No entry is selected while the parameters load.
  selectedSensor_ = -1;
  decodedSinceChange_ = false;
  LoadSensorParameters();
  ShowParameters();
  // While loading, index -1 counted as a named entry without a name, so the decoder got no sensor
  // and the form shows the default scheme; entry 0 is only highlighted now, without loading it.
  selectedSensor_ = 0;
  search_.ResumeOffset = 0;
  controls_.FindCaption = kFindCaption;
  previousSatId_ = satId_;
  controls_.SaveParameters = false;
}

// Any new name, even the same text entered again, restarts the search at offset 0 and resets the
// Find button's caption.
void TInteractiveDecoding::SetRawFile(const std::string& path) {
  if (Busy()) return;
  rawFile_ = path;
  controls_.FindCaption = kFindCaption;
  search_.ResumeOffset = 0;
}

const std::string& TInteractiveDecoding::TrimRawFile() {
  const std::string trimmed = TrimText(rawFile_);
  // SetRawFile runs only when trimming changed the name, so entering and leaving the field without
  // edits keeps the search's resume offset.
  if (trimmed != rawFile_) SetRawFile(trimmed);
  // While Busy, SetRawFile ignores the change and the untrimmed name is returned.
  return rawFile_;
}

int TInteractiveDecoding::StationListWidth(int groupWidth) {
  // A group width of 0 or less gives a zero-width list.
  if (groupWidth <= 0) return 0;
  // Subtracts a tenth rounded half up: 200 gives 200 - 20 = 180, 95 gives 95 - 10 = 85, 14 gives
  // 14 - 1 = 13.
  return groupWidth - (groupWidth + 5) / 10;
}

// With [G, Bat, A, B] and B selected at 3, the list becomes [A, B] with 1 selected; a selected
// generic entry falls back to entry 0, or -1 when the list is empty. No parameters are reloaded
// here.
void TInteractiveDecoding::RemoveGenericEntries() {
  const std::string selected =
      selectedSensor_ >= 0 && selectedSensor_ < static_cast<int>(sensors_.size())
          ? sensors_[static_cast<std::size_t>(selectedSensor_)]
          : std::string();
  const auto generic = [](const std::string& s) {
    return s == kGenericValuesEntry || s == kBatteryOnlyEntry;
  };
  sensors_.erase(std::remove_if(sensors_.begin(), sensors_.end(), generic), sensors_.end());
  // The lookup is by text, so with duplicate names the first one is selected.
  const auto it = std::find(sensors_.begin(), sensors_.end(), selected);
  selectedSensor_ =
      it == sensors_.end() ? (sensors_.empty() ? -1 : 0) : static_cast<int>(it - sensors_.begin());
}

void TInteractiveDecoding::SetMessageType(int messageType) {
  if (Busy()) return;
  // Types outside 0 to 5 are ignored without a message.
  if (messageType < 0 || messageType >= kMessageTypeCount) return;
  messageType_ = messageType;
  MessageTypeChanged();
}

void TInteractiveDecoding::SetBaud300(bool on) {
  if (Busy()) return;
  decoder_->Baud300 = on;
  // MessageTypeChanged reloads the parameters whenever the option differs from AppliedOption, the
  // one last applied.
  MessageTypeChanged();
}

// Applies the type and Baud option to the decoder and the controls, and reloads the parameters
// only when either differs from what was last applied.
void TInteractiveDecoding::MessageTypeChanged() {
  decoder_->MessageType = messageType_;
  // Types 0 to 2 are the Orvane ones in kMessageTypeNames; the other types cannot use the generic
  // entries, so those are removed.
  const bool orvane = messageType_ <= 2;
  if (!orvane) RemoveGenericEntries();
  // Types 1 and 4 are the two ASCII types.
  form_.FormatIndex = messageType_ == 1 || messageType_ == 4 ? 4 : 0;
  controls_.AutoDecode = orvane;
  controls_.ManualDecode = !orvane;
  controls_.BitFields = !orvane;
  // Skip fields apply to every type except the Orvane binary ones, 0 and 2.
  controls_.SkipFields = messageType_ != 0 && messageType_ != 2;
  if (messageType_ == appliedType_ && decoder_->Baud300 == decoder_->AppliedOption) {
    // Nothing changed: type 5 keeps its selection, and the others return to entry 0, which reloads
    // only if it differs from the entry loaded last.
    if (messageType_ != 5) SelectEntryInCode(sensors_.empty() ? -1 : 0);
    return;
  }
  // Type 5 keeps the operator's selection across the reload.
  if (messageType_ != 5) selectedSensor_ = sensors_.empty() ? -1 : 0;
  LoadSensorParameters();
  ShowParameters();
  // The search is given the type and the Baud option, so a change starts it again from the
  // beginning of the file.
  search_.ResumeOffset = 0;
  controls_.FindCaption = kFindCaption;
  appliedType_ = messageType_;
  decoder_->AppliedOption = decoder_->Baud300;
  decodedSinceChange_ = false;
  controls_.SaveParameters = false;
}

TSensorEntry TInteractiveDecoding::EntryKind(int index) const {
  // An index outside the list, including -1, counts as Named; ApplySensorEntry then gives the
  // decoder an empty sensor.
  if (index < 0 || index >= static_cast<int>(sensors_.size())) return TSensorEntry::Named;
  const std::string& e = sensors_[static_cast<std::size_t>(index)];
  if (e == kGenericValuesEntry) return TSensorEntry::Generic;
  if (e == kBatteryOnlyEntry) return TSensorEntry::Battery;
  return TSensorEntry::Named;
}

void TInteractiveDecoding::ApplySensorEntry() {
  const TSensorEntry kind = EntryKind(selectedSensor_);
  decoder_->BatteryOnly = kind == TSensorEntry::Battery;
  if (kind == TSensorEntry::Named) {
    decoder_->SetSensor(selectedSensor_ >= 0 ? sensors_[static_cast<std::size_t>(selectedSensor_)]
                                             : std::string());
  } else {
    decoder_->SetSensor({});
  }
  // Generic entries decode only automatically and named sensors only manually; this overrides what
  // MessageTypeChanged set for these two buttons.
  controls_.AutoDecode = kind != TSensorEntry::Named;
  controls_.ManualDecode = kind == TSensorEntry::Named;
}

void TInteractiveDecoding::SelectEntryInCode(int index) {
  // Compares with loadedEntry_, not the previous index: selecting the already loaded entry again
  // keeps the form and any edits in it.
  const std::string before = loadedEntry_;
  selectedSensor_ = index;
  const std::string now = index >= 0 && index < static_cast<int>(sensors_.size())
                              ? sensors_[static_cast<std::size_t>(index)]
                              : std::string();
  if (now != before) {
    decodedSinceChange_ = false;
    controls_.SaveParameters = false;
    LoadSensorParameters();
    ShowParameters();
  }
}

// An operator's choice always reloads, even of the entry already selected, so unsaved edits in the
// form are discarded; -1 clears the selection.
void TInteractiveDecoding::SelectSensor(int index) {
  if (Busy()) return;
  if (index < -1 || index >= static_cast<int>(sensors_.size())) return;
  selectedSensor_ = index;
  decodedSinceChange_ = false;
  controls_.SaveParameters = false;
  LoadSensorParameters();
  ShowParameters();
}

bool TInteractiveDecoding::SelectSensor(const std::string& name) {
  if (Busy()) return false;
  // The first entry equal ignoring case wins.
  for (std::size_t i = 0; i < sensors_.size(); ++i) {
    if (SameTextIgnoringCase(sensors_[i], name)) {
      SelectSensor(static_cast<int>(i));
      return true;
    }
  }
  return false;
}

// Returns true only when a stored scheme reached the decoder, a disabled one included; every other
// path installs the default sensor and scheme and returns false.
bool TInteractiveDecoding::LoadSensorParameters() {
  ApplySensorEntry();
  // Recorded before any request, so an entry whose load failed still counts as loaded for
  // SelectEntryInCode.
  loadedEntry_ = selectedSensor_ >= 0 && selectedSensor_ < static_cast<int>(sensors_.size())
                     ? sensors_[static_cast<std::size_t>(selectedSensor_)]
                     : std::string();
  TManualDecoder& d = *decoder_;
  const std::string sensor = d.Sensor();
  // Generic and battery entries have no sensor and go straight to the defaults.
  if (!sensor.empty()) {
    try {
      TSensorSetup record = EmptySensorSetup(station_, sensor);
      const std::optional<Variant> answer = seams_.Setup.GetSensorSetup(station_, sensor);
      bool haveRecord = false;
      // A null record is reported; a missing answer, or one that does not convert, falls to the
      // defaults without a message.
      if (answer && answer->IsNull()) {
        Message(TDialogKind::Error, kNoSensorRecordText);
      } else if (answer && FromVariant(*answer, record) == rrOk) {
        haveRecord = true;
      }
      if (haveRecord) {
        d.SetSensorRecord(record);
        const std::string topic = TopicOfMessageType(messageType_);
        d.SetTopic(topic);
        // The scheme is looked up under the topic that the current message type maps to.
        const std::optional<Variant> scheme =
            seams_.Setup.GetSensorDecodeSetup(topic, station_, sensor);
        if (scheme && scheme->IsNull()) {
          Message(TDialogKind::Information, kNoSchemeText);
        } else if (scheme) {
          TSensorDecodeSetup s;
          if (FromVariant(*scheme, s) != rrOk) {
            Message(TDialogKind::Error, kBadSchemeText);
          } else {
            d.SetScheme(s);
            // A disabled scheme is still loaded and shown, with a warning.
            if (!s.ENABLED) Message(TDialogKind::Warning, kSchemeDisabledText);
            return true;
          }
        }
      }
    } catch (const std::exception&) {
      // Any other failure of the requests: the defaults, without a message.
    }
  }
  d.SetSensorRecord(DefaultToolSensor());
  // The default scheme is given the current raw message too, so it is built again after FindRaw
  // replaces that message.
  TSensorDecodeSetup s =
      DefaultToolScheme(station_, messageType_, d.Baud300, d.BatteryOnly, rawMessage_);
  s.STATION = station_;
  s.SENSOR = d.SensorRecord().SENSOR;
  d.SetScheme(s);
  // For generic entries the decoder's topic is left as it was.
  if (!sensor.empty()) d.SetTopic(TopicOfMessageType(messageType_));
  return false;
}

void TInteractiveDecoding::ShowParameters() {
  qv::ShowParameters(decoder_->HeldScheme(), form_);
}

// Writes the form into the decoder's held scheme; false means the fields had errors.
bool TInteractiveDecoding::ReadParameters() {
  return qv::ReadParameters(form_, decoder_->HeldScheme());
}

bool TInteractiveDecoding::BrowseRawFile(const std::string& rawFileDirectory) {
  TFileDialogOptions options;
  options.Title = kSelectRawFileTitle;
  options.Filter = kRawFileFilter;
  options.DefaultExt = "*.Raw";
  options.InitialDir = rawFileDirectory;
  const std::optional<std::string> chosen = seams_.Dialogs.OpenFile(options);
  // A cancelled dialog leaves the raw file and its search position unchanged.
  if (!chosen) return false;
  SetRawFile(*chosen);
  return true;
}

bool TInteractiveDecoding::FindRaw() {
  if (Busy()) return false;
  if (!stationSelected_) {
    Message(TDialogKind::Information, kSelectStationText);
    return false;
  }
  // The window's events run while the file is read: the search works on
  // copies of what it was asked for.
  const std::string path = TrimText(rawFile_);
  const std::string satId = satId_;
  TFoundMessage found;
  // searching_ makes Busy true while the search runs, so window events arriving meanwhile cannot
  // change the station, type or file under it.
  searching_ = true;
  // The handler is copied in on each call, so a new SearchProgress takes effect with the next
  // FindRaw.
  search_.Progress = SearchProgress;
  TSearchResult r = TSearchResult::NotFound;
  try {
    r = search_.Find(path, satId, messageType_, decoder_->Baud300, found, &seams_.Status);
  } catch (...) {
    // Cleared before the exception passes on, so a failed search does not leave every command
    // refused.
    searching_ = false;
    throw;
  }
  searching_ = false;
  switch (r) {
    case TSearchResult::Found:
      break;
    case TSearchResult::Stopped:
      // The next click goes on from where this search stopped.
      controls_.FindCaption = search_.ResumeOffset != 0 ? kFindNextCaption : kFindCaption;
      return false;
    case TSearchResult::FileMissing:
    // File problems are shown as errors; any other result that is not Found or Stopped is shown as
    // information.
    case TSearchResult::BadFileName:
    case TSearchResult::OpenFailed:
      Message(TDialogKind::Error, SearchResultText(r, path));
      return false;
    default:
      Message(TDialogKind::Information, SearchResultText(r, path));
      return false;
  }
  controls_.FindCaption = kFindNextCaption;
  messageTime_ = found.Time;
  messageOffset_ = found.Offset;
  rawMessage_ = std::move(found.Frame.Text);
  grid_.Show(rawMessage_);
  // With the type and option already applied, this only brings entry 0 back for types other than
  // 5; the call below covers type 5 as well.
  MessageTypeChanged();
  // Entry 0 is loaded again only if a different entry was loaded last.
  if (!sensors_.empty()) SelectEntryInCode(0);
  return true;
}

std::uint16_t TInteractiveDecoding::MessageLength() const {
  // Clamped to kMaxRawMessageText characters, then narrowed to 16 bits for the decoder.
  return static_cast<std::uint16_t>(std::min<std::size_t>(rawMessage_.size(), kMaxRawMessageText));
}

void TInteractiveDecoding::OpenDecodedView(const std::string& caption) {
  rows_.Open(caption, messageType_ == 1);
}

void TInteractiveDecoding::Decode(const TSensorDecodeSetup& scheme) {
  TManualDecoder& d = *decoder_;
  d.SetScheme(scheme);
  // A stored scheme without its topic is saved where it was loaded from.
  const std::string topic = scheme.TOPIC.empty() ? TopicOfMessageType(messageType_) : scheme.TOPIC;
  d.DecodeStation(topic, station_, messageTime_, MessageLength(), rawMessage_);
  // The reason a decode stopped early goes to the status sink, not to a dialog.
  if (!d.StopNote().empty()) seams_.Status.AddStatusMessage(d.StopNote());
}

void TInteractiveDecoding::AfterDecode() {
  // Only a decode of a named sensor can be saved; generic and battery decodes leave Save disabled.
  decodedSinceChange_ = EntryKind(selectedSensor_) == TSensorEntry::Named && selectedSensor_ >= 0 &&
                        !decoder_->Sensor().empty();
  controls_.SaveParameters = decodedSinceChange_ && seams_.Rights.HasDecoderFullRights();
}

bool TInteractiveDecoding::AutoDecode() {
  if (Busy()) return false;
  if (rawMessage_.empty()) {
    Message(TDialogKind::Warning, kNoMessageText);
    return false;
  }
  // Rows from an earlier decode are cleared, so the view shows only this run.
  if (rows_.IsOpen()) rows_.Reset();
  // Reloads the stored or default scheme first, so edits in the form are not used by auto
  // decoding.
  LoadSensorParameters();
  OpenDecodedView(decoder_->Sensor().empty() ? std::string("All") : decoder_->Sensor());
  if (messageType_ >= 3) {
    Message(TDialogKind::Warning, kNoAutoDecodeText);
    return false;
  }
  const TSensorEntry kind = EntryKind(selectedSensor_);
  decoder_->BatteryOnly = kind == TSensorEntry::Battery;
  // Each scheme in the list is shown in the form and decoded in turn into the same view, so the
  // form ends up showing the last one.
  const std::vector<TSensorDecodeSetup> schemes =
      AutoDecodeSchemes(kind, messageType_, decoder_->Baud300, decoder_->HeldScheme(), rawMessage_);
  for (const TSensorDecodeSetup& s : schemes) {
    decoder_->SetScheme(s);
    ShowParameters();
    Decode(s);
  }
  AfterDecode();
  return true;
}

bool TInteractiveDecoding::ManualDecode() {
  if (Busy()) return false;
  if (rawMessage_.empty()) {
    Message(TDialogKind::Warning, kNoMessageText);
    return false;
  }
  // Types 3 to 5 need a named sensor; generic entries are refused with a message.
  if (messageType_ >= 3 && EntryKind(selectedSensor_) != TSensorEntry::Named) {
    Message(TDialogKind::Information, kNoGenericText);
    return false;
  }
  // This writes the form into the held scheme, so the decode below uses the operator's edits.
  if (!ReadParameters()) {
    Message(TDialogKind::Error, kParameterErrorText);
    return false;
  }
  TManualDecoder& d = *decoder_;
  const std::string caption = !d.Sensor().empty() ? station_ + "." + d.Sensor()
                              : d.BatteryOnly     ? std::string("Battery")
                                                  : std::string("Generic Values");
  OpenDecodedView(caption);
  const TSensorDecodeSetup scheme = d.HeldScheme();
  // The topic set when the sensor was loaded wins; otherwise the scheme's own TOPIC is used.
  const std::string topic = d.Topic().empty() ? scheme.TOPIC : d.Topic();
  d.DecodeStation(topic, station_, messageTime_, MessageLength(), rawMessage_);
  if (!d.StopNote().empty()) seams_.Status.AddStatusMessage(d.StopNote());
  AfterDecode();
  return true;
}

TSaveResult TInteractiveDecoding::SaveParameters() {
  // Checks run in this order: busy, write rights, a named decode since the last change with full
  // rights, then the form's fields; of these refusals only missing write rights shows a dialog.
  if (Busy()) return TSaveResult::NothingDecoded;
  if (!seams_.Rights.HasSetupWriteRights()) {
    seams_.Dialogs.MessageBox(TDialogKind::Warning, kPrivilegeRefusedText, TDialogButtons::Ok,
                              kToolCaption);
    return TSaveResult::NoRights;
  }
  if (!decodedSinceChange_ || !seams_.Rights.HasDecoderFullRights()) {
    return TSaveResult::NothingDecoded;
  }
  if (!ReadParameters()) return TSaveResult::BadParameters;
  TManualDecoder& d = *decoder_;
  TSensorDecodeSetup scheme = d.HeldScheme();
  // The saved scheme is always enabled and carries the decoder's topic, station and sensor,
  // whatever the form held.
  scheme.ENABLED = true;
  scheme.TOPIC = d.Topic();
  scheme.STATION = d.Station();
  scheme.SENSOR = d.Sensor();
  std::string why;
  bool ok = false;
  try {
    ok = seams_.Setup.SetSensorDecodeSetup(d.Topic(), d.Station(), d.Sensor(), ToVariant(scheme));
    // The server's reason, or the exception's text, goes into the error message; a fixed text
    // replaces an empty one.
    if (!ok) why = seams_.Setup.LastError();
  } catch (const std::exception& e) {
    why = e.what();
  }
  if (!ok) {
    if (why.empty()) why = "the setup server refused the change";
    Message(
        TDialogKind::Error,
        FormatText("Error 932: Unable to update Sensor Decode Setup parameters - %p:\"%p.%p\" - %p",
                   {d.Topic(), d.Station(), d.Sensor(), why}));
    return TSaveResult::Failed;
  }
  // The held scheme is marked enabled to match what was stored; decodedSinceChange_ stays set, so
  // the same scheme can be saved again.
  d.HeldScheme().ENABLED = true;
  return TSaveResult::Saved;
}

void TInteractiveDecoding::Close() {
  rows_.Close();
}

}  // namespace qv
