// qvctl opc: the running decoder's OPC Data Access server from the shell:
// status, browse, read, write and a watch that prints every data change.
#include <QtCore/QCoreApplication>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "commands.h"
#include "platform/rpc_client.h"
#include "platform/runtime_dir.h"
#include "publish/opc/opc_codes.h"

// Printed after OpcUsage's problem line and by "opc --help", and appended by main's UsageText to
// the whole help text.
const char* const kOpcUsage =
    "  opc status             the OPC server's status (times in UTC)\n"
    "  opc browse [TOPIC]     the topics, or the item IDs of TOPIC (DATA)\n"
    "  opc read ID...         prints ID<TAB>VALUE<TAB>QUALITY<TAB>TIME (UTC) per item\n"
    "  opc write ID VALUE     writes the text VALUE into the item ID\n"
    "  opc watch [--rate MS] ID...  a group of the items (update rate MS, default\n"
    "                         1000); prints every data change as TIME<TAB>ID<TAB>\n"
    "                         VALUE<TAB>QUALITY until interrupted\n";

namespace {

// Timeout in milliseconds for each OPC call.
constexpr int kCallMs = 10000;

// Writes the problem, an opc-only usage line and kOpcUsage to standard error, and answers 2.
int OpcUsage(const std::string& problem) {
  std::cerr << "qvctl: " << problem << "\n\nUsage: qvctl [--runtime-dir DIR] opc COMMAND [ARGS]\n"
            << kOpcUsage;
  return 2;
}

// Writes the failure to standard error and answers 1.
int OpcFailed(const std::string& what) {
  std::cerr << "qvctl: " << what << '\n';
  return 1;
}

// Reads the answer's "hr" as an unsigned 32-bit code; without "hr" it stays E_FAIL, so an answer
// with no status counts as failed, and a negative value keeps its low 32 bits, so -1 becomes
// 0xFFFFFFFF.
std::uint32_t HrOf(const qv::TJsonValue& answer) {
  std::int64_t hr = static_cast<std::int64_t>(qv::opc::E_FAIL);
  if (const qv::TJsonValue* v = answer.Find("hr")) v->GetInt64(hr);
  return static_cast<std::uint32_t>(hr);
}

// A missing or non-integer field reads as 0.
std::int64_t IntOf(const qv::TJsonValue& v, const char* name) {
  std::int64_t n = 0;
  if (const qv::TJsonValue* f = v.Find(name)) f->GetInt64(n);
  return n;
}

// A VARIANT from the wire as text.
std::string ValueText(const qv::TJsonValue& variant) {
  // A variant without "value" prints as empty text; a string value prints bare, any other value as
  // JSON text.
  const qv::TJsonValue* value = variant.Find("value");
  if (value == nullptr) return "";
  return value->IsString() ? value->AsString() : qv::WriteJson(*value);
}

// The "utc" text of a time object, or empty text when it has none.
std::string TimeText(const qv::TJsonValue& ft) {
  const qv::TJsonValue* utc = ft.Find("utc");
  return utc != nullptr ? utc->AsString() : "";
}

// One connection to the decoder plus the id of the OPC server object created on it; Open must
// succeed first, because OnServer sends server_ as "object".
class TOpcSession {
 public:
  bool Open(const std::string& runtime, std::string& error) {
    if (!client_.Connect(qv::DecoderSocket(runtime), 3000, error)) {
      error = "no decoder is running (" + error + ")";
      return false;
    }
    qv::TJsonValue answer;
    // Creating the server goes through Call as well, so a failing hr in its answer also makes Open
    // fail.
    if (!Call("OPC.CreateServer", qv::TJsonValue::Object(), answer, error)) return false;
    // Stays 0 if the answer carries no integer "object".
    server_ = IntOf(answer, "object");
    return true;
  }
  // A call whose answer is an object with "hr"; false (with `error`) when
  // the call failed or answered a failing HRESULT.
  bool Call(const std::string& method, qv::TJsonValue params, qv::TJsonValue& answer,
            std::string& error) {
    const qv::TRpcOutcome out = client_.Call(method, params, kCallMs);
    if (out.Failed()) {
      // Only a failed CreateServer call gets the explanatory wording; other methods pass the RPC
      // error text as it is.
      error = method == "OPC.CreateServer"
                  ? "the decoder does not offer its OPC server (" + out.ErrorMessage + ")"
                  : out.ErrorMessage;
      return false;
    }
    answer = out.Result;
    const std::uint32_t hr = HrOf(answer);
    // Only codes that qv::opc::Failed rejects stop here; a non-failing code still answers true,
    // which is why Watch can look for OPC_S_UNSUPPORTEDRATE after AddGroup succeeds.
    if (qv::opc::Failed(hr)) {
      error = method + ": " + qv::opc::ResultName(hr);
      if (const qv::TJsonValue* d = answer.Find("detail")) error += " (" + d->AsString() + ")";
      return false;
    }
    return true;
  }
  // The same on the server object.
  bool OnServer(const std::string& method, qv::TJsonValue params, qv::TJsonValue& answer,
                std::string& error) {
    // params is taken by value, so "object" is set, or replaced, in the copy only.
    params.Set("object", server_);
    return Call(method, std::move(params), answer, error);
  }
  qv::TRpcClient& Client() { return client_; }

