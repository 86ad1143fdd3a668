// qvctl com: drives the running decoder through its automation object and
// prints its events.
#include <QtCore/QCoreApplication>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "platform/rpc_client.h"
#include "platform/runtime_dir.h"
#include "publish/com/com_server.h"

// Printed after ComUsage's problem line and by "com --help", and appended by main's UsageText to
// the whole help, so its lines keep the same two-space indent and command column as the other
// areas' usage lines.
const char* const kComUsage =
    "  com decode-file FILE   decodes the raw file FILE and waits until it is done\n"
    "  com start-decode       starts a decode run (as Decode Now) and waits for it\n"
    "  com reset-params       re-reads the parameters from the setup server\n"
    "  com set-ignore-pos 0|1 switches Ignore POS off or on\n"
    "  com set-decode-all 0|1 switches Decode All off or on\n"
    "  com item get ITEM      prints the value of ITEM (\"ERROR\": none)\n"
    "  com item put ITEM VALUE  writes VALUE into ITEM (no change event)\n"
    "  com link ITEM          links ITEM: its changes become item-change events\n"
    "  com is-alive           prints the decoder's local time (yyyy/mm/dd hh:mm:ss)\n"
    "  com events [ITEM...]   links the ITEMs, then prints every event as it comes,\n"
    "                         one a line (EVENT<TAB>ARGUMENTS), until interrupted\n";

namespace {

// The AppID qvctl gives for its links.
constexpr char kQvctlAppID[] = "qvctl";
// Timeout in milliseconds for automation calls that answer at once: ten seconds.
constexpr int kCallMs = 10000;
// Decoding runs and a privilege dialog on the decoder's screen may take long.
constexpr int kLongCallMs = 24 * 3600 * 1000;

// Writes the problem, a com-only usage line and kComUsage to standard error, and answers 2, the
// bad-usage exit status.
int ComUsage(const std::string& problem) {
  std::cerr << "qvctl: " << problem << "\n\nUsage: qvctl [--runtime-dir DIR] com COMMAND [ARGS]\n"
            << kComUsage;
  return 2;
}

// Writes the failure to standard error and answers 1, the status for a missing decoder or a failed
// call.
int ComFailed(const std::string& what) {
  std::cerr << "qvctl: " << what << '\n';
  return 1;
}

// One socket connection to the decoder plus the id of the automation object created on it; Open
// must succeed before Call is used, because every Call sends object_ as its first argument.
class TComSession {
 public:
  bool Open(const std::string& runtime, std::string& error) {
    // Gives the connection 3000 ms; the RPC client's own error text is kept inside the message.
    if (!client_.Connect(qv::DecoderSocket(runtime), 3000, error)) {
      error = "no decoder is running (" + error + ")";
      return false;
    }
    const qv::TRpcOutcome created =
        client_.Call("CreateObject", qv::TJsonArray{qv::kComProgID}, kCallMs);
    if (created.Failed()) {
      error = "the decoder does not offer its automation object (" + created.ErrorMessage + ")";
      return false;
    }
    // If the answer has no integer "object", object_ stays 0 and Open still succeeds.
    if (const qv::TJsonValue* id = created.Result.Find("object")) id->GetInt64(object_);
    return true;
  }
  // Calls a member with the object id first.
  qv::TRpcOutcome Call(const std::string& method, qv::TJsonArray args, int timeoutMs = kCallMs) {
    // Puts the id in front of the caller's arguments, so Call("SingleItem", {"X"}) sends [object_,
    // "X"].
    args.insert(args.begin(), qv::TJsonValue(object_));
    return client_.Call(method, qv::TJsonValue(std::move(args)), timeoutMs);
  }
  qv::TRpcClient& Client() { return client_; }

 private:
  qv::TRpcClient client_;
  std::int64_t object_ = 0;
};

// Accepts only the exact texts "0" and "1"; anything else, such as "true" or " 1", answers false
// and leaves flag untouched.
bool ParseFlag(const std::string& text, bool& flag) {
  if (text == "0" || text == "1") {
    flag = text == "1";
    return true;
  }
  return false;
}

}  // namespace

