// qvusers: manage the user accounts that the programs of the family log in
// with.  The accounts live in the registry file (QV_REGISTRY, or the usual
// places); every change rewrites that file atomically.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/version.h"
#include "platform/registry_file.h"
#include "platform/terminal.h"
#include "users/access_flags.h"
#include "users/account_admin.h"
#include "users/encrypt.h"
#include "users/user_session.h"

namespace {

// Manages the accounts in the registry file through six commands. Arguments are parsed into
// TOptions, and the command is matched against a table of argument counts. Before any password is
// asked, the command's options, name and access code are all checked. The registry is then loaded,
// keeping the permission bits of an existing file. list and check only read it. add, passwd,
// access and remove make one change through TAccountAdmin, which reports an empty string on
// success. Exit status is 0 on success, 1 from Fail for a failed operation and 2 from UsageError
// for misuse.
constexpr char kUsage[] =
    "Usage: qvusers [--registry FILE] COMMAND [ARGUMENTS]\n"
    "\n"
    "Manages the user accounts of the QV programs.\n"
    "\n"
    "Commands:\n"
    "  list                      show every user with its access level and code\n"
    "  add NAME --access CODE    add a user; asks for the password twice\n"
    "  passwd NAME               change a user's password; asks for it twice\n"
    "  access NAME CODE          change a user's access code\n"
    "  remove NAME               remove a user\n"
    "  check NAME                check a user's password (asked once); prints the\n"
    "                            access level and the decoder's rights (decoder-full,\n"
    "                            decoder-read or decoder-none), tab-separated; exits 1\n"
    "                            when the user or the password is wrong\n"
    "\n"
    "Options:\n"
    "  --registry FILE    the registry file (default: $QV_REGISTRY, else\n"
    "                     /etc/quovelle/registry.reg when it exists, else\n"
    "                     $XDG_CONFIG_HOME/quovelle/registry.reg)\n"
    "  --password-stdin   read the password from the first line of standard input\n"
    "  --force            change a registry file even though some of its lines\n"
    "                     could not be read (they are dropped)\n"
    "  -h, --help         show this help\n"
    "  --version          show the version\n"
    "\n"
    "Access codes: 1 full access, 2 read-only, or 3 followed by up to ten slots,\n"
    "one per program of the family, each 0 (none), 1 (full) or 2 (read-only).\n"
    "The decoder reads slot 7; slot 2 set to 1 allows writing decoding parameters\n"
    "(so 3010000100 is full decoder rights with parameter writing).\n"
    "User names and passwords are case sensitive.  With no users at all, security\n"
    "is off and every program grants full access.\n";

// Filled by ParseArguments, where a later option overwrites an earlier one. HasAccess is kept
// apart from Access so that "--access=" with an empty value still counts as given and is then
// judged by CheckCode.
struct TOptions {
  std::string Registry;
  bool PasswordStdin = false;
  bool Force = false;
  std::string Access;
  bool HasAccess = false;
  std::vector<std::string> Words;  // the command and its arguments
};

// Misuse exits with 2, so scripts can tell it from the 1 that Fail returns for a failed operation.
int UsageError(const std::string& text) {
  std::cerr << "qvusers: " << text << "\nTry 'qvusers --help'.\n";
  return 2;
}

int Fail(const std::string& text) {
  std::cerr << "qvusers: " << text << "\n";
  return 1;
}

// The new password: the first line of standard input, or typed twice (once
// when `repeat` is false).
std::optional<std::string> AskPassword(const TOptions& options, const std::string& user,
                                       std::string& problem, bool repeat = true) {
  // With --password-stdin exactly one line is read, even when repeat is true, so there is no
  // confirmation. A trailing CR from a CRLF line is dropped, so "secret\r" becomes "secret", and
  // an empty line gives an empty password.
  if (options.PasswordStdin) {
    std::string line;
    if (!std::getline(std::cin, line)) {
      problem = "no password on standard input";
      return std::nullopt;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  // Without a terminal no hidden prompt is tried, and the message points to --password-stdin
  // instead.
  if (isatty(STDIN_FILENO) == 0) {
    problem = "standard input is not a terminal; use --password-stdin";
    return std::nullopt;
  }
  const auto first = qv::ReadHiddenLine("Password for " + user + ": ");
  // check passes repeat=false, so a successful first prompt is returned at once; an empty result
  // still falls through to "no password given".
  if (first && !repeat) return first;
  // The second prompt is shown only when the first one produced a line.
  const auto second = first ? qv::ReadHiddenLine("Repeat the password: ") : std::nullopt;
  if (!first || !second) {
    problem = "no password given";
    return std::nullopt;
  }
  if (*first != *second) {
    problem = "the passwords do not match";
    return std::nullopt;
  }
  return first;
}

// Options and words may be mixed in any order. Both "--registry FILE" and "--registry=FILE" are
// accepted, and likewise for --access. A lone "-" counts as a word because an option needs at
// least two characters. Parsing stops with problem set at the first bad argument.
bool ParseArguments(int argc, char** argv, TOptions& options, std::string& problem) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the following argument as the value by advancing i, so the loop does not read it
    // again. A trailing "--access" with nothing after it gives "--access needs a value".
    auto value = [&](const char* name) -> std::optional<std::string> {
      if (i + 1 >= argc) {
        problem = std::string(name) + " needs a value";
        return std::nullopt;
      }
      return std::string(argv[++i]);
    };
    if (arg == "--registry") {
      const auto v = value("--registry");
      if (!v) return false;
      options.Registry = *v;
    } else if (arg.rfind("--registry=", 0) == 0) {
      // substr(11) skips exactly the eleven characters of "--registry="; the substr(9) below skips
      // "--access=".
      options.Registry = arg.substr(11);
    } else if (arg == "--access") {
      const auto v = value("--access");
      if (!v) return false;
      options.Access = *v;
      options.HasAccess = true;
    } else if (arg.rfind("--access=", 0) == 0) {
      options.Access = arg.substr(9);
      options.HasAccess = true;
    } else if (arg == "--password-stdin") {
      options.PasswordStdin = true;
    } else if (arg == "--force") {
      options.Force = true;
    } else if (arg == "--") {
      // Everything after "--" is a word, even when it starts with "-". The inner loop leaves i at
      // argc, which also ends the outer loop.
      for (++i; i < argc; ++i) options.Words.emplace_back(argv[i]);
    } else if (arg.size() > 1 && arg[0] == '-') {
      problem = "unknown option " + arg;
      return false;
    } else {
      options.Words.push_back(arg);
    }
  }
  return true;
}

// The name column is as wide as the longest name, but never narrower than 4, the width of "USER".
// Names "al" and "operator" give width 8. An account with no access value shows level NONE, and
// one without a password is marked as unable to log in.
void PrintList(const std::vector<qv::TAccountInfo>& accounts) {
  if (accounts.empty()) {
    std::cout << "No users: security is off and every program grants full access.\n";
    return;
  }
  std::size_t width = 4;
  for (const auto& a : accounts) width = std::max(width, a.Name.size());
  std::printf("%-*s  %-9s  %s\n", static_cast<int>(width), "USER", "ACCESS", "CODE");
  for (const auto& a : accounts) {
    const std::string level =
        a.HasAccess ? qv::AccessLevelName(qv::AccessFromCode(a.Code)) : "NONE";
    std::string code = a.HasAccess ? a.Code : "(no access value)";
    if (!a.HasPassword) code += "  (no password: cannot log in)";
    std::printf("%-*s  %-9s  %s\n", static_cast<int>(width), a.Name.c_str(), level.c_str(),
                code.c_str());
  }
}

// A log-in as the decoder's makes it: the account's password, then its
// rights.  The same answer for an unknown user and a wrong password.
int Check(qv::IRegistry& registry, const TOptions& options, const std::string& name) {
  // check asks for the password only once (repeat=false), like a single log-in.
  std::string problem;
  const auto password = AskPassword(options, name, problem, false);
  if (!password) return Fail(problem);
  // TEncrypt checks the name and password against the registry, and the rights are then read from
  // the log-in state it was given.
  qv::TLoginState state;
  qv::TEncrypt encrypt(registry, state);
  if (!encrypt.Authenticate(name, *password)) return Fail(qv::kLoginFailedText);
  const qv::TAccessFlags flags = state.AccessFlags;
  // Full decoder rights are tested first, so an account with both full and read rights is reported
  // as decoder-full.
  const char* decoder = qv::DecoderFullRights(flags) ? "decoder-full"
                        : qv::DecoderRights(flags)   ? "decoder-read"
                                                     : "decoder-none";
  std::cout << qv::AccessLevelName(flags) << "\t" << decoder << "\n";
  return 0;
}

int Run(int argc, char** argv) {
  // Help is looked for before parsing, so "-h" works even next to an unknown option. The scan
  // stops at "--". As a result, a bare word "help" anywhere before "--" shows the help, and a user
  // named help must come after "--".
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") break;
    if (arg == "-h" || arg == "--help" || arg == "help") {
      std::cout << kUsage;
      return 0;
    }
  }
  TOptions options;
  std::string problem;
  if (!ParseArguments(argc, argv, options, problem)) return UsageError(problem);
  if (options.Words.empty()) return UsageError("no command given");

