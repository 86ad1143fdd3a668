// qvtune: trial decodes of one station's messages in a framed raw message
// text file, with the setup store in process or the running setup server
// (--server): find the messages, decode
// one with a sensor's stored scheme, a generic scheme or a scheme given on
// the command line, and save a scheme after the log-in and rights check.
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/clock.h"
#include "base/dialogs.h"
#include "base/event_pump.h"
#include "base/stamp.h"
#include "base/status_sink.h"
#include "base/timer.h"
#include "base/version.h"
#include "interactive/interactive_tool.h"
#include "interactive/raw_search.h"
#include "interactive/scheme_patch.h"
#include "platform/registry_file.h"
#include "platform/runtime_dir.h"
#include "platform/setup_client.h"
#include "platform/system_clock.h"
#include "platform/terminal.h"
#include "setup/null_setup_server.h"
#include "setup/setup_load.h"
#include "setup/setup_store.h"
#include "users/user_session.h"

namespace {

// Exit statuses here match main, Find and DecodeOrSave: UsageError returns 2 and Fail returns 1.
constexpr char kUsage[] =
    "Usage: qvtune COMMAND FILE [OPTIONS]\n"
    "\n"
    "Trial decodes of one station's messages in a framed raw message text file\n"
    "(messages framed by SOH and ETX; the file's name begins with yyyymmddhhmm).\n"
    "\n"
    "Commands:\n"
    "  find FILE (--satid ID | --station S) [--type N] [--baud300]\n"
    "      list the station's messages that pass the type's check: byte offset,\n"
    "      message time and length\n"
    "  decode FILE --station S (--sensor NAME | --generic | --battery | --ascii)\n"
    "         [--type N] [--baud300] [--at OFFSET] [--scheme JSON]\n"
    "      decode the first message of the station at or after byte OFFSET and\n"
    "      print the rows of the Decoded Data view\n"
    "  save FILE --station S --sensor NAME [decode options] [--user NAME]\n"
    "         [--password-stdin]\n"
    "      decode as above, then write the sensor's scheme (with the --scheme\n"
    "      changes) to the setup store (with --server: the setup server), after\n"
    "      the log-in and rights check\n"
    "\n"
    "Entries:\n"
    "  --sensor NAME   the sensor's stored scheme (or, with --scheme, the stored\n"
    "                  scheme with those fields changed)\n"
    "  --generic       every value of an Orvane message (types 0 to 2)\n"
    "  --battery       the battery value of an Orvane message\n"
    "  --ascii         every \":\" group of an Orvane ASCII message (type 1)\n"
    "\n"
    "Options:\n"
    "  --setup FILE       the setup store (default: ./setup.json)\n"
    "  --server           ask the running setup server (rovaved, on the socket in\n"
    "                     the runtime directory: $QV_RUNTIME_DIR, else\n"
    "                     $XDG_RUNTIME_DIR/quovelle) instead of a setup store\n"
    "  --registry FILE    the registry file with the user accounts (default:\n"
    "                     $QV_REGISTRY, else the usual places)\n"
    "  --type N           message type: 0 Orvane Binary SelfTimed (default),\n"
    "                     1 Orvane ASCII SelfTimed, 2 Orvane Binary Random,\n"
    "                     3 Other Binary SelfTimed, 4 Other ASCII SelfTimed,\n"
    "                     5 Other Binary Random\n"
    "  --baud300          a 300/1200 baud message (one extra leading character)\n"
    "  --at OFFSET        start the search at this byte offset (default 0)\n"
    "  --scheme JSON      scheme fields to change, as a JSON object of column\n"
    "                     names: '{\"BYTE_POS\": 4, \"AMOUNT\": 6}'\n"
    "  --user NAME        the user to log in as (save; asked when not given)\n"
    "  --password-stdin   read the password from the first line of standard input\n"
    "  -h, --help         this text\n"
    "  --version          the version\n"
    "\n"
    "find and decode only read.  Skipped messages (cut short, too long) are\n"
    "reported on standard error.  Exit status: 0 done, 1 nothing found or the\n"
    "action was refused or failed, 2 bad usage or a setup that cannot be loaded.\n";

// Type stays -1 when --type is not given, and each command chooses its own default. Scheme is
// optional so an absent --scheme can be told apart from a given empty one.
struct TOptions {
  std::string Command;
  std::string File;
  std::string Setup;
  bool Server = false;
  std::string Registry;
  std::string SatID;
  std::string Station;
  std::string Sensor;
  bool Generic = false;
  bool Battery = false;
  bool Ascii = false;
  int Type = -1;
  bool Baud300 = false;
  std::uint64_t At = 0;
  std::optional<std::string> Scheme;
  std::string User;
  bool PasswordStdin = false;
};

// Prints the problem with a pointer to --help. Every caller exits with the 2 returned here.
int UsageError(const std::string& text) {
  std::cerr << "qvtune: " << text << "\nTry 'qvtune --help'.\n";
  return 2;
}

// Prints the problem and returns 1, the status for refused, failed or empty results.
int Fail(const std::string& text) {
  std::cerr << "qvtune: " << text << '\n';
  return 1;
}

// A message text on one line: the CR LF inside becomes a blank.
std::string OneLine(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') continue;
    out.push_back(c == '\n' ? ' ' : c);
  }
  return out;
}

