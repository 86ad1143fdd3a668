// qvctl params and qvctl channels: the decoder parameter dialog for an
// operator without a display.  Both go through the dialog's own object, so
// the checks, the messages, the writes and their order are the dialog's.
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/dialogs.h"
#include "base/event_pump.h"
#include "base/text_utils.h"
#include "commands.h"
#include "platform/local_zone.h"
#include "platform/registry_file.h"
#include "platform/runtime_dir.h"
#include "platform/setup_client.h"
#include "platform/system_clock.h"
#include "setup/home_directory.h"
#include "setup/setup_load.h"
#include "tools/decoder_params.h"

namespace qvctl {

// Implements the params and channels commands by driving the decoder parameter dialog's object
// (TDecoderParms) through a TSession that holds a setup server client, console dialogs, a file
// system and a clock as its seams. Each command checks its own arguments first. Open then
// connects. For params it loads the decoder's records as the decoder loads them, and for channels
// it uses empty ones; either way it calls Show. Set writes the parsed fields into the dialog's
// controls and calls Ok. Channel edits go through AddChannel, UpdateChannel or DeleteChannel and
// then WriteChannels. A successful write ends with Announce, so exit code 0 means both the save
// and the announcement worked; usage errors give 2 and other failures 1.
const char* const kParamsUsage =
    "  params show            prints the decoder's own setup parameters as the\n"
    "                         parameter dialog shows them, one FIELD<TAB>VALUE a line\n"
    "  params set [--create-dirs] FIELD VALUE [FIELD VALUE...]\n"
    "                         changes them as the dialog's OK does: the same checks and\n"
    "                         messages, a missing folder created only when agreed (asked\n"
    "                         on a terminal; --create-dirs agrees), then the channels and\n"
    "                         both records written and the change announced.  FIELDs:\n"
    "                         AutoDecodePath (directories, comma-separated),\n"
    "                         AutoDecodeFile (mask), BaseTime and DecodeInterval\n"
    "                         (HH:MM:SS), DecodeToLocalTime, CustomGMTOffset (yes/no),\n"
    "                         GMTOffset (hours; needs CustomGMTOffset yes), TablePath,\n"
    "                         RunList, ClientList, StoreQuality (yes/no), QualityPath,\n"
    "                         SaveItems (yes/no)\n"
    "  channels list          prints the receiver channels, CHANNEL<TAB>FORMAT a line\n"
    "  channels add CHANNEL [FORMAT]\n"
    "  channels update CHANNEL FORMAT\n"
    "  channels delete CHANNEL\n"
    "                         edit the channel list as the dialog's Add, Update and\n"
    "                         Delete do (7 is channel 007), then write it and announce\n"
    "                         the change.  FORMAT: GOESTimed, GOESRandom, ARGOS,\n"
    "                         INTLTimed or INTLRandom; without one, GOESTimed for\n"
    "                         channels up to 100 and GOESRandom above\n";

namespace {

// The identity under which qvctl announces its changes: the running
// decoder refreshes on an announcement that is not its own.
constexpr const char* kQvctlAppID = "{qvctl}";

// Prints the problem with a pointer to the help and returns 2, the exit code of every usage error
// in this file.
int BadUsage(const std::string& problem) {
  std::cerr << "qvctl: " << problem << "\nTry 'qvctl --help'.\n";
  return 2;
}

// Returns 1 after printing; Open hands this code back through its optional so callers can return
// it as is.
int Failed(const std::string& what) {
  std::cerr << "qvctl: " << what << '\n';
  return 1;
}

// Message boxes on standard error; the create question asked on a
// terminal, answered Yes with --create-dirs and No otherwise.
class TConsoleDialogs : public qv::NullDialogs {
 public:
  explicit TConsoleDialogs(bool createDirs) : createDirs_(createDirs) {}
  // A box that is not a confirmation is echoed to standard error and then answered as the base
  // NullDialogs answers it. A confirmation is Yes with --create-dirs. Without it, the answer is No
  // when standard input is not a terminal, so a script never blocks on a prompt. On a terminal
  // only a reply starting with y or Y counts as Yes; an empty line or end of input is No.
  qv::TDialogAnswer MessageBox(qv::TDialogKind kind, const std::string& text,
                               qv::TDialogButtons buttons, const std::string& caption) override {
    if (kind != qv::TDialogKind::Confirmation) {
      std::cerr << "qvctl: " << text << '\n';
      return NullDialogs::MessageBox(kind, text, buttons, caption);
    }
    if (createDirs_) return qv::TDialogAnswer::Yes;
    if (::isatty(STDIN_FILENO) != 1) {
      std::cerr << "qvctl: " << text << " No (give --create-dirs to create it)\n";
      return qv::TDialogAnswer::No;
    }
    std::cerr << text << " [y/N] " << std::flush;
    std::string answer;
    std::getline(std::cin, answer);
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y') ? qv::TDialogAnswer::Yes
                                                                     : qv::TDialogAnswer::No;
  }

