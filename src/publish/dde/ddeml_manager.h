#pragma once
// The DDE service layer (TDDEMLManager): DDE's model of a service, its
// conversations on topics, requests, pokes, executes and advise links,
// kept here in plain C++ and carried to clients by a transport seam.
//
// Clients are plain ids (one per connection of the transport); each may
// hold any number of conversations, each conversation any number of
// advise links.  The transactions a client sends come in through the
// Client* operations; the layer checks them (unknown conversations, names
// that are no DDE names, format numbers out of range are errors; a refusal
// is a negative answer), raises its events for the application's handlers
// and answers.  Advise data goes out through the transport in the order
// SetServerItemData is called.  A client that does not read its advise
// data (the transport says its queue is past the bound) is disconnected:
// its links are stopped through the advise-stop event, so whatever counts
// links stays true, and the error event tells why.
//
// The "SYSTEM" topic's standard items are answered by the layer itself.
// Everything runs on one thread (the main thread).
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "items/dde_layer.h"
#include "publish/dde/ddeml_types.h"

namespace qv {

// What the handlers of the decoder need from the layer (a fake in tests).
class IDdeServiceLayer : public IDdeLayer {
 public:
  // True when `serviceName` is one of the registered services.
  virtual bool IsServiceRegistered(const std::string& serviceName) const = 0;
  // The text a client has just poked into the item.
  virtual std::string GetServerItemData(const std::string& service, const std::string& topic,
                                        const std::string& item) = 0;
};

// Where the layer's messages to clients go.
class IDdeTransport {
 public:
  virtual ~IDdeTransport() = default;
  // Sends advise data on a link.  False when the client's unsent data has
  // passed the bound: the layer then disconnects the client.
  virtual bool SendAdviseData(std::uint64_t client, std::int64_t conversation,
                              const std::string& item, int format, const std::string& data) = 0;
  // The server ended the conversation (the client is told why).
  virtual void ConversationEnded(std::uint64_t client, std::int64_t conversation,
                                 const std::string& reason) = 0;
  // The client is to be disconnected; the layer has already forgotten it.
  virtual void DropClient(std::uint64_t client, const std::string& reason) = 0;
};

// The layer's answer to a client's transaction.
struct TDdeAnswer {
  enum TKind { Ack, Nack, Error } Kind = Nack;
  std::optional<std::string> Data;   // a request's data; none: a null answer
  std::int64_t Conversation = 0;     // a connect's conversation
  std::string Message;               // Error: why
  bool UnknownConversation = false;  // Error: the conversation id is not the client's

  static TDdeAnswer Yes() { return {Ack, std::nullopt, 0, {}}; }
  static TDdeAnswer No() { return {Nack, std::nullopt, 0, {}}; }
  static TDdeAnswer Fail(std::string message) {
    return {Error, std::nullopt, 0, std::move(message)};
  }
};

struct TDDEMLService {
  std::string Name;
  bool Enabled = true;
};

class TDDEMLManager : public IDdeServiceLayer {
 public:
  // Events, named as the layer's interface names them.
  std::function<void(const std::string& serviceName, const std::string& topicName, bool& allow)>
      OnConnectReceived;
  std::function<void(const std::string& serviceName, const std::string& topicName,
                     const std::string& itemName, std::int64_t itemUserHandle,
                     TDDEMLClipFmtType formatType, int formatNumber, bool& allow)>
      OnAdviseStartReceived;
  std::function<void(const std::string& serverName, const std::string& topicName,
                     const std::string& itemName, std::int64_t itemUserHandle)>
      OnAdviseStopReceived;
  std::function<void(const std::string& serviceName, const std::string& topicName,
                     const std::string& itemName, std::int64_t itemUserHandle,
                     TDDEMLClipFmtType formatType, int formatNumber, bool& validItem)>
      OnRequestReceived;
  std::function<void(const std::string& serverName, const std::string& topicName,
                     const std::string& itemName, std::int64_t itemUserHandle, bool& allow)>
      OnPokeReceived;
  std::function<void(TDDEMLMngrError mngrError, const std::string& msg)> OnError;

  // Configuration (set before Initialize).
  std::vector<TDDEMLService> Services;
  std::vector<std::string> Topics;  // what "Topics" of "SYSTEM" lists
  bool AllowNullPokes = false;
  // A client whose unsent advise data passes this many bytes is dropped
  // (the transport measures).
  std::size_t MaxUnsentAdviseBytes = std::size_t{8} << 20;