// Checks the command and its argument count before connecting, so a usage error answers 2 even
// when no decoder runs; then it makes one automation call, except for events, which runs the event
// loop.
int ComCommand(const std::string& runtime, const std::vector<std::string>& args) {
  if (args.empty()) return ComUsage("com needs a command");
  if (args[0] == "--help") {
    std::cout << "Usage: qvctl [--runtime-dir DIR] com COMMAND [ARGS]\n" << kComUsage;
    return 0;
  }
  // A copy, because args is const and the command words are erased from the front.
  std::vector<std::string> words = args;
  std::string command = words[0];
  words.erase(words.begin());
  // "item" takes its next word with it, so "item get X" is looked up as "item get" with the words
  // {"X"}.
  if (command == "item") {
    if (words.empty()) return ComUsage("com item needs get or put");
    command += " " + words[0];
    words.erase(words.begin());
  }
  // Each command maps to the least and most number of words that may follow it; "events" allows
  // none up to 1000 items.
  const std::map<std::string, std::pair<std::size_t, std::size_t>> arity = {
      {"decode-file", {1, 1}},    {"start-decode", {0, 0}},   {"reset-params", {0, 0}},
      {"set-ignore-pos", {1, 1}}, {"set-decode-all", {1, 1}}, {"item get", {1, 1}},
      {"item put", {2, 2}},       {"link", {1, 1}},           {"is-alive", {0, 0}},
      {"events", {0, 1000}}};
  const auto it = arity.find(command);
  if (it == arity.end()) return ComUsage("unknown com command " + command);
  if (words.size() < it->second.first || words.size() > it->second.second) {
    return ComUsage("wrong number of arguments for com " + command);
  }
  bool flag = false;
  // words[0] exists here, because both flag commands take exactly one word.
  if ((command == "set-ignore-pos" || command == "set-decode-all") && !ParseFlag(words[0], flag)) {
    return ComUsage("the flag is 0 or 1, not " + words[0]);
  }

  TComSession com;
  std::string error;
  if (!com.Open(runtime, error)) return ComFailed(error);
  qv::TRpcOutcome out;
  if (command == "decode-file") {
    out = com.Call("DecodeFile", {words[0]}, kLongCallMs);
  } else if (command == "start-decode") {
    out = com.Call("StartDecode", {}, kLongCallMs);
  } else if (command == "reset-params") {
    out = com.Call("ResetParams", {}, kLongCallMs);
  } else if (command == "set-ignore-pos") {
    // On is sent as -1 and off as 0, the values automation booleans use for true and false.
    out = com.Call("SetIgnorePos", {flag ? -1 : 0});
  } else if (command == "set-decode-all") {
    out = com.Call("SetDecodeAll", {flag ? -1 : 0});
  } else if (command == "item get" || command == "is-alive") {
    out = command == "is-alive" ? com.Call("IsAlive", {}) : com.Call("SingleItem", {words[0]});
    // Prints only on success; a failure falls through to the shared check at the end.
    if (!out.Failed()) std::cout << out.Result.AsString() << '\n';
  } else if (command == "item put") {
    out = com.Call("PutSingleItem", {words[0], words[1]});
  } else if (command == "link") {
    out = com.Call("SetItemLink", {kQvctlAppID, words[0]});
  } else {  // events
    // Every item is linked before Advise; the first link that fails ends the command with 1.
    for (const std::string& item : words) {
      out = com.Call("SetItemLink", {kQvctlAppID, item});
      if (out.Failed()) return ComFailed(item + ": " + out.ErrorMessage);
    }
    out = com.Call("Advise", {});
    if (out.Failed()) return ComFailed(out.ErrorMessage);
    com.Client().OnNotification = [](const std::string& method, const qv::TJsonValue& params) {
      std::string line = method;
      for (const auto& [name, value] : params.Members()) {
        // The event's own arguments; not the object, the cookie, the event's
        // number or the item's time that the decoder adds.
        if (name == "object" || name == "cookie" || name == "Seq" || name == "Time" ||
            name == "UTC") {
          continue;
        }
        line += '\t';
        // A non-string argument is written as JSON text, so a number 5 prints as 5.
        line += value.IsString() ? value.AsString() : qv::WriteJson(value);
      }
      std::cout << line << std::endl;
    };
    com.Client().OnDisconnected = [] {
      std::cerr << "qvctl: the decoder has gone\n";
      // Makes QCoreApplication::exec return 1, which becomes the exit status.
      QCoreApplication::exit(1);
    };
    // Interruption is the normal end of events: the handlers end the process at once with status 0
    // through _Exit, without running destructors or exit handlers.
    std::signal(SIGINT, [](int) { std::_Exit(0); });
    std::signal(SIGTERM, [](int) { std::_Exit(0); });
    // Returns only when the decoder disconnects, since the signals end the process directly.
    return QCoreApplication::exec();
  }
  // The shared failure exit for every command except events.
  if (out.Failed()) return ComFailed(out.ErrorMessage);
  return 0;
}