 private:
  qv::TRpcClient client_;
  std::int64_t server_ = 0;
};

// Turns the words into a JSON array of strings, in the same order.
qv::TJsonValue Strings(const std::vector<std::string>& words) {
  qv::TJsonValue list = qv::TJsonValue::Array();
  for (const auto& w : words) list.Items().push_back(w);
  return list;
}

// Prints one NAME<TAB>VALUE line per status field, reading the fields straight from the answer;
// server state 1 prints as running and any other state as not running.
int Status(TOpcSession& opc) {
  qv::TJsonValue a;
  std::string error;
  if (!opc.OnServer("IOPCServer.GetStatus", qv::TJsonValue::Object(), a, error)) {
    return OpcFailed(error);
  }
  const qv::TJsonValue& s = *a.Find("ppServerStatus");
  std::cout << "Vendor\t" << s.Find("szVendorInfo")->AsString() << '\n'
            << "Version\t" << IntOf(s, "wMajorVersion") << '.' << IntOf(s, "wMinorVersion") << '.'
            << IntOf(s, "wBuildNumber") << '\n'
            << "State\t" << (IntOf(s, "dwServerState") == 1 ? "running" : "not running") << '\n'
            << "Groups\t" << IntOf(s, "dwGroupCount") << '\n'
            << "Started\t" << TimeText(*s.Find("ftStartTime")) << '\n'
            << "Now\t" << TimeText(*s.Find("ftCurrentTime")) << '\n'
            << "Updated\t" << TimeText(*s.Find("ftLastUpdateTime")) << '\n';
  return 0;
}

// Without TOPIC no szItemID is sent and the topics are listed; with one, the item IDs of that
// topic, one per line.
int Browse(TOpcSession& opc, const std::vector<std::string>& words) {
  qv::TJsonValue p = qv::TJsonValue::Object();
  if (!words.empty()) p.Set("szItemID", words[0]);
  qv::TJsonValue a;
  std::string error;
  if (!opc.OnServer("IOPCBrowse.Browse", p, a, error)) return OpcFailed(error);
  for (const qv::TJsonValue& e : a.Find("ppBrowseElements")->Items()) {
    std::cout << e.Find("szItemID")->AsString() << '\n';
  }
  return 0;
}

// Reads all items in one call; the per-item arrays are indexed like ids, and an item with a
// non-zero error prints the error's name in place of its value, making the exit status 1 without
// stopping the other items.
int Read(TOpcSession& opc, const std::vector<std::string>& ids) {
  qv::TJsonValue p = qv::TJsonValue::Object();
  p.Set("pszItemIDs", Strings(ids));
  qv::TJsonValue a;
  std::string error;
  if (!opc.OnServer("IOPCItemIO.Read", p, a, error)) return OpcFailed(error);
  int status = 0;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    std::int64_t hr = 0;
    a.Find("ppErrors")->Items()[i].GetInt64(hr);
    if (hr != 0) {
      std::cout << ids[i] << '\t' << qv::opc::ResultName(static_cast<std::uint32_t>(hr)) << '\n';
      status = 1;
      continue;
    }
    std::int64_t quality = 0;
    a.Find("ppwQualities")->Items()[i].GetInt64(quality);
    std::cout << ids[i] << '\t' << ValueText(a.Find("ppvValues")->Items()[i]) << '\t' << quality
              << '\t' << TimeText(a.Find("ppftTimeStamps")->Items()[i]) << '\n';
  }
  return status;
}