  explicit TDDEMLManager(const IClock& clock);
  ~TDDEMLManager() override;
  TDDEMLManager(const TDDEMLManager&) = delete;
  TDDEMLManager& operator=(const TDDEMLManager&) = delete;

  void SetTransport(IDdeTransport* transport) { transport_ = transport; }

  // Registers the enabled services; the layer serves from now on.
  void Initialize();
  // Closes every conversation and unregisters the services.
  void Uninitialize();
  bool Initialized() const { return initialized_; }

  // The configured service at `index`; empty when there is none.
  std::string ServiceName(std::size_t index) const;
  std::string FirstServiceName() const override { return ServiceName(0); }
  bool IsServiceRegistered(const std::string& serviceName) const override;
  // The data just poked into the item, or the data last stored for it by
  // SetServerItemData during the current transaction.  Raises
  // std::logic_error when the layer is not initialised.
  std::string GetServerItemData(const std::string& service, const std::string& topic,
                                const std::string& item) override;
  // Answers a pending request on the item and sends the value to every
  // link on (service, topic, item).  Raises std::logic_error when the
  // layer is not initialised.
  void SetServerItemData(const std::string& service, const std::string& topic,
                         const std::string& item, const std::string& value) override;
  // Ends the conversations whose links missed values (all of them when the
  // list is incomplete) and reports it through the error event.
  void AdviseLost(const std::vector<TLostAdvise>& lost, bool incomplete,
                  std::size_t dropped) override;
  // Terminates every open conversation (its links stopped; clients told).
  void CloseAllConversations();

  // The debug log: transactions and their answers, one a line.
  void SetDebugState(TDDEMLDebugState state, const std::string& logFile);
  TDDEMLDebugState DebugState() const { return debugState_; }

  // Transactions of clients.
  TDdeAnswer ClientConnect(std::uint64_t client, const std::string& service,
                           const std::string& topic);
  TDdeAnswer ClientDisconnect(std::uint64_t client, std::int64_t conversation);
  TDdeAnswer ClientRequest(std::uint64_t client, std::int64_t conversation, const std::string& item,
                           std::int64_t format);
  TDdeAnswer ClientPoke(std::uint64_t client, std::int64_t conversation, const std::string& item,
                        std::int64_t format, const std::string& data);
  TDdeAnswer ClientAdviseStart(std::uint64_t client, std::int64_t conversation,
                               const std::string& item, std::int64_t format);
  TDdeAnswer ClientAdviseStop(std::uint64_t client, std::int64_t conversation,
                              const std::string& item);
  TDdeAnswer ClientExecute(std::uint64_t client, std::int64_t conversation,
                           const std::string& command);
  // The client has gone: its conversations end and their links stop.
  void ClientGone(std::uint64_t client);

  // Views for tools and tests.
  std::size_t ConversationCount() const { return conversations_.size(); }
  std::size_t LinkCount() const;
  std::size_t ClientsDropped() const { return clientsDropped_; }

 private:
  struct TLink {
    std::int64_t Conversation = 0;
    std::uint64_t Client = 0;
    std::string Item;  // as the client spelt it
    int Format = kClipFormatText;
  };
  struct TConversation {
    std::uint64_t Client = 0;
    std::string Service;  // the registered spelling
    std::string Topic;    // as the client spelt it
    std::set<std::string> LinkKeys;
  };

  static std::string LinkKey(const std::string& service, const std::string& topic,
                             const std::string& item);
  void RequireInitialized(const char* operation) const;
  // The client's conversation, or an error answer in `error`.
  TConversation* FindConversation(std::uint64_t client, std::int64_t conversation,
                                  TDdeAnswer& error);
  // Stops the conversation's links (advise-stop events) and forgets it.
  void EndConversation(std::int64_t conversation);
  void EndClient(std::uint64_t client);
  std::string SystemItem(const std::string& item) const;
  void Trace(const std::string& text);

  const IClock& clock_;
  IDdeTransport* transport_ = nullptr;
  bool initialized_ = false;
  std::vector<std::string> registered_;
  std::map<std::int64_t, TConversation> conversations_;
  std::unordered_map<std::uint64_t, std::set<std::int64_t>> clientConversations_;
  std::unordered_map<std::string, std::vector<TLink>> links_;
  std::int64_t nextConversation_ = 1;
  std::size_t clientsDropped_ = 0;

  // The transaction in progress: a poke's data, a request's answer.
  std::string currentKey_;
  std::string currentData_;
  bool currentStored_ = false;

  TDDEMLDebugState debugState_ = TDDEMLDebugState::dbNone;
  std::string debugFile_;
  std::ofstream debugLog_;
};

}  // namespace qv