class TConsoleDialogs : public qv::NullDialogs {
 public:
  qv::TDialogAnswer MessageBox(qv::TDialogKind kind, const std::string& text,
                               qv::TDialogButtons buttons, const std::string& caption) override {
    // Warnings as well as errors count as refusals, because DecodeOrSave uses a positive count to
    // mean the reason has already been printed. The answer itself comes from NullDialogs.
    std::cerr << "qvtune: " << OneLine(text) << '\n';
    if (kind == qv::TDialogKind::Error || kind == qv::TDialogKind::Warning) ++Refusals;
    return NullDialogs::MessageBox(kind, text, buttons, caption);
  }
  int Refusals = 0;
};

class TConsoleStatus : public qv::IStatusSink {
 public:
  void AddStatusMessage(const std::string& text) override {
    // A period is appended to every status message.
    std::cerr << "qvtune: " << text << ".\n";
  }
  int DetailLevel() const override { return qv::dlHigh; }
  bool Tracing() const override { return false; }
};

// The log-in dialog on the terminal (or standard input).
class TConsoleLogin : public qv::ILoginDialog {
 public:
  explicit TConsoleLogin(const TOptions& o) : options_(o) {}
  // Returns nullopt whenever it cannot ask. With --password-stdin and no --user, no name is
  // prompted for, since standard input holds the password. Without --password-stdin, a
  // non-terminal input is refused. With --password-stdin, the hidden line is read without a
  // prompt.
  std::optional<qv::TLoginCredentials> Ask() override {
    qv::TLoginCredentials c;
    c.User = options_.User;
    if (c.User.empty()) {
      if (options_.PasswordStdin || isatty(STDIN_FILENO) != 1) return std::nullopt;
      std::cerr << "User: " << std::flush;
      if (!std::getline(std::cin, c.User)) return std::nullopt;
    }
    if (!options_.PasswordStdin && isatty(STDIN_FILENO) != 1) return std::nullopt;
    const auto password = options_.PasswordStdin
                              ? qv::ReadHiddenLine("")
                              : qv::ReadHiddenLine("Password for " + c.User + ": ");
    if (!password) return std::nullopt;
    c.Password = *password;
    return c;
  }

 private:
  // A reference to the caller's options, which must outlive this object; in DecodeOrSave they are
  // main's options.
  const TOptions& options_;
};

class TNoView : public qv::IUserView {
 public:
  void SetUserStatus(const std::string&) override {}
  void SetLoginCaption(const std::string&) override {}
  void SetLoginEnabled(bool) override {}
};

class TNoExitDialog : public qv::IExitConfirmDialog {
 public:
  void Show(const std::string&, bool) override {}
  // Every exit question is answered Cancel.
  qv::TExitAnswer Answer() const override { return qv::TExitAnswer::Cancel; }
  void Close() override {}
};

// The rights of the logged-in user; all of them while nobody needs to log in.
class TSessionRights : public qv::IToolRights {
 public:
  // session is null for find and decode, and then every right is granted. For save it points to
  // the logged-in session.
  explicit TSessionRights(const qv::TUserSession* session) : session_(session) {}
  bool HasDecoderFullRights() const override {
    return !session_ || session_->HasDecoderFullRights();
  }
  bool HasSetupWriteRights() const override { return !session_ || session_->HasSetupWriteRights(); }

 private:
  const qv::TUserSession* session_;
};