 private:
  bool createDirs_;
};

// Waiting for the setup server's readiness lets time pass.
class TSleepPump : public qv::IEventPump {
 public:
  // Hands pending Qt events to the event loop; Wait really sleeps, so LoadSetup's waits for the
  // server's readiness take real time.
  void ProcessPendingEvents() override { QCoreApplication::processEvents(); }
  void Wait(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

// A connection to the setup server and the dialog's object over it.
struct TSession {
  explicit TSession(const std::string& runtime, bool createDirs)
      : client(qv::SetupServerSocket(runtime)), dialogs(createDirs) {
    client.SetKeepAnswers(false);
  }
  qv::TSetupClient client;
  TConsoleDialogs dialogs;
  qv::TFileSystemDirectories directories;
  qv::SystemClock clock;
  // Built from the members above, which already exist because members are initialised in
  // declaration order; moving parms above them would hand it unconstructed objects.
  qv::TDecoderParms parms{
      qv::TDecoderParmsSeams{client, dialogs, directories, clock, &qv::LocalZoneBiasSeconds}};
  // Filled by LoadSetup only when Open is asked for the records; for channels it stays
  // default-constructed and Show gets its default Decoder and General.
  qv::TProcessSetup setup;
};

// Status sink for LoadSetup: every message goes to standard error with the qvctl prefix, at the
// low detail level and never traced.
class TQuietStatus : public qv::IStatusSink {
 public:
  void AddStatusMessage(const std::string& text) override {
    std::cerr << "qvctl: " << text << '\n';
  }
  int DetailLevel() const override { return qv::dlLow; }
  bool Tracing() const override { return false; }
};

// Connects and shows the dialog's object on the decoder's records (loaded
// as the decoder loads them) or, for the channels, on empty ones.
std::optional<int> Open(TSession& s, bool records) {
  std::string error;
  // An unreachable server fails with exit code 1 before anything else is done.
  if (!s.client.Connect(error)) return Failed("no setup server is running (" + error + ")");
  if (records) {
    std::error_code ec;
    // The loaded registry and the working directory both go to HomeDirectory. The error_code form
    // of current_path keeps a failure there from throwing.
    qv::TRegistryFile registry(qv::RegistryFilePath());
    registry.Load();
    const std::string home =
        qv::HomeDirectory(registry, std::filesystem::current_path(ec).string());
    TQuietStatus status;
    TSleepPump pump;
    if (!qv::LoadSetup(s.client, status, s.clock, pump, home, s.setup)) {
      return Failed("Error 6: An error occurred while retrieving parameters from ROVaved");
    }
  }
  // Runs for both commands, so the channel list is read even for params, and a failure to read it
  // ends either command.
  s.parms.Show(s.setup.Decoder, s.setup.General, true, true);
  if (!s.parms.ChannelsLoaded()) return Failed("cannot read the channels: " + s.client.LastError());
  // nullopt means the dialog's object is ready; any other value is the exit code to return.
  return std::nullopt;
}

// Runs only after a successful write, so a failure here still leaves the change saved, as its
// message says.
int Announce(TSession& s) {
  if (!s.client.AnnounceSetupChange(kQvctlAppID)) {
    return Failed("saved, but the change could not be announced: " + s.client.LastError());
  }
  return 0;
}

enum class TKind { Text, Time, Switch };

// A parameter dialog field: Text and Time kinds use the Text member pointer, the Switch kind uses
// Switch, and the unused one stays null.
struct TField {
  const char* Name;
  TKind Kind;
  std::string qv::TDecoderParmsControls::*Text = nullptr;
  bool qv::TDecoderParmsControls::*Switch = nullptr;
};

using C = qv::TDecoderParmsControls;
// The order here is the order params show prints. QualityFile is listed so show prints it, but Set
// refuses it as an unknown field.
const TField kFields[] = {
    {"AutoDecodePath", TKind::Text, &C::AutoPath},
    {"AutoDecodeFile", TKind::Text, &C::AutoFile},
    {"BaseTime", TKind::Time, &C::BaseTime},
    {"DecodeInterval", TKind::Time, &C::AutoInterval},
    {"DecodeToLocalTime", TKind::Switch, nullptr, &C::GMTToLocal},
    {"CustomGMTOffset", TKind::Switch, nullptr, &C::CustomGMT},
    {"GMTOffset", TKind::Text, &C::GMTOffset},
    {"TablePath", TKind::Text, &C::TablePath},
    {"RunList", TKind::Text, &C::RunParams},
    {"ClientList", TKind::Text, &C::Clients},
    {"StoreQuality", TKind::Switch, nullptr, &C::StoreQuality},
    {"QualityPath", TKind::Text, &C::QualityPath},
    {"QualityFile", TKind::Text, &C::QualityFile},
    {"SaveItems", TKind::Switch, nullptr, &C::SaveItems},
};

// Case-insensitive lookup, so baseTime finds BaseTime; null for a name not in kFields.
const TField* FindField(const std::string& name) {
  for (const TField& f : kFields) {
    if (qv::SameTextIgnoringCase(name, f.Name)) return &f;
  }
  return nullptr;
}

// Yes, y, true, on and 1, or their negatives, in any case. Anything else, the empty string
// included, is nullopt, so callers can tell no from invalid.
std::optional<bool> ParseSwitch(const std::string& text) {
  for (const char* yes : {"yes", "y", "true", "on", "1"}) {
    if (qv::SameTextIgnoringCase(text, yes)) return true;
  }
  for (const char* no : {"no", "n", "false", "off", "0"}) {
    if (qv::SameTextIgnoringCase(text, no)) return false;
  }
  return std::nullopt;
}

// HH:MM:SS, as the dialog's masked time edits take it.
bool IsTimeText(const std::string& t) {
  // Only the shape is checked: 99:99:99 passes here, and no range is checked in this function.
  if (t.size() != 8 || t[2] != ':' || t[5] != ':') return false;
  for (std::size_t i : {0, 1, 3, 4, 6, 7}) {
    if (t[i] < '0' || t[i] > '9') return false;
  }
  return true;
}

// Loads the records through Open, then prints every kFields entry in order, with switches as yes
// or no and texts as stored.
int Show(TSession& s) {
  if (const auto failed = Open(s, true)) return *failed;
  const C& c = s.parms.Controls();
  for (const TField& f : kFields) {
    std::cout << f.Name << '\t';
    if (f.Kind == TKind::Switch) {
      std::cout << (c.*f.Switch ? "yes" : "no");
    } else {
      std::cout << c.*f.Text;
    }
    std::cout << '\n';
  }
  return 0;
}

// Every pair is checked before a session exists, so a usage error never reaches the server. The
// values then go into the controls in command-line order, and a field given twice keeps its last
// value.
int Set(const std::string& runtime, std::vector<std::string> args) {
  bool createDirs = false;
  // Recognised only as the first argument; anywhere else it is taken as a field name and refused
  // as unknown.
  if (!args.empty() && args[0] == "--create-dirs") {
    createDirs = true;
    args.erase(args.begin());
  }
  // An empty list or an odd count, for example BaseTime with no value, is a usage error.
  if (args.empty() || args.size() % 2 != 0) return BadUsage("params set needs FIELD VALUE pairs");
  // Checked before anything is asked of the server.
  for (std::size_t i = 0; i < args.size(); i += 2) {
    const TField* f = FindField(args[i]);
    if (f == nullptr || f->Text == &C::QualityFile) return BadUsage("unknown field " + args[i]);
    if (f->Kind == TKind::Switch && !ParseSwitch(args[i + 1])) {
      return BadUsage(std::string(f->Name) + " needs yes or no");
    }
    if (f->Kind == TKind::Time && !IsTimeText(args[i + 1])) {
      return BadUsage(std::string(f->Name) + " needs HH:MM:SS");
    }
  }
  TSession s(runtime, createDirs);
  if (const auto failed = Open(s, true)) return *failed;
  bool offsetGiven = false;
  for (std::size_t i = 0; i < args.size(); i += 2) {
    // FindField cannot return null here, because every name already passed the loop above.
    const TField& f = *FindField(args[i]);
    const std::string& value = args[i + 1];
    // The two GMT switches go through the dialog's setters; the other switches and the texts are
    // written straight into the controls.
    if (f.Switch == &C::GMTToLocal) {
      s.parms.SetGMTToLocal(*ParseSwitch(value));
    } else if (f.Switch == &C::CustomGMT) {
      s.parms.SetCustomGMT(*ParseSwitch(value));
    } else if (f.Kind == TKind::Switch) {
      s.parms.Controls().*f.Switch = *ParseSwitch(value);
    } else {
      s.parms.Controls().*f.Text = value;
      // Remembered so the CustomGMT check runs after all pairs. "GMTOffset 5 CustomGMTOffset yes"
      // is accepted, and so is "GMTOffset 5" alone when the loaded CustomGMT is already yes.
      offsetGiven = offsetGiven || f.Text == &C::GMTOffset;
    }
  }
  if (offsetGiven && !s.parms.Controls().CustomGMT) {
    return BadUsage("GMTOffset is used only with CustomGMTOffset yes");
  }
  // A refusal from Ok returns 1 with no extra text here, and nothing is announced.
  if (!s.parms.Ok(s.setup.Decoder, s.setup.General)) return 1;
  return Announce(s);
}

// Maps a FORMAT argument through MessageFormatIndex to the spelling stored in kMessageFormats;
// nullopt when it matches none.
std::optional<std::string> FormatArgument(const std::string& text) {
  const int position = qv::MessageFormatIndex(text);
  if (position < 0) return std::nullopt;
  return std::string(qv::kMessageFormats[position]);
}

// The line of a channel: the one listed as typed, else the one listed as
// the dialog pads it (7 is 007); -1 when it is not listed.
int FindChannel(const qv::TDecoderParms& parms, const std::string& typed) {
  std::string padded = typed;
  if (padded.size() < 3) padded.insert(0, 3 - padded.size(), '0');
  const auto& channels = parms.Controls().Channels;
  int found = -1;
  for (std::size_t i = 0; i < channels.size(); ++i) {
    const std::string& listed = channels[i].Channel;
    if (listed == typed) return static_cast<int>(i);
    if (listed == padded && found < 0) found = static_cast<int>(i);
  }
  return found;
}

}  // namespace

// Dispatches show and set; --help prints the usage of both the params and the channels commands.
int Params(const std::string& runtime, const std::vector<std::string>& args) {
  if (args.empty()) return BadUsage("params needs a command: show or set");
  if (args[0] == "--help") {
    std::cout << "Usage: qvctl [--runtime-dir DIR] params|channels COMMAND [ARGS]\n\n"
              << kParamsUsage;
    return 0;
  }
  if (args[0] == "show") {
    if (args.size() != 1) return BadUsage("params show takes no arguments");
    TSession s(runtime, false);
    return Show(s);
  }
  // Everything after set goes to Set, which handles --create-dirs itself.
  if (args[0] == "set") return Set(runtime, {args.begin() + 1, args.end()});
  return BadUsage("unknown params command " + args[0]);
}

// All argument checks come before connecting. Open then shows the dialog on empty records. list
// prints the channel list from the controls, while add, update and delete edit it and write only
// the channels.
int Channels(const std::string& runtime, const std::vector<std::string>& args) {
  if (args.empty()) return BadUsage("channels needs a command: list, add, update or delete");
  const std::string& command = args[0];
  // Reuses the params help, which also describes the channels commands.
  if (command == "--help") return Params(runtime, args);
  const std::size_t given = args.size() - 1;
  std::optional<std::string> format;
  if (command == "list") {
    if (given != 0) return BadUsage("channels list takes no arguments");
  } else if (command == "add" || command == "update") {
    // add takes one or two arguments and update exactly two, a channel and a format.
    if (given < (command == "add" ? 1u : 2u) || given > 2) {
      return BadUsage("channels " + command +
                      (command == "add" ? " needs CHANNEL [FORMAT]" : " needs CHANNEL FORMAT"));
    }
    if (given == 2) {
      format = FormatArgument(args[2]);
      if (!format) return BadUsage("unknown message format " + args[2]);
    }
  } else if (command == "delete") {
    if (given != 1) return BadUsage("channels delete needs CHANNEL");
  } else {
    return BadUsage("unknown channels command " + command);
  }
  // An empty channel argument is refused for every command that takes one.
  if (given >= 1 && args[1].empty()) return BadUsage("the channel is empty");

  TSession s(runtime, false);
  if (const auto failed = Open(s, false)) return *failed;
  qv::TDecoderParms& parms = s.parms;
  if (command == "list") {
    for (const qv::TChannelEntry& e : parms.Controls().Channels) {
      std::cout << e.Channel << '\t' << e.Format << '\n';
    }
    return 0;
  }
  bool done = false;
  if (command == "add") {
    parms.Controls().ChannelEdit = args[1];
    // Without FORMAT the topic is empty.
    parms.Controls().Topic = format.value_or("");
    done = parms.AddChannel();
  } else {
    const int line = FindChannel(parms, args[1]);
    if (line < 0) return Failed("the channel " + args[1] + " is not configured");
    // The selected line is the one UpdateChannel and DeleteChannel act on, as when a line is
    // clicked in the dialog.
    parms.SelectChannel(line);
    if (command == "update") {
      // format is set here: update needs exactly two arguments, and the second passed
      // FormatArgument.
      parms.Controls().Topic = *format;
      done = parms.UpdateChannel();
    } else {
      done = parms.DeleteChannel();
    }
  }
  // A refused edit writes nothing and exits with 1.
  if (!done) return 1;
  // Only the channel list is written here, not the decoder records.
  if (!parms.WriteChannels()) return Failed(qv::kUpdateFailedText);
  return Announce(s);
}

}  // namespace qvctl
