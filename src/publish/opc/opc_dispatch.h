#pragma once
// The OPC server's calls as JSON-RPC methods, one per interface method and
// named "Interface.Method" ("IOPCServer.AddGroup", "IOPCSyncIO.Read", ...),
// plus "OPC.ListServers", "OPC.CreateServer" and "OPC.Release".  Parameters
// are one object with the published argument names ("object" names the
// server, group or enumerator called); every answer is an object with
// "hr", the HRESULT as an unsigned number, and the published output names.
// Parameters that are missing, of the wrong kind or too many answer
// E_INVALIDARG with a "detail" text; an object the connection does not hold
// answers RPC_E_DISCONNECTED; an object without the interface E_NOINTERFACE.
// docs/protocol.md has the whole table.
#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "publish/opc/opc_server.h"

namespace qv {

class TOpcDispatcher {
 public:
  explicit TOpcDispatcher(TOpcHost& host) : host_(host) {}

  // Serves one call of `client` (never throws); `known` false for a method
  // that is not an OPC method (nothing was done).
  TJsonValue Call(std::uint64_t client, const std::string& method, const TJsonValue& params,
                  bool& known);
  // Every method name Call serves.
  static const std::vector<std::string>& Methods();

 private:
  TOpcHost& host_;
};

// A callback as the parameters of its notification (the method is
// "IOPCDataCallback." + MethodName()).
TJsonValue CallbackToWire(const TOpcCallback& callback);
std::string CallbackMethod(const TOpcCallback& callback);

}  // namespace qv