// A value is always the next argument, and the "--name=value" form is rejected as an unknown
// option. Options may come before, between or after the two words. A value may itself start with
// '-'.
std::optional<std::string> ParseOptions(int argc, char** argv, TOptions& o, bool& help) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      // Advances i past the value, so the value is not read again as an argument. When the option
      // is last, no value is taken and the option reports it is missing one.
      if (i + 1 < argc) return std::string(argv[++i]);
      return std::nullopt;
    };
    if (arg == "--help" || arg == "-h") {
      help = true;
    } else if (arg == "--baud300") {
      o.Baud300 = true;
    } else if (arg == "--generic") {
      o.Generic = true;
    } else if (arg == "--battery") {
      o.Battery = true;
    } else if (arg == "--ascii") {
      o.Ascii = true;
    } else if (arg == "--password-stdin") {
      o.PasswordStdin = true;
    } else if (arg == "--server") {
      o.Server = true;
    } else if (arg == "--setup" || arg == "--registry" || arg == "--satid" || arg == "--station" ||
               arg == "--sensor" || arg == "--type" || arg == "--at" || arg == "--scheme" ||
               arg == "--user") {
      const auto v = value();
      if (!v) return arg + " needs a value";
      if (arg == "--setup") o.Setup = *v;
      if (arg == "--registry") o.Registry = *v;
      if (arg == "--satid") o.SatID = *v;
      if (arg == "--station") o.Station = *v;
      if (arg == "--sensor") o.Sensor = *v;
      if (arg == "--scheme") o.Scheme = *v;
      if (arg == "--user") o.User = *v;
      if (arg == "--type") {
        // Only a single digit from 0 to 5 is accepted; "05" or "6" are rejected.
        if (v->size() != 1 || (*v)[0] < '0' || (*v)[0] > '5') return "--type needs 0 to 5";
        o.Type = (*v)[0] - '0';
      }
      if (arg == "--at") {
        try {
          std::size_t used = 0;
          // stoull accepts a leading '-' and wraps it, so "-1" would parse to a huge offset; the
          // sign check rejects it. used catches trailing text, such as "12x". Empty, non-numeric
          // and out-of-range text throws and is caught below.
          o.At = std::stoull(*v, &used);
          if (used != v->size() || (*v)[0] == '-') return "--at needs a byte offset";
        } catch (const std::exception&) {
          return "--at needs a byte offset";
        }
      }
    } else if (!arg.empty() && arg[0] == '-') {
      return "unknown option " + arg;
    } else {
      words.push_back(arg);
    }
  }
  if (help) return std::nullopt;
  if (o.Server && !o.Setup.empty()) return "--server and --setup exclude each other";
  // The default is set after the --server check, so that check sees only an explicit --setup. The
  // relative path is resolved against the working directory.
  if (o.Setup.empty()) o.Setup = "setup.json";
  if (words.empty()) return "no command given";
  o.Command = words[0];
  if (o.Command != "find" && o.Command != "decode" && o.Command != "save") {
    return "unknown command " + o.Command;
  }
  // Exactly one word must follow the command.
  if (words.size() != 2) return o.Command + " needs one raw file";
  o.File = words[1];
  return std::nullopt;
}

// Looks up the station's SatID in the store when only --station is given. An unset or empty
// answer, or kNoParameter, ends with status 1.
int Find(qv::ISetupServer& store, const TOptions& o) {
  std::string satId = o.SatID;
  if (satId.empty() == o.Station.empty()) return UsageError("find needs --satid or --station");
  if (satId.empty()) {
    const auto answer = store.GetParameter("Station:" + o.Station + ",SatID");
    if (!answer || answer->empty() || *answer == qv::kNoParameter) {
      return Fail("No Satellite ID configured for " + o.Station + ".");
    }
    satId = *answer;
  }
  TConsoleStatus status;
  qv::TRawSearch search;
  search.ResumeOffset = o.At;
  const int type = o.Type < 0 ? 0 : o.Type;
  int count = 0;
  // Each Find continues from search.ResumeOffset. NotFound and NoMoreData end the list normally,
  // and any other result is a read failure.
  while (true) {
    qv::TFoundMessage found;
    const qv::TSearchResult r = search.Find(o.File, satId, type, o.Baud300, found, &status);
    if (r != qv::TSearchResult::Found) {
      if (r == qv::TSearchResult::NotFound || r == qv::TSearchResult::NoMoreData) break;
      return Fail(qv::SearchResultText(r, o.File));
    }
    // The header is printed once, before the first hit.
    if (count == 0) std::cout << "Offset\tTime\tLength\tSatID\n";
    std::cout << found.Offset << '\t' << qv::StampText(found.Time) << '\t'
              << found.Frame.Text.size() << '\t' << found.Frame.SatID << '\n';
    ++count;
    // A ResumeOffset of 0 after a hit ends the loop, which keeps the search from starting over at
    // the file's beginning.
    if (search.ResumeOffset == 0) break;
  }
  if (count == 0) return Fail("No raw messages found");
  return 0;
}

