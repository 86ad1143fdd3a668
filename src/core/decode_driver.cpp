#include "core/decode_driver.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/format.h"
#include "base/text_utils.h"
#include "core/file_mask.h"
#include "users/user_session.h"

namespace qv {
namespace {

// Sets a flag for the length of a scope, whatever way the scope is left.
class TFlagScope {
 public:
  explicit TFlagScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~TFlagScope() { flag_ = false; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

 private:
  bool& flag_;
};

std::int64_t DecodeIntervalMs(const TDecoderSetup& decoder) {
  return std::int64_t{std::max<std::int32_t>(decoder.DecodeInterval, 0)} * 1000;
}

}  // namespace

bool TUserPrivileges::RequireOperator() {
  return user_.RequireOperator();
}

bool TUserPrivileges::RequireDecoderRights() {
  return user_.RequireDecoderRights();
}

TStamp NextDecodeTimeAfter(TStamp now, std::int32_t interval, TStamp base) {
  if (interval <= 0) return now;
  // Floor division, so that a base time still ahead of now gives the first
  // grid time after now as well.
  const std::int64_t since = std::int64_t{now} - base;
  std::int64_t steps = since / interval;
  if (since % interval < 0) --steps;
  const std::int64_t next = base + (steps + 1) * std::int64_t{interval};
  if (next <= 0 || next > std::numeric_limits<TStamp>::max()) return 0;
  return static_cast<TStamp>(next);
}

TDecodeDriver::TDecodeDriver(const TDecodeDriverSeams& seams, TProcessFile processFile)
    : setup_(seams.Setup),
      flags_(seams.Flags),
      status_(seams.Status),
      pump_(seams.Pump),
      clock_(seams.Clock),
      view_(seams.View),
      dialogs_(seams.Dialogs),
      privileges_(seams.Privileges),
      directories_(seams.Directories),
      clients_(seams.Clients),
      home_(seams.Home),
      processFile_(std::move(processFile)),
      syncTimer_(seams.Timers.CreateTimer(), seams.Clock),
      autoTimer_(seams.Timers.CreateTimer(), seams.Clock) {
  syncTimer_.SetOnTick([this] { SyncTick(); });
  autoTimer_.SetOnTick([this] { ScheduledRun(); });
  autoTimer_.SetInterval(DecodeIntervalMs(setup_.Decoder));
}

// --- The grid ---

TStamp TDecodeDriver::UpdateNextDecodeTime() {
  const TStamp now = NowStamp(clock_);
  nextDecodeTime_ =
      NextDecodeTimeAfter(now, setup_.Decoder.DecodeInterval, setup_.Decoder.BaseTime);
  view_.SetNextDecodeLabel(std::string(kNextDecodeTimeCaption) +
                           (nextDecodeTime_ == 0 ? kNoDecodeTimeText : StampText(nextDecodeTime_)));
  return now;
}

void TDecodeDriver::StartSchedule() {
  const TStamp now = UpdateNextDecodeTime();
  if (nextDecodeTime_ > 0) {
    // A decode interval of 0 gives a zero wait: the timer never fires.
    syncTimer_.SetInterval((std::int64_t{nextDecodeTime_} - now) * 1000);
    syncTimer_.SetEnabled(true);
  } else {
    // No grid time fits in a stamp: nothing is to fire.
    syncTimer_.SetEnabled(false);
  }
}

void TDecodeDriver::SyncTick() {
  syncTimer_.SetEnabled(false);
  autoTimer_.SetEnabled(true);
  ScheduledRun();
}

void TDecodeDriver::ScheduledRun() {
  if (scheduleTrusted_) {
    Run();
  } else {
    DecodeNow();
  }
}

void TDecodeDriver::ParametersLoaded() {
  view_.SetSwitch(TMainSwitch::DecodeAll, setup_.General.DecodeAll);
  const std::int64_t interval = DecodeIntervalMs(setup_.Decoder);
  if (autoTimer_.Interval() != interval) autoTimer_.SetInterval(interval);
  StartSchedule();
}

void TDecodeDriver::SystemTimeChanged() {
  status_.AddStatusMessage(kTimeChangeText);
  autoTimer_.SetEnabled(false);
  StartSchedule();
}

// --- Runs ---

void TDecodeDriver::DecodeNow() {
  if (!privileges_.RequireOperator()) return;
  Run();
}

void TDecodeDriver::Run() {
  UpdateNextDecodeTime();
  if (flags_.Paused || decodeRunActive_) return;
  {
    TFlagScope active(decodeRunActive_);
    // The list as it stands at the start: a refresh during the run does not
    // move the walk into the middle of a new list.
    const std::vector<std::string> fields = ListFields(setup_.Decoder.AutoDecodePath);
    for (const std::string& field : fields) {
      pump_.ProcessPendingEvents();
      while (flags_.Paused && !flags_.Closing) pump_.Wait(kPauseWaitMs);
      // An empty field (two commas) names no files: it would otherwise list
      // the working directory.
      if (field.empty()) continue;
      ScheduleMask(field);
      ProcessDecodeList();
    }
  }
  status_.AddStatusMessage(kFinishedDecodingText);
}

void TDecodeDriver::ScheduleMask(const std::string& specification) {
  const TFileMask mask = FileMaskOf(specification);
  std::vector<std::string> names;
  try {
    names = directories_.ListFiles(mask.Directory, mask.Pattern);
  } catch (...) {
    // A directory that cannot be listed schedules nothing.
  }
  for (const std::string& name : names) {
    pump_.ProcessPendingEvents();
    ScheduleFile(mask.Directory + name, ignorePos_);
  }
}

void TDecodeDriver::ScheduleFile(const std::string& path, bool ignorePos) {
  std::string key = LowerCaseText(path);
  if (listedPaths_.count(key) != 0) {
    status_.AddStatusMessage(path + kAlreadyScheduledText);
    return;
  }
  bool listed = false;
  try {
    auto file = std::make_unique<TFileDesc>(path);
    file->IgnorePOS = ignorePos;
    listed = listedPaths_.insert(std::move(key)).second;
    decodeList_.push_back(TEntry{path, std::move(file)});
  } catch (...) {
    if (listed) listedPaths_.erase(LowerCaseText(path));
    status_.AddStatusMessage(path + kCannotScheduleText);
  }
}

void TDecodeDriver::ProcessDecodeList() {
  // Entered again through the events of a running loop: the loop reads
  // what was appended.
  if (listRunning_) return;
  TFlagScope running(listRunning_);
  while (!decodeList_.empty() && ClientsRunning()) {
    pump_.ProcessPendingEvents();
    if (flags_.Paused) {
      if (flags_.Closing) return;  // the current-file field keeps its text
      pump_.Wait(kPauseWaitMs);
      continue;
    }
    flags_.Idle = false;
    // Appending never moves an entry of the deque, so the reference holds
    // while events schedule more files.
    const TEntry& first = decodeList_.front();
    try {
      processFile_(*first.File);
    } catch (...) {
      // The file is done with, whatever happened to it.
    }
    listedPaths_.erase(LowerCaseText(first.Path));
    decodeList_.pop_front();
    flags_.Idle = true;
  }
  view_.SetCurrentFile("");
}

bool TDecodeDriver::ClientsRunning() {
  if (flags_.Closing) {
    clientsOK_ = false;
    return false;
  }
  for (const std::string& name : ListFields(setup_.Decoder.ClientList)) {
    // An empty field (two commas) names no program.
    if (name.empty()) continue;
    bool running = false;
    try {
      running = clients_.IsRunning(name);
    } catch (...) {
      running = false;
    }
    if (running) continue;
    if (status_.DetailLevel() >= dlMed && clientsOK_) {
      status_.AddStatusMessage(FormatText(kClientMissingFormat, {name}));
    }
    clientsOK_ = false;
    return false;
  }
  clientsOK_ = true;
  return true;
}

std::vector<std::string> TDecodeDriver::ScheduledFiles() const {
  std::vector<std::string> paths;
  paths.reserve(decodeList_.size());
  for (const TEntry& entry : decodeList_) paths.push_back(entry.Path);
  return paths;
}

// --- Commands ---

void TDecodeDriver::OpenExecute() {
  if (!privileges_.RequireDecoderRights()) return;
  TFileDialogOptions options;
  options.Title = kOpenRawFileTitle;
  options.Filter = kOpenRawFileFilter;
  // The directory of the first configured specification (the whole list
  // can name several directories).
  const std::vector<std::string> fields = ListFields(setup_.Decoder.AutoDecodePath);
  options.InitialDir = fields.empty() ? std::string() : DirectoryPartOf(fields.front());
  if (options.InitialDir.empty()) options.InitialDir = home_;
  const std::optional<std::string> chosen = dialogs_.OpenFile(options);
  if (!chosen) return;
  ScheduleFile(*chosen, ignorePos_);
  ProcessDecodeList();
}

void TDecodeDriver::IgnorePOSExecute() {
  if (!privileges_.RequireOperator()) return;
  ignorePos_ = !ignorePos_;
  view_.SetSwitch(TMainSwitch::IgnorePOS, ignorePos_);
}

void TDecodeDriver::PauseDecodingExecute() {
  if (!privileges_.RequireOperator()) return;
  SetPaused(!flags_.Paused);
}

void TDecodeDriver::DecodeAllExecute() {
  if (!privileges_.RequireOperator()) return;
  setup_.General.DecodeAll = !setup_.General.DecodeAll;
  view_.SetSwitch(TMainSwitch::DecodeAll, setup_.General.DecodeAll);
}

void TDecodeDriver::ShowSwitches() {
  view_.SetSwitch(TMainSwitch::IgnorePOS, ignorePos_);
  view_.SetSwitch(TMainSwitch::PauseDecoding, flags_.Paused);
  view_.SetSwitch(TMainSwitch::DecodeAll, setup_.General.DecodeAll);
}

void TDecodeDriver::SetPaused(bool paused) {
  flags_.Paused = paused;
  view_.SetSwitch(TMainSwitch::PauseDecoding, paused);
}

void TDecodeDriver::DecodeFile(const std::string& path) {
  ScheduleFile(path, ignorePos_);
  ProcessDecodeList();
}

// --- The interactive decoding tool ---

void TDecodeDriver::InteractiveToolOpened() {
  autoTimer_.SetEnabled(false);
  SetPaused(true);
}

void TDecodeDriver::InteractiveToolClosed() {
  SetPaused(false);
  // A SyncTimer tick while the tool was open started AutoIntervalTimer;
  // the grid starts over from SyncTimer.
  autoTimer_.SetEnabled(false);
  StartSchedule();
}

}  // namespace qv
