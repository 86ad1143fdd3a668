/*
 * Runs the decoder's link to the setup server. TSetupConnection starts and connects the server
 * through its host. It advises a TEventSink that routes each server event back to HandleEvent, and
 * it loads parameters into the refresh target. ResetCom tears the whole link down and builds it
 * again, while SetupEdited refreshes and then announces the change under appId_. Disconnect keeps
 * the unadvised sink in retired_, so a sink that is still delivering the event that caused the
 * disconnect stays alive.
 */
#include "core/setup_connection.h"

#include <exception>

namespace qv {

void TEventSink::SetupEvent(const TSetupEvent& event) {
  owner_.HandleEvent(event);
}

TSetupConnection::TSetupConnection(std::string appId, ISetupServerHost& host,
                                   ISetupCommandsView& view, ISetupRefreshTarget& target,
                                   IStatusSink& status, const IClock& clock, IEventPump& pump,
                                   std::string home)
    : appId_(std::move(appId)),
      host_(host),
      view_(view),
      target_(target),
      status_(status),
      clock_(clock),
      pump_(pump),
      home_(std::move(home)) {}

TSetupConnection::~TSetupConnection() {
  Disconnect();
}

// Polls only after a successful start, once per kServerCheckIntervalMs through the pump. A server
// that answers on the third check returns true after about 3000 ms, and after 11 misses (about 11
// s) the method gives up.
bool TSetupConnection::EnsureSetupServer(bool startWhenMissing) {
  if (host_.ServerRunning()) return true;
  if (!startWhenMissing || !host_.StartServer()) return false;
  for (int check = 0; check < kServerChecks; ++check) {
    pump_.Wait(kServerCheckIntervalMs);
    if (host_.ServerRunning()) return true;
  }
  return false;
}

bool TSetupConnection::ConnectSetupServer() {
  // Drops any earlier connection first, and a half-made one on failure, so a failed connect leaves
  // the host disconnected.
  host_.DisconnectServer();
  if (host_.ConnectServer()) return true;
  host_.DisconnectServer();
  return false;
}

void TSetupConnection::Disconnect() {
  if (sink_) {
    try {
      host_.Server().Unadvise(cookie_);
    } catch (...) {
      // A server that is gone cannot take the sink back; nothing to do.
    }
    // Only a sink that was advised is retired, and the sink retired before is destroyed here, one
    // disconnection later.
    retired_ = std::move(sink_);
    cookie_ = 0;
  }
  host_.DisconnectServer();
}

bool TSetupConnection::ConnectEventSink() {
  auto sink = std::make_unique<TEventSink>(*this);
  const std::uint32_t cookie = host_.Server().Advise(sink.get());
  // A zero cookie means the server refused, so the new sink is destroyed and sink_ and cookie_
  // keep their old values.
  if (cookie == 0) return false;
  sink_ = std::move(sink);
  cookie_ = cookie;
  return true;
}

bool TSetupConnection::RefreshParams() {
  target_.SetAutoIntervalEnabled(false);
  if (target_.FileBeingRead()) status_.AddStatusMessage(kWaitingForFileMessage);
  status_.AddStatusMessage(kRetrievingMessage);
  target_.ClearRatingTables();
  bool loaded = false;
  // Any exception from LoadSetup counts as a failed load. The lambda forwards the decoder interval
  // to the target's timer.
  try {
    loaded = LoadSetup(host_.Server(), status_, clock_, pump_, home_, target_.ProcessSetup(),
                       [this](std::int64_t ms) { target_.SetDecodeInterval(ms); });
  } catch (const std::exception&) {
    loaded = false;
  }
  if (loaded) {
    // A failure after the load only restores the window: the refresh still counts as loaded and
    // ParamsRefreshed still runs.
    try {
      target_.ShowDecodeAll(target_.ProcessSetup().General.DecodeAll);
      target_.StartSchedule();
      target_.SetIdleHandlerInstalled(true);
    } catch (const std::exception&) {
      target_.RestoreNormalWindow();
    }
    target_.ParamsRefreshed();
    return true;
  }
  target_.RestoreNormalWindow();
  status_.AddStatusMessage(kRefreshFailedMessage);
  target_.SetIdleHandlerInstalled(false);
  return false;
}

bool TSetupConnection::ResetCom() {
  Disconnect();
  if (EnsureSetupServer(true) && ConnectSetupServer()) {
    view_.SetSetupCommandsEnabled(true);
    // The result of advising is not checked, so the commands are enabled and true is returned even
    // without a sink.
    ConnectEventSink();
    return true;
  }
  status_.AddStatusMessage(kResetComFailedMessage);
  view_.SetSetupCommandsEnabled(false);
  return false;
}

bool TSetupConnection::SetupEdited() {
  const bool refreshed = RefreshParams();
  host_.Server().AnnounceSetupChange(appId_);
  return refreshed;
}

void TSetupConnection::HandleEvent(const TSetupEvent& event) {
  // A missing argument reads as empty text, so an event without arguments gives an empty sender.
  const auto text = [&event](std::size_t i) {
    std::string out;
    if (i < event.Args.size()) event.Args[i].ToText(out);
    return out;
  };
  switch (event.DispatchId) {
    case seRefresh:
    case seRefresh2: {
      lastSender_ = text(0);
      // An event that names this program, such as the announce from SetupEdited, is ignored.
      if (lastSender_ == appId_) return;
      status_.AddStatusMessage(kRefreshReceivedMessage);
      RefreshParams();
      return;
    }
    case seShutdown:
      status_.AddStatusMessage(kShutdownReceivedMessage);
      target_.SetAutoIntervalEnabled(false);
      view_.SetSetupCommandsEnabled(false);
      target_.MarkExitConfirmed();
      target_.RequestClose();
      return;
    case seResetLinks:
      lastSender_ = text(0);
      if (lastSender_ == appId_) return;
      ResetCom();
      return;
    case seUserChange:
      lastSender_ = text(0);
      // User changes are passed on even when this program sent them.
      target_.UserChanged(lastSender_, text(1), text(2));
      return;
    default:
      return;
  }
}

}  // namespace qv
