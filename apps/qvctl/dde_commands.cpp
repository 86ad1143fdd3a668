// qvctl dde: requests, pokes and hot links on the decoder's DDE server.
#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <csignal>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"
#include "platform/rpc_client.h"
#include "platform/runtime_dir.h"

namespace qvctl {

namespace {

// Printed to standard output when "--help" appears anywhere among the dde words.
constexpr const char* kDdeHelp =
    "Usage: qvctl dde [--topic TOPIC] COMMAND ARGS\n"
    "\n"
    "Talks to the decoder's DDE server (service VIDidada) over its socket.\n"
    "\n"
    "  request ITEM         prints the item's value (topic DATA creates a missing item)\n"
    "  poke ITEM VALUE      writes VALUE into the item (DATA: stored and published)\n"
    "  watch ITEM...        holds a hot link on each item and prints every value as it\n"
    "                       comes, one a line (TIME<TAB>ITEM<TAB>VALUE), until interrupted\n"
    "\n"
    "  --topic TOPIC        the conversation's topic (default DATA; also DATASERVE, SYSTEM)\n"
    "\n"
    "Exit status: 0 done, 1 the decoder is missing, refused or failed, 2 bad usage.\n";

// Timeout in milliseconds for each call on the conversation.
constexpr int kTimeoutMs = 10000;
// The format code sent with every request, poke and hot link; the same value for all three.
constexpr int kText = 1;

// Writes the failure to standard error and answers 1.
int Failed(const std::string& what) {
  std::cerr << "qvctl: " << what << '\n';
  return 1;
}

// One conversation with the decoder's DDE server.
class TConversation {
 public:
  // Connects to the decoder's socket, then asks it to open a conversation on service VIDidada and
  // the given topic; the conversation's id must come back as an integer.
  bool Open(const std::string& runtime, const std::string& topic, std::string& error) {
    if (!rpc_.Connect(qv::DecoderSocket(runtime), 3000, error)) {
      error = "the decoder is not running (" + error + ")";
      return false;
    }
    const qv::TRpcOutcome answer =
        rpc_.Call("DdeConnect", qv::TJsonValue(qv::TJsonArray{"VIDidada", topic}), kTimeoutMs);
    if (answer.Failed()) {
      error = answer.ErrorMessage;
      return false;
    }
    // A call that succeeds but answers no integer, for example null, means the server refused the
    // topic.
    if (!answer.Result.GetInt64(id_)) {
      error = "the decoder refused a conversation on topic " + topic;
      return false;
    }
    return true;
  }
  // Puts the conversation id in front, so a request for ITEM sends [id, ITEM, kText].
  qv::TRpcOutcome Call(const std::string& method, qv::TJsonArray params) {
    params.insert(params.begin(), qv::TJsonValue(id_));
    return rpc_.Call(method, qv::TJsonValue(std::move(params)), kTimeoutMs);
  }
  qv::TRpcClient& Rpc() { return rpc_; }

 private:
  qv::TRpcClient rpc_;
  std::int64_t id_ = 0;
};

}  // namespace

// Options may stand anywhere among the words; the first "--help" prints the help and answers 0,
// unless an earlier "--topic" without a value has already answered 2.
int Dde(const std::string& runtime, const std::vector<std::string>& given) {
  std::string topic = "DATA";
  std::vector<std::string> args;
  for (std::size_t i = 0; i < given.size(); ++i) {
    if (given[i] == "--help") {
      std::cout << kDdeHelp;
      return 0;
    }
    if (given[i] == "--topic") {
      // "--topic" as the last word has no value and is a usage error.
      if (i + 1 >= given.size()) return Usage("--topic needs a topic");
      topic = given[++i];
    } else if (given[i].rfind("--topic=", 0) == 0) {
      // substr(8) drops the eight characters of "--topic="; "--topic=" alone gives an empty topic,
      // which is passed on as it is.
      topic = given[i].substr(8);
    } else {
      args.push_back(given[i]);
    }
  }
  if (args.empty()) return Usage("dde needs a command: request, poke or watch");
  const std::string command = args[0];
  args.erase(args.begin());
  // The argument counts are checked only for known commands; any other name reaches the
  // unknown-command check below.
  if (command == "request" && args.size() != 1) return Usage("dde request takes one ITEM");
  if (command == "poke" && args.size() != 2) return Usage("dde poke takes ITEM and VALUE");
  if (command == "watch" && args.empty()) return Usage("dde watch needs at least one ITEM");
  if (command != "request" && command != "poke" && command != "watch") {
    return Usage("unknown dde command " + command);
  }

  TConversation conversation;
  std::string error;
  if (!conversation.Open(runtime, topic, error)) return Failed(error);

  if (command == "request") {
    const qv::TRpcOutcome answer = conversation.Call("DdeRequest", {args[0], kText});
    if (answer.Failed()) return Failed(answer.ErrorMessage);
    // A null result means the server holds no data for the item on that topic; exit 1.
    if (answer.Result.IsNull()) return Failed("no data for " + args[0] + " on topic " + topic);
    std::cout << answer.Result.AsString() << '\n';
    return 0;
  }
  if (command == "poke") {
    const qv::TRpcOutcome answer = conversation.Call("DdePoke", {args[0], kText, args[1]});
    if (answer.Failed()) return Failed(answer.ErrorMessage);
    // A false result means the server refused the poke.
    if (!answer.Result.AsBool()) return Failed("the poke was refused on topic " + topic);
    return 0;
  }
  // watch
  conversation.Rpc().OnNotification = [](const std::string& method, const qv::TJsonValue& params) {
    if (method == "DdeAdviseData") {
      const qv::TJsonValue* item = params.Find("Item");
      const qv::TJsonValue* data = params.Find("Data");
      const std::string stamp =
          QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss.zzz").toStdString();
      std::cout << stamp << '\t' << (item ? item->AsString() : "") << '\t'
                << (data ? data->AsString() : "") << std::endl;
    } else if (method == "DdeConversationEnded") {
      const qv::TJsonValue* reason = params.Find("Reason");
      std::cerr << "qvctl: the decoder ended the conversation: "
                << (reason ? reason->AsString() : "") << '\n';
      // The server ending the conversation ends watch with status 1.
      QCoreApplication::exit(1);
    }
  };
  conversation.Rpc().OnDisconnected = [] {
    std::cerr << "qvctl: the decoder has gone\n";
    QCoreApplication::exit(1);
  };
  // The first hot link that fails or is refused ends the command with 1 before the event loop
  // starts.
  for (const std::string& item : args) {
    const qv::TRpcOutcome answer = conversation.Call("DdeAdviseStart", {item, kText});
    if (answer.Failed()) return Failed(item + ": " + answer.ErrorMessage);
    if (!answer.Result.AsBool()) return Failed("the hot link on " + item + " was refused");
  }
  // Interruption ends the watch at once with status 0 through _Exit.
  std::signal(SIGINT, [](int) { std::_Exit(0); });
  std::signal(SIGTERM, [](int) { std::_Exit(0); });
  return QCoreApplication::exec();
}

}  // namespace qvctl