// Prints the caption, then the first four columns of the header and of each row; the header and
// every row must have at least four entries.
void PrintRows(const qv::TDecodedRows& rows) {
  std::cout << rows.Caption() << '\n';
  const auto& h = rows.Header();
  std::cout << h[0] << '\t' << h[1] << '\t' << h[2] << '\t' << h[3] << '\n';
  for (const auto& r : rows.Rows()) {
    std::cout << r[0] << '\t' << r[1] << '\t' << r[2] << '\t' << r[3] << '\n';
  }
}

int DecodeOrSave(qv::ISetupServer& store, const std::string& storeName,
                 const qv::TGeneralSetup& general, const TOptions& o) {
  // Each of the four entry options adds 1. For example, "--sensor X --generic" gives 2 and is a
  // usage error.
  const int entries =
      (o.Sensor.empty() ? 0 : 1) + (o.Generic ? 1 : 0) + (o.Battery ? 1 : 0) + (o.Ascii ? 1 : 0);
  const bool save = o.Command == "save";
  if (o.Station.empty()) return UsageError(o.Command + " needs --station");
  if (entries != 1) {
    return UsageError(save ? "save needs --sensor"
                           : "decode needs one of --sensor, --generic, --battery, --ascii");
  }
  // save with --generic, --battery or --ascii passes the count above, but is rejected here.
  if (save && o.Sensor.empty()) return UsageError("save needs --sensor");
  int type = o.Type;
  // Without --type, --ascii means type 1 (Orvane ASCII) and every other entry means type 0.
  if (type < 0) type = o.Ascii ? 1 : 0;
  // Types 3 to 5 are not Orvane messages, and the generic entries only fit types 0 to 2.
  if ((o.Generic || o.Battery || o.Ascii) && type > 2) {
    return Fail(
        "Cannot select Generic Values or Battery Only when decoding non-Orvane satellite "
        "messages.");
  }
  if (o.Ascii && type != 1) return UsageError("--ascii goes with message type 1");

  TConsoleDialogs dialogs;
  TConsoleStatus status;
  qv::NullEventPump pump;

  // The same log-in and rights check as the window's, before anything is
  // decoded for saving.
  std::unique_ptr<qv::TRegistryFile> registry;
  // Declared after registry, so the session is destroyed first. The seams below refer to these
  // locals, which must outlive the session.
  std::unique_ptr<qv::TUserSession> session;
  qv::FakeClock timerClock;
  qv::FakeTimerFactory timers(timerClock);
  TConsoleLogin login(o);
  TNoView view;
  TNoExitDialog exitDialog;
  // The log-in of this command is its own: it is not announced to the other
  // programs of the family, and the user logged in there does not count.
  qv::TNullSetupServer noAnnounce;
  // Only save logs in. find and decode run with all rights and never touch the registry.
  if (save) {
    registry = std::make_unique<qv::TRegistryFile>(o.Registry.empty() ? qv::RegistryFilePath()
                                                                      : o.Registry);
    if (!registry->Load()) return Fail("cannot read the registry file " + registry->Path());
    qv::TUserSessionSeams seams{*registry,  dialogs, login,  exitDialog, view,
                                noAnnounce, status,  timers, pump};
    session = std::make_unique<qv::TUserSession>(seams, "{qvtune}");
    if (session->SecurityEnabled()) {
      if (!session->RequireLogin()) {
        // A refusal box has already printed the reason, so only a login without any box gets the
        // generic hint.
        return dialogs.Refusals > 0 ? 1 : Fail("not logged in: give --user and a password");
      }
    } else {
      session->DisableSecurity();
    }
    // These checks print their own refusals, so only the status is returned.
    if (!session->RequireOperator() || !session->RequireDecoderRights()) return 1;
    if (!session->HasSetupWriteRights()) return Fail(qv::kPrivilegeRefusedText);
  }

  TSessionRights rights(session.get());
  qv::TInteractiveDecoding tool(
      qv::TToolSeams{store, general, dialogs, status, pump, rights, nullptr});
  tool.Show(false);
  tool.SetBaud300(o.Baud300);
  // The station, type, raw file and offset must all be set before FindRaw, which looks for the
  // station's first matching message from that offset.
  if (!tool.SelectStation(o.Station)) return 1;
  tool.SetMessageType(type);
  tool.SetRawFile(o.File);
  tool.SetResumeOffset(o.At);
  if (!tool.FindRaw()) return 1;

  if (o.Battery) {
    tool.SelectSensor(std::string(qv::kBatteryOnlyEntry));
  } else if (o.Generic || o.Ascii) {
    tool.SelectSensor(std::string(qv::kGenericValuesEntry));
  } else if (!tool.SelectSensor(o.Sensor)) {
    return Fail("the station " + o.Station + " has no sensor " + o.Sensor);
  }
  std::cout << "Message at byte " << tool.MessageOffset() << ", "
            << qv::StampText(tool.MessageTime()) << ": " << OneLine(tool.RawMessage()) << '\n';

  bool decoded = false;
  if (o.Scheme) {
    // The patch starts from the scheme the decoder holds, that is the selected sensor's stored
    // one, so only the fields named in the JSON change.
    qv::TSensorDecodeSetup scheme = tool.Decoder().HeldScheme();
    std::string error;
    if (!qv::ApplySchemePatch(*o.Scheme, scheme, error)) return UsageError(error);
    tool.Decoder().SetScheme(scheme);
    tool.ShowParameters();
    // A patched scheme is always decoded manually. On failure, each field flagged red is printed
    // with the text it could not hold.
    decoded = tool.ManualDecode();
    if (!decoded) {
      for (int f = 0; f < qv::pfCount; ++f) {
        if (tool.Form().Red[static_cast<std::size_t>(f)]) {
          std::cerr << "qvtune: the field "
                    << qv::ParamFieldCaption(static_cast<qv::TParamField>(f)) << " cannot hold "
                    << tool.Form().Text[static_cast<std::size_t>(f)] << '\n';
        }
      }
    }
  } else if (type <= 2) {
    decoded = tool.AutoDecode();
  } else {
    decoded = tool.ManualDecode();
  }
  if (!decoded) return 1;
  PrintRows(tool.Rows());
  if (!save) return 0;

  // Any result other than Saved or NothingDecoded exits 1.
  switch (tool.SaveParameters()) {
    case qv::TSaveResult::Saved:
      std::cout << "Saved the scheme " << tool.Decoder().Topic() << ":" << tool.Decoder().Station()
                << "." << tool.Decoder().Sensor() << " to " << storeName << '\n';
      return 0;
    case qv::TSaveResult::NothingDecoded:
      return Fail("nothing to save: the sensor's scheme was not decoded");
    default:
      return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // --version is answered before parsing, so it works even beside options the parser would reject.
  if (qv::PrintVersionIfAsked(argc, argv, "qvtune", std::cout)) return 0;
  TOptions options;
  bool help = false;
  if (const auto problem = ParseOptions(argc, argv, options, help)) return UsageError(*problem);
  // Help is printed only after parsing succeeds, since unknown options and missing values are
  // reported during the loop.
  if (help) {
    std::cout << kUsage;
    return 0;
  }
  qv::SystemClock clock;
  std::string error;
  std::unique_ptr<QCoreApplication> app;
  std::unique_ptr<qv::ISetupServer> store;
  std::string storeName = options.Setup;
  if (options.Server) {
    // qtArgc lives in main and argv is main's own, so both outlive the application object, as
    // QCoreApplication needs.
    int qtArgc = 1;
    app = std::make_unique<QCoreApplication>(qtArgc, argv);
    auto client = std::make_unique<qv::TSetupClient>(qv::SetupServerSocket(qv::RuntimeDirectory()));
    if (!client->Connect(error)) {
      std::cerr << "qvtune: no setup server: " << error << '\n';
      return 2;
    }
    storeName = "the setup server on " + client->SocketPath();
    store = std::move(client);
  } else {
    store = qv::TSetupStore::Open(options.Setup, clock, error);
    if (!store) {
      std::cerr << "qvtune: cannot load the setup: " << error << '\n';
      return 2;
    }
  }
  qv::TGeneralSetup general;
  const std::optional<qv::Variant> g = store->GetGeneralSetup();
  // Unlike qvreport, a store without a readable general record cannot be used, and the run exits
  // 2.
  if (!g || qv::FromVariant(*g, general) != qv::rrOk) {
    std::cerr << "qvtune: the setup " << storeName << " has no general record\n";
    return 2;
  }
  // find needs only the store. decode and save also take the general setup and the store's name
  // for the saved message.
  if (options.Command == "find") return Find(*store, options);
  return DecodeOrSave(*store, storeName, general, options);
}
