/*
 * Adapts the main controller and decode driver to the web page's source and action interfaces.
 * TControllerWebSource reads status from the controller on each call. It keeps the current file's
 * progress itself, set by FileStarted and FileProgress and reported only while the driver is busy.
 * TDriverWebActions forwards page actions to the driver or to the automation decoder object.
 */
#include "publish/web/decoder_web_source.h"

#include "base/text_utils.h"
#include "core/main_controller.h"
#include "publish/com/com_server.h"

namespace qv {

TWebStatus TControllerWebSource::Status() {
  TDecodeDriver& driver = controller_.Driver();
  TWebStatus s;
  const TStamp next = driver.NextDecodeTime();
  // A next decode time of 0 means none is scheduled, and it is sent as empty text.
  s.NextDecodeTime = next == 0 ? std::string() : StampText(next);
  // An idle driver reports no current file, so the last file's figures are left out.
  if (!driver.Idle()) {
    s.CurrentFile = file_;
    s.Position = position_;
    s.Size = size_;
    s.Records = records_;
  }
  s.Paused = driver.Paused();
  s.IgnorePOS = driver.IgnorePOS();
  s.DecodeAll = driver.DecodeAll();
  s.DecodeRunActive = driver.DecodeRunActive();
  s.SetupServerConnected =
      controller_.SetupCommandsEnabled() && controller_.Connection().SinkConnected();
  s.ClientsRunning = driver.ClientsOK();
  TUserSession& user = controller_.User();
  s.User = user.Encrypt().UserStatusText(user.CurrentUser());
  s.Detail = DetailLevelName(controller_.Status().DetailLevel());
  return s;
}

const std::deque<std::string>& TControllerWebSource::StatusLines() {
  return controller_.Status().Lines();
}

TQVDataBase& TControllerWebSource::Database() {
  return controller_.Session().Database();
}

std::vector<std::string> TControllerWebSource::Stations() {
  return ListFields(controller_.Session().Setup().General.StationList);
}

std::int32_t TControllerWebSource::DecodeInterval() {
  return controller_.Session().Setup().Decoder.DecodeInterval;
}

TStamp TControllerWebSource::Now() {
  return NowStamp(clock_);
}

void TControllerWebSource::FileStarted(const std::string& path) {
  file_ = path;
  // A new file restarts the counts, so an earlier file's figures never show against it.
  position_ = 0;
  size_ = 0;
  records_ = 0;
}

void TControllerWebSource::FileProgress(std::int64_t position, std::int64_t size,
                                        std::uint64_t records) {
  position_ = position;
  size_ = size;
  records_ = records;
}

// The page made the operator test with its own user; the automation
// object's StartDecode would test the window's user again (in the service,
// usually nobody, who may not decode).
void TDriverWebActions::DecodeNow() {
  driver_.DecodeNowChecked();
}

void TDriverWebActions::SetPaused(bool on) {
  driver_.SetPauseDecoding(on);
}

void TDriverWebActions::SetIgnorePos(bool on) {
  decoder_.SetIgnorePos(on);
  // The switch is set on the decoder object first; the driver then redraws the window's switches
  // so they show the new state.
  driver_.ShowSwitches();
}

void TDriverWebActions::SetDecodeAll(bool on) {
  decoder_.SetDecodeAll(on);
  driver_.ShowSwitches();
}

}  // namespace qv
