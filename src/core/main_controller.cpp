/*
 * Wires the seams into the status sink, decode session, user session, privileges, decode driver
 * and setup connection, each later part taking references to earlier ones. Create sets the
 * switches, then takes the connected path (parameters, decoder, saved items, run list, event sink,
 * user start) or a fallback with only a decoder; both start the heartbeat and pulse timers.
 * CloseQuery refuses until the exit is confirmed and no raw file is read, then saves the items and
 * disconnects; Close stops the timers and clears the database once, also from the destructor.
 */
#include "core/main_controller.h"

#include <exception>

#include "base/text_utils.h"
#include "items/database.h"

namespace qv {

TMainController::TMainController(const TMainControllerSeams& seams, TMainHooks hooks)
    : seams_(seams),
      hooks_(std::move(hooks)),
      windowCloser_(seams.View),
      sink_(seams.Clock, seams.Dialogs, seams.Home),
      session_(seams.Host.Server(), sink_, seams.Clock, seams.Pump, seams.Home) {
  // A full item table asks the user; Abort closes the window.
  session_.SetFullTableSeams(&seams.Dialogs, &windowCloser_);
  // The user object exists from the start with empty access flags, so the
  // switch commands of the creation pass their privilege tests.
  const TUserSessionSeams userSeams{
      seams.Registry,      seams.Dialogs, seams.LoginDialog, seams.ExitDialog, seams.View,
      seams.Host.Server(), sink_,         seams.Timers,      seams.Pump};
  // The user session must exist before the privileges, which the driver then takes by reference.
  user_ = std::make_unique<TUserSession>(userSeams, TDecodeSession::kAppID);
  privileges_ = std::make_unique<TUserPrivileges>(*user_);
  const TDecodeDriverSeams driverSeams{session_.Setup(),  session_.Flags(), sink_,
                                       seams.Pump,        seams.Clock,      seams.Timers,
                                       seams.View,        seams.Dialogs,    *privileges_,
                                       seams.Directories, seams.Clients,    seams.Home};
  // A file handed over before CreateDecoder ran is reported as not read.
  driver_ = std::make_unique<TDecodeDriver>(driverSeams, [this](const TFileDesc& file) {
    // Without parameters there is no decoder to read with.
    if (!session_.DecoderCreated()) return false;
    return session_.Loop().ProcessFile(file);
  });
  driver_->SetScheduleTrusted(seams.Headless);
  ISetupCommandsView& commandsView = *this;
  ISetupRefreshTarget& refreshTarget = *this;
  connection_ =
      std::make_unique<TSetupConnection>(TDecodeSession::kAppID, seams.Host, commandsView,
                                         refreshTarget, sink_, seams.Clock, seams.Pump, seams.Home);
  heartBeat_ = seams.Timers.CreateTimer();
  heartBeat_->SetInterval(kHeartBeatIntervalMs);
  heartBeat_->SetOnTick([this] { HeartBeatTick(); });
  pulse_ = seams.Timers.CreateTimer();
  pulse_->SetInterval(kPulseIntervalMs);
  pulse_->SetOnTick([this] { PulseTick(); });
}

TMainController::~TMainController() {
  if (!closed_) Close();
}

void TMainController::Create(const std::vector<std::string>& arguments) {
  SetCaption(kApplicationCaption);
  // Starting is allowed here; whether it worked is asked again below.
  connection_->EnsureSetupServer(true);
  sink_.SetTracing(false);
  helpFile_ = seams_.Home + kHelpFileName;
  seams_.View.SetDebugMenuVisible(!arguments.empty() &&
                                  LowerCaseText(arguments.front()) == "debug");
  // Both switches are set, then their commands run once: they end off, with
  // their check marks and buttons in step.
  sink_.SetPauseStatus(false);
  driver_->SetIgnorePos(true);
  session_.Flags().Paused = true;
  driver_->IgnorePOSExecute();
  driver_->PauseDecodingExecute();
  if (hooks_.RegisterDdeTopics) hooks_.RegisterDdeTopics();
  sink_.SetDetailLevel(dlMed);
  seams_.View.SetCurrentFile("");
  session_.Flags().Closing = false;
  session_.Flags().Idle = true;
  user_->LoginTimer().SetEnabled(false);
  seams_.View.ShowMinimized();

  // Without a server the decoder is still created, but no parameters, items or run list load; the
  // setup commands are disabled and the window is restored.
  if (connection_->EnsureSetupServer(true) && connection_->ConnectSetupServer()) {
    connection_->RefreshParams();
    session_.CreateDecoder();
    session_.LoadSavedItems();
    session_.CreateItems();
    StartRunList();
    connection_->ConnectEventSink();
    user_->Start();
  } else {
    session_.CreateDecoder();
    sink_.AddStatusMessage(kNoSetupServerMessage);
    SetSetupCommandsEnabled(false);
    seams_.View.RestoreNormal();
  }
  heartBeat_->SetEnabled(true);
  pulse_->SetEnabled(true);
}

void TMainController::StartRunList() {
  // Empty fields of RunList are skipped; a command that fails to start or throws is reported and
  // the rest still run.
  for (const std::string& command : ListFields(session_.Setup().Decoder.RunList)) {
    if (command.empty()) continue;
    try {
      if (!seams_.Processes.StartDetached(command)) {
        sink_.AddStatusMessage(kUnableToRunText + command);
      }
    } catch (const std::exception&) {
      sink_.AddStatusMessage(kUnableToRunText + command);
      // Only a throwing start restores the window; a false return just adds the message.
      seams_.View.RestoreNormal();
    }
  }
}

void TMainController::OnIdle() {
  if (closed_) return;
  const bool closing = session_.Flags().Closing;
  // Two triggers: the idle handler is installed and a close was requested, or a confirmed close
  // waits for the file loop to go idle. The exit is marked confirmed so CloseQuery does not ask.
  if ((idleInstalled_ && closing) || (closeWhenIdle_ && session_.Flags().Idle)) {
    closeWhenIdle_ = false;
    user_->SetExitConfirmed(true);
    seams_.View.CloseWindow();
  }
}

// CloseQuery refuses this first CloseWindow while a file is read; closeWhenIdle_ lets OnIdle
// repeat it once Idle is true.
void TMainController::RequestConfirmedClose() {
  user_->SetExitConfirmed(true);
  closeWhenIdle_ = true;
  seams_.View.CloseWindow();
}

bool TMainController::CloseQuery() {
  if (closed_) return true;
  if (!user_->ConfirmExit()) return false;
  idleInstalled_ = false;
  driver_->StopAutoInterval();
  if (hooks_.AnnounceShutdown) {
    try {
      hooks_.AnnounceShutdown(TDecodeSession::kAppID);
    } catch (const std::exception&) {
      // The clients' answers do not matter on the way out.
    }
    seams_.Pump.Wait(kShutdownAnnounceWaitMs);
  }
  const std::string caption = caption_;
  SetCaption(kShuttingDownCaption);
  driver_->SetClosing();
  if (!session_.Flags().Idle) {
    // The file stops at its next record and keeps its position; a new
    // request ends the program.
    SetCaption(caption);
    return false;
  }
  // The close goes ahead: items are saved only when a decoder exists, otherwise ItemsSaved stays
  // true.
  closeWhenIdle_ = false;
  itemsSaved_ = true;
  saveError_.clear();
  if (session_.DecoderCreated()) {
    // On failure Finish fills saveError_, which also goes to the status sink.
    itemsSaved_ = session_.Finish(saveError_, progress_);
    if (!itemsSaved_) sink_.AddStatusMessage(saveError_);
  }
  if (hooks_.StopDde) hooks_.StopDde();
  connection_->Disconnect();
  return true;
}

void TMainController::Close() {
  // closed_ lets Close run once, whether from the window or the destructor.
  if (closed_) return;
  closed_ = true;
  if (hooks_.CloseToolWindows) hooks_.CloseToolWindows();
  heartBeat_->SetEnabled(false);
  pulse_->SetEnabled(false);
  driver_->StopAutoInterval();
  driver_->SyncTimer().SetEnabled(false);
  user_->LoginTimer().SetEnabled(false);
  if (session_.DecoderCreated()) session_.Database().Clear();
}

void TMainController::RefreshParamsExecute() {
  connection_->RefreshParams();
}

void TMainController::AddRefreshListener(std::function<void()> listener) {
  // Empty functions are not kept, so ParamsRefreshed calls each listener without a check.
  if (listener) refreshListeners_.push_back(std::move(listener));
}

void TMainController::ParamsRefreshed() {
  for (const std::function<void()>& listener : refreshListeners_) listener();
}

void TMainController::EditSetupParametersExecute(const std::function<bool()>& show) {
  if (!user_->RequireDecoderRights()) return;
  // When show answers false the setup is neither fetched again nor announced.
  if (show()) connection_->SetupEdited();
}

void TMainController::InteractiveDecodingExecute(const std::function<void()>& show) {
  if (!user_->RequireOperator() || !user_->RequireDecoderRights()) return;
  driver_->InteractiveToolOpened();
  // The schedule resumes however the tool ends.
  try {
    show();
  } catch (...) {
    driver_->InteractiveToolClosed();
    throw;
  }
  driver_->InteractiveToolClosed();
}

void TMainController::SetSetupCommandsEnabled(bool enabled) {
  setupCommandsEnabled_ = enabled;
  // These eight commands are switched together; the flag answers SetupCommandsEnabled.
  for (const TMainCommand command :
       {TMainCommand::Open, TMainCommand::RefreshParams, TMainCommand::IgnorePOS,
        TMainCommand::PauseDecoding, TMainCommand::DecodeAll, TMainCommand::EditSetupParameters,
        TMainCommand::InteractiveDecoding, TMainCommand::StationSummary}) {
    seams_.View.SetCommandEnabled(command, enabled);
  }
}

bool TMainController::FileBeingRead() const {
  return !session_.Flags().Idle;
}

void TMainController::SetAutoIntervalEnabled(bool enabled) {
  driver_->AutoIntervalTimer().SetEnabled(enabled);
}

void TMainController::SetDecodeInterval(std::int64_t intervalMs) {
  driver_->SetAutoIntervalMs(intervalMs);
}

void TMainController::ClearRatingTables() {
  session_.ClearRatingTables();
}

void TMainController::ShowDecodeAll(bool on) {
  seams_.View.SetSwitch(TMainSwitch::DecodeAll, on);
}

void TMainController::UserChanged(const std::string& senderAppId, const std::string& user,
                                  const std::string& access) {
  user_->ApplyUserChange(senderAppId, user, access);
}

void TMainController::HeartBeatTick() {
  if (!hooks_.HeartBeat) return;
  try {
    hooks_.HeartBeat(TDecodeSession::kAppID);
  } catch (const std::exception&) {
    // A client that cannot be told is not our failure.
  }
}

void TMainController::PulseTick() {
  // The timer is stopped while the hook runs and restarted only if Close has not run meanwhile, so
  // a Close inside the hook keeps it off.
  pulse_->SetEnabled(false);
  if (hooks_.Pulse) {
    try {
      hooks_.Pulse(seams_.Clock.LocalNowValue());
    } catch (const std::exception&) {
      // The servers' own failures end with them.
    }
  }
  if (!closed_) pulse_->SetEnabled(true);
}

void TMainController::SetCaption(const std::string& caption) {
  // caption_ is kept so CloseQuery can restore the caption it replaced with the shutting-down
  // text.
  caption_ = caption;
  seams_.View.SetCaption(caption);
}

}  // namespace qv
