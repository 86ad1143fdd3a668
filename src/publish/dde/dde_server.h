#pragma once
// The decoder's DDE server: the six handlers of the DDE service layer's
// events.  Topics are compared upper-cased; item names go to the item
// database as they are (it compares them case-insensitively).
//
//   connect       topics DATA, DATASERVE and SYSTEM, any service
//   advise start  text format, a registered service, topic DATA: the
//                 database's AdviseStart (creates a missing item while
//                 auto-create is on)
//   advise stop   the database's AdviseStop, whatever the topic
//   request       text format, a registered service, DATA or DATASERVE;
//                 on DATA the value is read and stored as the item's server
//                 data, which answers the request and refreshes its links
//   poke          DATA or DATASERVE; on DATA the poked text is stored and
//                 published (ItemChanged)
//   error         "Error 180: DDE Error - " + the layer's text, to the
//                 status log
#include <cstdint>
#include <string>

#include "base/status_sink.h"
#include "items/database.h"
#include "publish/dde/ddeml_manager.h"

namespace qv {

// Configures the decoder's layer: the one service "VIDidada" and the
// topics DATA, DATASERVE and SYSTEM.
//
// The decoder wires the DDE server thus, on the main thread: configure
// the manager; make the item database with the manager as its DDE layer
// (and a main-thread poster, so that other threads' pushes come through
// the advise queue); attach a TDecoderDdeServer; Initialize(); register
// the endpoint (platform/dde_endpoint.h); let the status sink's debug-log
// switch call SetDebugState.  At shutdown: CloseAllConversations().
void ConfigureDecoderDdeManager(TDDEMLManager& manager);

class TDecoderDdeServer {
 public:
  TDecoderDdeServer(IDdeServiceLayer& layer, TQVDataBase& database, IStatusSink& status);

  // Installs the handlers on the layer's events.
  void Attach(TDDEMLManager& manager);

  void DecoderDDEMLMngrConnectReceived(const std::string& serviceName, const std::string& topicName,
                                       bool& allow);
  void DecoderDDEMLMngrAdviseStartReceived(const std::string& serviceName,
                                           const std::string& topicName,
                                           const std::string& itemName, std::int64_t itemUserHandle,
                                           TDDEMLClipFmtType formatType, int formatNumber,
                                           bool& allow);
  void DecoderDDEMLMngrAdviseStopReceived(const std::string& serverName,
                                          const std::string& topicName, const std::string& itemName,
                                          std::int64_t itemUserHandle);
  void DecoderDDEMLMngrRequestReceived(const std::string& serviceName, const std::string& topicName,
                                       const std::string& itemName, std::int64_t itemUserHandle,
                                       TDDEMLClipFmtType formatType, int formatNumber,
                                       bool& validItem);
  void DecoderDDEMLMngrPokeReceived(const std::string& serverName, const std::string& topicName,
                                    const std::string& itemName, std::int64_t itemUserHandle,
                                    bool& allow);
  void DecoderDDEMLMngrError(TDDEMLMngrError mngrError, const std::string& msg);

 private:
  IDdeServiceLayer& layer_;
  TQVDataBase& database_;
  IStatusSink& status_;
};

}  // namespace qv
