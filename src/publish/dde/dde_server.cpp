/*
 * Connects the DDE manager's events to the decoder's item database. Attach installs lambdas that
 * forward each event to a handler method. Each handler sets the allow or validity flag and moves
 * values between the database and the layer. Requests and pokes both use the layer's per-call item
 * slot: a request handler answers through SetServerItemData, and a poke handler reads the poked
 * text through GetServerItemData. ConfigureDecoderDdeManager has to run before the manager is
 * initialised, because Initialize reads Services.
 */
#include "publish/dde/dde_server.h"

namespace qv {

void ConfigureDecoderDdeManager(TDDEMLManager& manager) {
  // Initialize registers only services that are enabled and have a name, so the true flag is what
  // lets this service answer connects.
  manager.Services = {TDDEMLService{kDdeServiceName, true}};
  manager.Topics = {kDdeTopicData, kDdeTopicDataServe, kDdeTopicSystem};
  // With false, the manager refuses an empty poke before the poke handler runs.
  manager.AllowNullPokes = false;
}

TDecoderDdeServer::TDecoderDdeServer(IDdeServiceLayer& layer, TQVDataBase& database,
                                     IStatusSink& status)
    : layer_(layer), database_(database), status_(status) {}

void TDecoderDdeServer::Attach(TDDEMLManager& manager) {
  // Each lambda captures this, so the server must outlive every event the manager can still fire.
  manager.OnConnectReceived = [this](const std::string& service, const std::string& topic,
                                     bool& allow) {
    DecoderDDEMLMngrConnectReceived(service, topic, allow);
  };
  manager.OnAdviseStartReceived = [this](const std::string& service, const std::string& topic,
                                         const std::string& item, std::int64_t handle,
                                         TDDEMLClipFmtType type, int number, bool& allow) {
    DecoderDDEMLMngrAdviseStartReceived(service, topic, item, handle, type, number, allow);
  };
  manager.OnAdviseStopReceived = [this](const std::string& server, const std::string& topic,
                                        const std::string& item, std::int64_t handle) {
    DecoderDDEMLMngrAdviseStopReceived(server, topic, item, handle);
  };
  manager.OnRequestReceived = [this](const std::string& service, const std::string& topic,
                                     const std::string& item, std::int64_t handle,
                                     TDDEMLClipFmtType type, int number, bool& validItem) {
    DecoderDDEMLMngrRequestReceived(service, topic, item, handle, type, number, validItem);
  };
  manager.OnPokeReceived = [this](const std::string& server, const std::string& topic,
                                  const std::string& item, std::int64_t handle, bool& allow) {
    DecoderDDEMLMngrPokeReceived(server, topic, item, handle, allow);
  };
  manager.OnError = [this](TDDEMLMngrError error, const std::string& msg) {
    DecoderDDEMLMngrError(error, msg);
  };
}

// The service name needs no check here, because the manager answers an unregistered service with
// No before it calls this handler.
void TDecoderDdeServer::DecoderDDEMLMngrConnectReceived(const std::string& /*serviceName*/,
                                                        const std::string& topicName, bool& allow) {
  const std::string topic = DdeUpper(topicName);
  allow = topic == kDdeTopicData || topic == kDdeTopicDataServe || topic == kDdeTopicSystem;
}

void TDecoderDdeServer::DecoderDDEMLMngrAdviseStartReceived(const std::string& serviceName,
                                                            const std::string& topicName,
                                                            const std::string& itemName,
                                                            std::int64_t /*itemUserHandle*/,
                                                            TDDEMLClipFmtType formatType,
                                                            int /*formatNumber*/, bool& allow) {
  // Cleared first, so that any failed check, or a refusal by the database, leaves the link unmade.
  allow = false;
  if (formatType == cfText && layer_.IsServiceRegistered(serviceName) &&
      DdeUpper(topicName) == kDdeTopicData) {
    allow = database_.AdviseStart(itemName);
  }
}

void TDecoderDdeServer::DecoderDDEMLMngrAdviseStopReceived(const std::string& /*serverName*/,
                                                           const std::string& /*topicName*/,
                                                           const std::string& itemName,
                                                           std::int64_t /*itemUserHandle*/) {
  database_.AdviseStop(itemName);
}

void TDecoderDdeServer::DecoderDDEMLMngrRequestReceived(const std::string& serviceName,
                                                        const std::string& topicName,
                                                        const std::string& itemName,
                                                        std::int64_t /*itemUserHandle*/,
                                                        TDDEMLClipFmtType formatType,
                                                        int /*formatNumber*/, bool& validItem) {
  validItem = true;
  const std::string topic = DdeUpper(topicName);
  if (formatType != cfText || !layer_.IsServiceRegistered(serviceName) ||
      (topic != kDdeTopicData && topic != kDdeTopicDataServe)) {
    validItem = false;
    return;
  }
  // A DATASERVE request stops here with validItem still true but nothing stored, so the manager
  // answers yes without data.
  if (topic != kDdeTopicData) return;
  std::string value;
  // An unknown item stores nothing, which also gives an answer without data.
  if (database_.GetValue(itemName, value)) {
    // With the manager as layer, its case-folded key lets the raw topic name match the request in
    // progress, so the value becomes the answer and also goes to the item's advise links.
    layer_.SetServerItemData(serviceName, topicName, itemName, value);
  }
}

void TDecoderDdeServer::DecoderDDEMLMngrPokeReceived(const std::string& serverName,
                                                     const std::string& topicName,
                                                     const std::string& itemName,
                                                     std::int64_t /*itemUserHandle*/, bool& allow) {
  const std::string topic = DdeUpper(topicName);
  allow = topic == kDdeTopicData || topic == kDdeTopicDataServe;
  // A DATASERVE poke is accepted, but its text is discarded.
  if (topic != kDdeTopicData) return;
  // With the manager as layer, this returns the poked text only because the manager filled its
  // current-item slot for this key before calling; outside a poke the result is empty.
  const std::string text = layer_.GetServerItemData(serverName, topicName, itemName);
  database_.SetValue(itemName, text);
  // Called after SetValue, so the change notice follows the stored value.
  database_.ItemChanged(itemName);
}

void TDecoderDdeServer::DecoderDDEMLMngrError(TDDEMLMngrError /*mngrError*/,
                                              const std::string& msg) {
  // Every error code gives the same message; only the layer's text differs.
  status_.AddStatusMessage("Error 180: DDE Error - " + msg);
}

}  // namespace qv