// Sends VALUE as a string in a single VQT for the one item; a non-zero per-item error exits 1 with
// the error's name.
int Write(TOpcSession& opc, const std::string& id, const std::string& value) {
  qv::TJsonValue p = qv::TJsonValue::Object();
  p.Set("pszItemIDs", Strings({id}));
  qv::TJsonValue vqt = qv::TJsonValue::Object();
  vqt.Set("vDataValue", value);
  p.Set("pItemVQT", qv::TJsonArray{vqt});
  qv::TJsonValue a;
  std::string error;
  if (!opc.OnServer("IOPCItemIO.WriteVQT", p, a, error)) return OpcFailed(error);
  std::int64_t hr = 0;
  a.Find("ppErrors")->Items()[0].GetInt64(hr);
  if (hr != 0) return OpcFailed(id + ": " + qv::opc::ResultName(static_cast<std::uint32_t>(hr)));
  return 0;
}

// The steps run in order: add a group, add the items to it, install the handlers, then Advise the
// group's connection point, and run the event loop until interrupted or disconnected.
int Watch(TOpcSession& opc, std::uint32_t rate, const std::vector<std::string>& ids) {
  qv::TJsonValue p = qv::TJsonValue::Object();
  p.Set("dwRequestedUpdateRate", static_cast<std::int64_t>(rate));
  qv::TJsonValue a;
  std::string error;
  if (!opc.OnServer("IOPCServer.AddGroup", p, a, error)) return OpcFailed(error);
  // A revised rate is only reported on standard error; the watch goes on at the server's rate.
  if (HrOf(a) == qv::opc::OPC_S_UNSUPPORTEDRATE) {
    std::cerr << "qvctl: the server revised the update rate to " << IntOf(a, "pRevisedUpdateRate")
              << " ms\n";
  }
  // The group's object id, used as "object" for AddItems and Advise.
  const std::int64_t group = IntOf(a, "ppUnk");
  qv::TJsonValue defs = qv::TJsonValue::Array();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    qv::TJsonValue d = qv::TJsonValue::Object();
    d.Set("szItemID", ids[i]);
    // Each item's client handle is its index, so a change with handle 2 is printed under ids[2].
    d.Set("hClient", static_cast<std::int64_t>(i));
    defs.Items().push_back(std::move(d));
  }
  p = qv::TJsonValue::Object();
  p.Set("object", group);
  p.Set("pItemArray", std::move(defs));
  // Called on the group with "object" set here, not through OnServer, which would set the server's
  // id.
  if (!opc.Call("IOPCItemMgt.AddItems", p, a, error)) return OpcFailed(error);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    std::int64_t hr = 0;
    a.Find("ppErrors")->Items()[i].GetInt64(hr);
    // Any item the server rejects ends the watch with 1 before any change is printed.
    if (hr != 0) {
      return OpcFailed(ids[i] + ": " + qv::opc::ResultName(static_cast<std::uint32_t>(hr)));
    }
  }
  // The handler keeps its own copy of the ids to turn client handles back into names;
  // notifications of any other method are ignored.
  opc.Client().OnNotification = [ids](const std::string& method, const qv::TJsonValue& params) {
    if (method != "IOPCDataCallback.OnDataChange") return;
    const auto& handles = params.Find("phClientItems")->Items();
    for (std::size_t i = 0; i < handles.size(); ++i) {
      std::int64_t h = -1, quality = 0;
      handles[i].GetInt64(h);
      params.Find("pwQualities")->Items()[i].GetInt64(quality);
      // A handle outside the ids, or one that is not an integer, is skipped.
      if (h < 0 || static_cast<std::size_t>(h) >= ids.size()) continue;
      std::cout << TimeText(params.Find("pftTimeStamps")->Items()[i]) << '\t'
                << ids[static_cast<std::size_t>(h)] << '\t'
                << ValueText(params.Find("pvValues")->Items()[i]) << '\t' << quality << std::endl;
    }
  };
  opc.Client().OnDisconnected = [] {
    std::cerr << "qvctl: the decoder has gone\n";
    QCoreApplication::exit(1);
  };
  p = qv::TJsonValue::Object();
  p.Set("object", group);
  // Advise comes after the handlers are set, as the last step before the event loop.
  if (!opc.Call("IConnectionPoint.Advise", p, a, error)) return OpcFailed(error);
  // Interruption is the normal end of watch: status 0 at once through _Exit.
  std::signal(SIGINT, [](int) { std::_Exit(0); });
  std::signal(SIGTERM, [](int) { std::_Exit(0); });
  return QCoreApplication::exec();
}

}  // namespace

