// qvctl mqtt: the state of the running decoder's broker publisher.
#include <iostream>
#include <string>
#include <vector>

#include "base/json.h"
#include "commands.h"
#include "platform/rpc_client.h"
#include "platform/runtime_dir.h"
#include "publish/mqtt/mqtt_state.h"

namespace qvctl {

// Appended by main's UsageText to the whole help text.
const char* const kMqttUsage =
    "  mqtt status [--json]   the decoder's MQTT publishing: broker, connected, queued,\n"
    "                         in flight, sent, dropped and the last error\n";

namespace {

// Printed to standard output when "--help" appears anywhere among the mqtt words.
constexpr const char* kMqttHelp =
    "Usage: qvctl mqtt status [--json]\n"
    "\n"
    "Asks the running decoder how its publishing to the MQTT broker goes: whether\n"
    "a broker is set (MQTT,Broker) and connected, the changes queued and in flight\n"
    "(sent, not yet acknowledged), the queue's bound, the changes sent and dropped\n"
    "since the decoder started, and the last error status line.\n"
    "\n"
    "  --json   prints the decoder's answer as it came (one JSON object)\n"
    "\n"
    "Exit status: 0 done, 1 the decoder is missing or the call failed, 2 bad usage.\n";

// Connection and call timeouts in milliseconds.
constexpr int kConnectMs = 3000;
constexpr int kCallMs = 10000;

int Failed(const std::string& what) {
  std::cerr << "qvctl: " << what << '\n';
  return 1;
}

}  // namespace

// "--help" anywhere answers 0, "--json" anywhere switches output to raw JSON, any other word
// starting with '-' is a usage error, and the remaining words must be exactly "status".
int Mqtt(const std::string& runtime, const std::vector<std::string>& args) {
  bool json = false;
  std::vector<std::string> words;
  for (const std::string& arg : args) {
    if (arg == "--help") {
      std::cout << kMqttHelp;
      return 0;
    }
    if (arg == "--json") {
      json = true;
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage("unknown mqtt option " + arg);
    } else {
      words.push_back(arg);
    }
  }
  if (words.empty()) return Usage("mqtt needs a command: status");
  if (words[0] != "status") return Usage("unknown mqtt command " + words[0]);
  if (words.size() != 1) return Usage("mqtt status takes no arguments");

  qv::TRpcClient client;
  std::string error;
  if (!client.Connect(qv::DecoderSocket(runtime), kConnectMs, error)) {
    return Failed("the decoder is not running (" + error + ")");
  }
  const qv::TRpcOutcome answer = client.Call("MqttStatus", qv::TJsonValue::Array(), kCallMs);
  if (answer.Failed()) return Failed(answer.ErrorMessage);
  qv::TMqttState state;
  // The answer is checked even with --json, so a malformed answer exits 1 in both modes, its JSON
  // shown in the message.
  if (!qv::MqttStateFromJson(answer.Result, state)) {
    return Failed("the decoder's answer is not an MQTT state: " + qv::WriteJson(answer.Result));
  }
  if (json) {
    // Prints the decoder's answer itself, not the parsed state.
    std::cout << qv::WriteJson(answer.Result) << '\n';
  } else {
    std::cout << qv::MqttStateText(state);
  }
  return 0;
}

}  // namespace qvctl