  const std::string command = options.Words[0];
  const std::vector<std::string> args(options.Words.begin() + 1, options.Words.end());
  // Each command has a fixed number of arguments after the command word. The usage string is shown
  // when that number is wrong.
  struct TShape {
    const char* name;
    std::size_t args;
    const char* usage;
  };
  static const TShape shapes[] = {
      {"list", 0, "list"},          {"add", 1, "add NAME --access CODE"},
      {"passwd", 1, "passwd NAME"}, {"access", 2, "access NAME CODE"},
      {"remove", 1, "remove NAME"}, {"check", 1, "check NAME"},
  };
  const TShape* shape = nullptr;
  for (const auto& s : shapes) {
    if (command == s.name) shape = &s;
  }
  if (shape == nullptr) return UsageError("unknown command \"" + command + "\"");
  // For example, "qvusers access bob" has one argument where two are needed, and is answered with
  // "usage: qvusers access NAME CODE".
  if (args.size() != shape->args) return UsageError(std::string("usage: qvusers ") + shape->usage);
  if (command == "add" && !options.HasAccess) return UsageError("add needs --access CODE");
  if (command != "add" && options.HasAccess) return UsageError("--access belongs to add");
  // Only the commands that ask for a password accept --password-stdin.
  if (options.PasswordStdin && command != "add" && command != "passwd" && command != "check") {
    return UsageError("--password-stdin belongs to add, passwd and check");
  }

