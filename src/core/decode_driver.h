#pragma once
// The decode driver: when raw files are decoded, which ones and in which
// order.  It keeps the decode grid (a decode interval aligned to a base
// time) with its two timers, the decode list of scheduled files, the
// switches (Ignore POS, Pause Decoding, Decode All) and the run flags, and
// works the list off through the file loop while the client programs run.
// Runs start from the timers, from the window's commands and from
// automation clients.  Everything runs on the main thread: the long loops
// let events run between their steps, so a command, a timer tick or a
// client's call can arrive in the middle of a run; the flags keep order.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/client_programs.h"
#include "base/clock.h"
#include "base/dialogs.h"
#include "base/directory_lister.h"
#include "base/event_pump.h"
#include "base/long_timer.h"
#include "base/stamp.h"
#include "base/status_sink.h"
#include "base/timer.h"
#include "core/action_privileges.h"
#include "core/file_loop.h"
#include "core/main_view.h"
#include "rawinput/position_file.h"
#include "setup/setup_load.h"

namespace qv {

// The wait between two looks at the Pause Decoding switch.
inline constexpr int kPauseWaitMs = 200;

inline constexpr char kFinishedDecodingText[] = "Finished decoding files";
inline constexpr char kTimeChangeText[] = "System time change detected";
inline constexpr char kAlreadyScheduledText[] = " is already scheduled to be decoded";
inline constexpr char kCannotScheduleText[] = " cannot be added to decoding list";
inline constexpr char kClientMissingFormat[] =
    "Error 506:  %p client is not running.  Decoding of files stopped";
inline constexpr char kOpenRawFileTitle[] = "Open Raw File";
inline constexpr char kOpenRawFileFilter[] = "Raw Files (*.raw, *.txt)|*.raw;*.txt|All Files|*.*";

// The next time on the grid base + k * interval strictly after `now`, or
// `now` itself when the interval is 0; 0 (none) when that time does not fit
// in a stamp.
TStamp NextDecodeTimeAfter(TStamp now, std::int32_t interval, TStamp base);

struct TDecodeDriverSeams {
  TProcessSetup& Setup;  // the process-wide records (replaced at every load)
  TDriverFlags& Flags;   // the switches the file loop reads
  IStatusSink& Status;
  IEventPump& Pump;
  const IClock& Clock;
  ITimerFactory& Timers;
  IMainView& View;
  IDialogs& Dialogs;
  IActionPrivileges& Privileges;
  IDirectoryLister& Directories;
  IClientPrograms& Clients;
  std::string Home;  // the open dialog's directory when no path is configured
};

class TDecodeDriver {
 public:
  // Reads one raw file (TFileLoop::ProcessFile): true when it was read to
  // its end.
  using TProcessFile = std::function<bool(const TFileDesc& file)>;

  TDecodeDriver(const TDecodeDriverSeams& seams, TProcessFile processFile);
  TDecodeDriver(const TDecodeDriver&) = delete;
  TDecodeDriver& operator=(const TDecodeDriver&) = delete;

  // --- Operations ---
  // One decode run over the auto decode path list (the Decode Now command,
  // every timer tick, the automation client's StartDecode).
  void DecodeNow();
  // A run as a timer tick starts it (without the privilege test when the
  // schedule is trusted).
  void ScheduledRun();
  // Appends every file that matches a file specification.
  void ScheduleMask(const std::string& specification);
  // Appends one file unless a path equal to it (ignoring case) is listed.
  void ScheduleFile(const std::string& path, bool ignorePos);
  // Works the list off from the front while the client programs run.  A
  // call that arrives while the list is being worked off returns at once:
  // the running loop reads what was appended.
  void ProcessDecodeList();
  // The client check: every program of the client list runs.
  bool ClientsRunning();
  // Computes the next decode time, shows it and arms SyncTimer.
  void StartSchedule();

