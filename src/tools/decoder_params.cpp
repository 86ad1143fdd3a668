#include "tools/decoder_params.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "base/format.h"
#include "base/stamp.h"
#include "base/text_utils.h"
#include "setup/lookups.h"

namespace qv {
namespace {

// A message that ends the validation: shown in an error box, the dialog
// stays open.
class TRaised : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string TrimTrailingBlanks(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string Trimmed(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return std::string(s);
}

void AddFinalSlash(std::string& dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
}

// The directory part of a file specification: up to and including its
// last "/" ("" when it has none).
std::string DirectoryPart(const std::string& spec) {
  const auto slash = spec.rfind('/');
  return slash == std::string::npos ? std::string() : spec.substr(0, slash + 1);
}

// A whole decimal integer with an optional sign, blanks around it allowed.
bool ParseInteger(const std::string& text, std::int32_t& out) {
  std::string t = Trimmed(text);
  std::string_view s = t;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return false;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// The format the list shows for a channel of the server: its stored value
// whenever it has one (also for a channel that is not a number, whose
// value would otherwise be overwritten by the default on OK), else the
// channel look-up's default.
std::string ShownFormat(ISetupServer& server, const std::string& channel) {
  const auto stored = server.GetParameter("Channel," + channel);
  if (stored && !stored->empty() && *stored != kNoParameter) return *stored;
  return ChannelFormat(server, channel);
}

}  // namespace

bool TFileSystemDirectories::Exists(const std::string& dir) {
  std::error_code ec;
  return std::filesystem::is_directory(dir, ec);
}

bool TFileSystemDirectories::Create(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return std::filesystem::is_directory(dir, ec);
}

std::int32_t GMTOffsetHours(std::int32_t biasSeconds) {
  return static_cast<std::int32_t>(std::lround(static_cast<double>(biasSeconds) / 3600.0));
}

std::string ChannelLine(const std::string& channel, const std::string& format) {
  return FormatText(kChannelLineFormat, {channel, format});
}

int MessageFormatIndex(const std::string& format) {
  for (int i = 0; i < kMessageFormatCount; ++i) {
    if (SameTextIgnoringCase(format, kMessageFormats[i])) return i;
  }
  return -1;
}

TDecoderParms::TDecoderParms(const TDecoderParmsSeams& seams) : seams_(seams) {}

void TDecoderParms::Show(const TDecoderSetup& decoder, const TGeneralSetup& general,
                         bool serverConnected, bool fullRights) {
  decoder_ = decoder;
  general_ = general;
  loadedChannels_.clear();
  channelsLoaded_ = false;
  channelsEdited_ = false;
  c_ = TDecoderParmsControls{};
  c_.QualityInfo = "Data will be stored in ASCII files named " + c_.QualityFile;

  // The auto decode path: a text with a "." holds a file part after its
  // last "/".
  const std::string& spec = decoder_.AutoDecodePath;
  if (spec.find('.') != std::string::npos) {
    c_.AutoPath = DirectoryPart(spec);
    c_.AutoFile = spec.substr(c_.AutoPath.size());
  } else {
    c_.AutoPath = spec;
  }

  c_.GMTToLocal = general_.DecodeToLocalTime;
  c_.CustomGMT = general_.CustomGMTOffset;
  const std::int32_t offset = general_.DecodeToLocalTime
                                  ? GMTOffsetHours(seams_.ZoneBias ? seams_.ZoneBias() : 0)
                                  : general_.GMTOffset;
  c_.GMTOffset = std::to_string(offset);
  SetGMTToLocal(c_.GMTToLocal);
  SetCustomGMT(c_.CustomGMT);

  c_.BaseTime = FormatText("%t", {decoder_.BaseTime});
  c_.AutoInterval = FormatText("%t", {decoder_.DecodeInterval});
  c_.TablePath = general_.TablePath;
  c_.Clients = decoder_.ClientList;
  c_.RunParams = decoder_.RunList;
  c_.SaveItems = decoder_.SaveItems;
  c_.StoreQuality = decoder_.StoreQuality;
  c_.QualityPath = decoder_.QualityPath;

  if (serverConnected) {
    const auto answer = seams_.Setup.GetParameter("-CHANNEL,*");
    if (answer) {
      // "ERROR" or nothing: the server holds no channel.
      channelsLoaded_ = true;
      if (!answer->empty() && *answer != kNoParameter) {
        for (std::string& channel : ListFields(*answer)) {
          c_.Channels.push_back({channel, ShownFormat(seams_.Setup, channel)});
          loadedChannels_.push_back(std::move(channel));
        }
      }
    }
  }
  c_.OkEnabled = fullRights;
}

void TDecoderParms::SetGMTToLocal(bool on) {
  c_.GMTToLocal = on;
  if (on) c_.CustomGMT = false;
  c_.CustomGMTEnabled = !on;
  c_.GMTOffsetEnabled = c_.CustomGMT;
}

void TDecoderParms::SetCustomGMT(bool on) {
  c_.CustomGMT = on;
  if (on) c_.GMTToLocal = false;
  c_.CustomGMTEnabled = !c_.GMTToLocal;
  c_.GMTOffsetEnabled = on;
}

void TDecoderParms::SelectChannel(int index) {
  if (index < 0 || index >= static_cast<int>(c_.Channels.size())) {
    c_.Selected = -1;
    return;
  }
  c_.Selected = index;
  const TChannelEntry& entry = c_.Channels[static_cast<std::size_t>(index)];
  c_.ChannelEdit = entry.Channel;
  const int position = MessageFormatIndex(entry.Format);
  c_.Topic = position < 0 ? std::string() : kMessageFormats[position];
}

bool TDecoderParms::CheckChannelEdit(bool adding) {
  if (c_.ChannelEdit.size() < 3) c_.ChannelEdit.insert(0, 3 - c_.ChannelEdit.size(), '0');
  if (!adding) {
    c_.ChannelEditRed = false;
    return true;
  }
  bool duplicate = false;
  for (const TChannelEntry& entry : c_.Channels) {
    if (TrimTrailingBlanks(entry.Channel) == c_.ChannelEdit) {
      duplicate = true;
      c_.ChannelEditRed = true;
      seams_.Dialogs.MessageBox(TDialogKind::Warning, kDuplicateChannelText, TDialogButtons::Ok,
                                kDecoderParmsCaption);
    }
  }
  if (!duplicate) c_.ChannelEditRed = false;
  return !duplicate;
}

TChannelEntry TDecoderParms::Entry() const {
  return {TrimTrailingBlanks(c_.ChannelEdit), TrimTrailingBlanks(c_.Topic)};
}

bool TDecoderParms::AddChannel() {
  if (!CheckChannelEdit(true)) return false;
  c_.Channels.push_back(Entry());
  channelsEdited_ = true;
  return true;
}

bool TDecoderParms::UpdateChannel() {
  if (c_.Selected < 0 || c_.Selected >= static_cast<int>(c_.Channels.size())) return false;
  if (!CheckChannelEdit(false)) return false;
  c_.Channels[static_cast<std::size_t>(c_.Selected)] = Entry();
  channelsEdited_ = true;
  return true;
}

bool TDecoderParms::DeleteChannel() {
  if (c_.Selected < 0 || c_.Selected >= static_cast<int>(c_.Channels.size())) return false;
  c_.Channels.erase(c_.Channels.begin() + c_.Selected);
  c_.Selected = -1;
  channelsEdited_ = true;
  return true;
}

void TDecoderParms::BrowseFolder(std::string& edit) {
  auto chosen = seams_.Dialogs.ChooseFolder(kBrowseFolderTitle, edit);
  if (!chosen) return;
  AddFinalSlash(*chosen);
  edit = *chosen;
}

void TDecoderParms::BrowseRunProgram(const std::string& programDir) {
  TFileDialogOptions options;
  options.Filter = "Programs|*";
  options.InitialDir = programDir;
  const auto chosen = seams_.Dialogs.OpenFile(options);
  if (!chosen) return;
  if (!c_.RunParams.empty()) c_.RunParams += ',';
  c_.RunParams += *chosen;
}

void TDecoderParms::ShowError(const std::string& text) {
  seams_.Dialogs.MessageBox(TDialogKind::Error, text, TDialogButtons::Ok, kDecoderParmsCaption);
}

bool TDecoderParms::EnsureFolder(const std::string& dir) {
  if (seams_.Directories.Exists(dir)) return true;
  const TDialogAnswer answer =
      seams_.Dialogs.MessageBox(TDialogKind::Confirmation, dir + kCreateFolderQuestion,
                                TDialogButtons::YesNo, kDecoderParmsCaption);
  if (answer != TDialogAnswer::Yes) return false;
  if (!seams_.Directories.Create(dir)) throw TRaised(kCreateFolderFailed + dir);
  return true;
}

bool TDecoderParms::ValidateAndCollect() {
  bool result = true;
  try {
    // Auto decode path: every field is cut to its directory part; a
    // missing directory is created when the operator agrees, else dropped.
    std::string path = c_.AutoPath;
    AddFinalSlash(path);
    std::string kept;
    for (const std::string& field : path.empty() ? std::vector<std::string>{} : ListFields(path)) {
      const std::string dir = DirectoryPart(field);
      if (dir.empty()) throw TRaised(kInvalidAutoPathText);
      if (!EnsureFolder(dir)) continue;
      if (!kept.empty()) kept += ',';
      kept += dir;
    }
    c_.AutoPath = kept;
    decoder_.AutoDecodePath = kept + c_.AutoFile;

    std::int32_t seconds = 0;
    if (!ScanText(c_.BaseTime, "%t", {&seconds}) || seconds < 0) {
      throw TRaised("Invalid Decode BaseTime value");
    }
    decoder_.BaseTime = seconds;
    seconds = 0;
    if (!ScanText(c_.AutoInterval, "%t", {&seconds}) || seconds <= 0) {
      throw TRaised(kInvalidIntervalText);
    }
    decoder_.DecodeInterval = seconds;

    // Table and quality paths: a missing folder that the operator does not
    // want created keeps the dialog open.
    auto folder = [&](std::string& edit, std::string& field) {
      AddFinalSlash(edit);
      if (edit.empty() || EnsureFolder(edit)) {
        field = edit;
      } else {
        result = false;
      }
    };
    folder(c_.TablePath, general_.TablePath);

    decoder_.ClientList = c_.Clients;
    decoder_.RunList = c_.RunParams;

    general_.DecodeToLocalTime = c_.GMTToLocal;
    general_.CustomGMTOffset = c_.CustomGMT;
    if (c_.CustomGMT) {
      std::int32_t hours = 0;
      if (!ParseInteger(c_.GMTOffset, hours)) {
        c_.GMTOffsetRed = true;
        throw TRaised(kInvalidGMTOffsetText);
      }
      general_.GMTOffset = hours;
      c_.GMTOffsetRed = false;
    }

    decoder_.StoreQuality = c_.StoreQuality;
    decoder_.SaveItems = c_.SaveItems;
    folder(c_.QualityPath, decoder_.QualityPath);
  } catch (const TRaised& raised) {
    ShowError(raised.what());
    return false;
  }
  return result;
}

bool TDecoderParms::WriteChannels() {
  // The list is written when it is known: the server answered the channel
  // query, or the operator edited the list.  A list that could not be
  // fetched and was not touched leaves the server's channels alone.
  if (!channelsLoaded_ && !channelsEdited_) return true;
  bool ok = true;
  std::vector<std::string> listed;
  for (const TChannelEntry& entry : c_.Channels) {
    if (!SetChannelFormat(seams_.Setup, entry.Channel, entry.Format)) ok = false;
    listed.push_back(entry.Channel);
  }
  // Only channels that are no longer in the list are deleted; a channel
  // whose write failed is still wanted and stays.
  std::vector<std::string> stillLoaded;
  for (const std::string& channel : loadedChannels_) {
    if (std::find(listed.begin(), listed.end(), channel) != listed.end()) continue;
    if (!seams_.Setup.RemoveEntry("CHANNEL", channel)) {
      ok = false;
      stillLoaded.push_back(channel);
    }
  }
  for (std::string& channel : listed) {
    if (std::find(stillLoaded.begin(), stillLoaded.end(), channel) == stillLoaded.end()) {
      stillLoaded.push_back(std::move(channel));
    }
  }
  // What the server holds now, for a second attempt.
  loadedChannels_ = std::move(stillLoaded);
  channelsLoaded_ = true;
  return ok;
}

bool TDecoderParms::WriteBack() {
  bool ok = WriteChannels();
  const TStamp now = NowStamp(seams_.Clock);
  decoder_.ChangeTime = now;
  general_.ChangeTime = now;
  if (!seams_.Setup.SetDecoderSetup(ToVariant(decoder_))) ok = false;
  if (!seams_.Setup.SetGeneralSetup(ToVariant(general_))) ok = false;
  if (!ok) ShowError(kUpdateFailedText);
  return ok;
}

bool TDecoderParms::Ok(TDecoderSetup& decoder, TGeneralSetup& general) {
  if (!ValidateAndCollect()) return false;
  if (!WriteBack()) return false;
  decoder = decoder_;
  general = general_;
  return true;
}

}  // namespace qv