// Parses the command, the optional --rate and the argument count before connecting, so usage
// errors answer 2 without a decoder; then it opens one session and runs one command.
int OpcCommand(const std::string& runtime, const std::vector<std::string>& args) {
  if (args.empty()) return OpcUsage("opc needs a command");
  if (args[0] == "--help") {
    std::cout << "Usage: qvctl [--runtime-dir DIR] opc COMMAND [ARGS]\n" << kOpcUsage;
    return 0;
  }
  const std::string command = args[0];
  std::vector<std::string> words(args.begin() + 1, args.end());
  std::uint32_t rate = 1000;
  // --rate is recognised only as the first word after watch; any word starting with "--rate" is
  // taken, and a bare "--rate" without a value or a longer word such as "--ratex" leaves text
  // empty and is rejected below.
  if (command == "watch" && !words.empty() && words[0].rfind("--rate", 0) == 0) {
    std::string text;
    if (words[0] == "--rate" && words.size() > 1) {
      text = words[1];
      words.erase(words.begin(), words.begin() + 2);
    } else if (words[0].rfind("--rate=", 0) == 0) {
      text = words[0].substr(7);
      words.erase(words.begin());
    }
    // At most nine digits keeps the value below 1000000000, within std::uint32_t and std::stoul;
    // "250" gives 250 ms, and "0" is accepted.
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
      return OpcUsage("--rate needs milliseconds");
    }
    rate = static_cast<std::uint32_t>(std::stoul(text));
  }
  // read and watch take from one up to 10000 item IDs.
  const std::map<std::string, std::pair<std::size_t, std::size_t>> arity = {{"status", {0, 0}},
                                                                            {"browse", {0, 1}},
                                                                            {"read", {1, 10000}},
                                                                            {"write", {2, 2}},
                                                                            {"watch", {1, 10000}}};
  const auto it = arity.find(command);
  if (it == arity.end()) return OpcUsage("unknown opc command " + command);
  if (words.size() < it->second.first || words.size() > it->second.second) {
    return OpcUsage("wrong number of arguments for opc " + command);
  }
  TOpcSession opc;
  std::string error;
  if (!opc.Open(runtime, error)) return OpcFailed(error);
  if (command == "status") return Status(opc);
  if (command == "browse") return Browse(opc, words);
  if (command == "read") return Read(opc, words);
  if (command == "write") return Write(opc, words[0], words[1]);
  // Only watch is left here, since the arity check has accepted no other command.
  return Watch(opc, rate, words);
}