  // --- Parameters and events ---
  // Sets AutoIntervalTimer's interval (the decode interval in ms); the
  // parameter load calls it with every decoder setup it loads.
  void SetAutoIntervalMs(std::int64_t ms) { autoTimer_.SetInterval(ms); }
  // AutoIntervalTimer off (a refresh, a shutdown, a close).
  void StopAutoInterval() { autoTimer_.SetEnabled(false); }
  // After every successful parameter load: the Decode All switch shows the
  // loaded value and the grid is armed.
  void ParametersLoaded();
  // The wall clock was set.
  void SystemTimeChanged();
  // The close request: the current file stops at its next record and no
  // further file is read.
  void SetClosing() { flags_.Closing = true; }
  // When set, the runs that SyncTimer and AutoIntervalTimer start skip the
  // privilege test: the headless service decodes on its schedule with its
  // own rights, whoever is logged in.  Commands keep their tests.
  void SetScheduleTrusted(bool trusted) { scheduleTrusted_ = trusted; }

  // --- Commands of the main window (each with its privilege test) ---
  void OpenExecute();
  void DecodeNowExecute() { DecodeNow(); }
  void IgnorePOSExecute();
  void PauseDecodingExecute();
  void DecodeAllExecute();
  // Shows the three switches as they stand.
  void ShowSwitches();

  // --- The automation object (no privilege test, no check marks) ---
  // Schedules one file and works the list off; returns when that run ends
  // (at once when a run is already working the list off).
  void DecodeFile(const std::string& path);
  void StartDecode() { DecodeNow(); }
  void SetIgnorePos(bool on) { ignorePos_ = on; }
  void SetDecodeAll(bool on) { setup_.General.DecodeAll = on; }

  // --- Remote pages that made their own privilege test ---
  // (the web page checks the rights of its own log-in, not the window's user)
  // One decode run as Decode Now starts it, without a second test.
  void DecodeNowChecked() { Run(); }
  // Sets the Pause Decoding switch and shows it.
  void SetPauseDecoding(bool on) { SetPaused(on); }

  // --- The interactive decoding tool ---
  void InteractiveToolOpened();
  void InteractiveToolClosed();

  // --- State ---
  bool Paused() const { return flags_.Paused; }
  bool IgnorePOS() const { return ignorePos_; }
  bool DecodeAll() const { return setup_.General.DecodeAll; }
  bool DecodeRunActive() const { return decodeRunActive_; }
  bool Idle() const { return flags_.Idle; }
  bool Closing() const { return flags_.Closing; }
  bool ClientsOK() const { return clientsOK_; }
  TStamp NextDecodeTime() const { return nextDecodeTime_; }
  // The paths of the decode list, first to be processed first.
  std::vector<std::string> ScheduledFiles() const;
  TLongTimer& SyncTimer() { return syncTimer_; }
  TLongTimer& AutoIntervalTimer() { return autoTimer_; }

 private:
  struct TEntry {
    std::string Path;
    std::unique_ptr<TFileDesc> File;
  };

  // Recomputes the next decode time from now and shows it; the time now.
  TStamp UpdateNextDecodeTime();
  void SyncTick();
  // One decode run after the privilege test.
  void Run();
  void SetPaused(bool paused);

  TProcessSetup& setup_;
  TDriverFlags& flags_;
  IStatusSink& status_;
  IEventPump& pump_;
  const IClock& clock_;
  IMainView& view_;
  IDialogs& dialogs_;
  IActionPrivileges& privileges_;
  IDirectoryLister& directories_;
  IClientPrograms& clients_;
  std::string home_;
  TProcessFile processFile_;

  std::deque<TEntry> decodeList_;
  // The listed paths in lower case: the duplicate test.
  std::unordered_set<std::string> listedPaths_;
  bool ignorePos_ = false;
  bool decodeRunActive_ = false;
  bool listRunning_ = false;
  bool clientsOK_ = false;
  bool scheduleTrusted_ = false;
  TStamp nextDecodeTime_ = 0;
  TLongTimer syncTimer_;
  TLongTimer autoTimer_;
};

}  // namespace qv