  // An empty --registry value, including "--registry=", falls back to the default location.
  const std::string path = options.Registry.empty() ? qv::RegistryFilePath() : options.Registry;
  namespace fs = std::filesystem;
  std::error_code ec;
  // A new registry file is readable by its owner only; an existing one keeps
  // its permissions (a service reading it may rely on them).
  fs::perms mode = fs::perms::owner_read | fs::perms::owner_write;
  // With an error_code, a failing existence test yields false, so the file is then treated as new
  // and gets the owner-only mode.
  const bool exists = fs::exists(path, ec);
  // The mask keeps only the permission bits of the existing file's status.
  if (exists) mode = fs::status(path, ec).permissions() & fs::perms::mask;
  qv::TRegistryFile registry(path, mode);
  // A registry that cannot be read stops every command, including list and check.
  if (!registry.Load()) return Fail("cannot read " + path + ": " + registry.LastError());

  qv::TAccountAdmin admin(registry);
  // check and list never change the file. list reports the unreadable lines as warnings but still
  // lists, while check does not mention them.
  if (command == "check") return Check(registry, options, args[0]);
  if (command == "list") {
    for (const auto& p : registry.Problems()) {
      std::cerr << "qvusers: " << path << ":" << p.Line << ": " << p.Text << "\n";
    }
    PrintList(admin.List());
    return 0;
  }

  // Checks that need no password come first, so a bad code or name is
  // refused before anyone types.
  const std::string& name = args[0];
  {
    // An empty p means the check passed. For add, the code is checked only when the name is
    // acceptable, so an existing name is reported on its own. For access, the name must exist
    // before the new code is judged.
    std::string p;
    if (command == "add") {
      p = admin.CheckNewName(name);
      if (p.empty()) p = qv::TAccountAdmin::CheckCode(options.Access);
    } else {
      p = admin.CheckExisting(name);
      if (p.empty() && command == "access") p = qv::TAccountAdmin::CheckCode(args[1]);
    }
    if (!p.empty()) return Fail(p);
  }
  // A change rewrites the whole file without the lines that could not be read. It is therefore
  // refused, with each bad line shown as path:line, unless --force accepts the loss.
  if (!registry.Problems().empty() && !options.Force) {
    for (const auto& p : registry.Problems()) {
      std::cerr << "qvusers: " << path << ":" << p.Line << ": " << p.Text << "\n";
    }
    return Fail("some lines of " + path +
                " cannot be read and would be dropped by a change; mend them, or use --force");
  }
  // Only a warning: the change still goes ahead. The mode tested is the one read from the existing
  // file.
  if (exists && (mode & fs::perms::others_read) != fs::perms::none) {
    std::cerr << "qvusers: warning: " << path
              << " is readable by every user; the cipher of the stored passwords is no "
                 "protection, so make it readable by its owner (and the decoder's group) only\n";
  }
  // For a new file, missing parent directories are created. Only the innermost one then gets
  // owner-only permissions; intermediate ones keep the defaults of creation.
  if (!exists) {
    const fs::path parent = fs::path(path).parent_path();
    if (!parent.empty() && !fs::exists(parent, ec)) {
      fs::create_directories(parent, ec);
      if (ec) return Fail("cannot create " + parent.string() + ": " + ec.message());
      fs::permissions(parent, fs::perms::owner_all, ec);
    }
  }

  // Each TAccountAdmin call returns an empty string on success and a message otherwise. The
  // registry's last error, such as a failed write, is appended to that message when present.
  std::string result;
  if (command == "add" || command == "passwd") {
    const auto password = AskPassword(options, name, problem);
    if (!password) return Fail(problem);
    // add uses the access code that was already accepted by CheckCode above.
    result = command == "add" ? admin.Add(name, *password, options.Access)
                              : admin.SetPassword(name, *password);
  } else if (command == "access") {
    result = admin.SetAccess(name, args[1]);
  } else {
    result = admin.Remove(name);
  }
  if (!result.empty()) {
    if (!registry.LastError().empty()) result += ": " + registry.LastError();
    return Fail(result);
  }
  // After remove, an empty list means no account is left, which turns security off.
  if (command == "remove" && admin.List().empty()) {
    std::cout << "Removed the last user: security is now off and every program grants full "
                 "access.\n";
  }
  return 0;
}

}  // namespace

// --version is answered before any parsing. An exception escaping Run is printed and ends with
// exit status 1 through Fail.
int main(int argc, char** argv) {
  if (qv::PrintVersionIfAsked(argc, argv, "qvusers", std::cout)) return 0;
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}
