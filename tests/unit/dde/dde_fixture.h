/*
 * Builds a whole DDE server in memory for tests. It has a layer on a fake clock, the decoder's
 * handlers and an item database on topic DATA with auto-create on. In place of sockets, a
 * transport records advise data, ended conversations and dropped clients. TDdeRig wires these up
 * in a fixed order: it configures the layer before the database is built, attaches the handlers,
 * sets the transport, then initialises the layer. Tests then connect clients, link and publish
 * items, and read back what each client would have received.
 */
#pragma once
// The decoder's DDE server without a socket: the layer, its handlers and an
// item database on a fake clock, with a transport that records what the
// clients would get.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "fakes/recording_status_sink.h"
#include "items/database.h"
#include "publish/dde/dde_server.h"
#include "publish/dde/ddeml_manager.h"

namespace qv::testing {

// One advise message as the layer handed it to the transport.
struct TSent {
  std::uint64_t Client;
  std::int64_t Conversation;
  std::string Item;
  int Format;
  std::string Data;
};

class TRecordingTransport : public IDdeTransport {
 public:
  std::vector<TSent> Sent;
  std::vector<std::pair<std::int64_t, std::string>> Ended;
  std::vector<std::pair<std::uint64_t, std::string>> Dropped;
  std::set<std::uint64_t> Stuck;  // clients whose queue is past the bound

  bool SendAdviseData(std::uint64_t client, std::int64_t conversation, const std::string& item,
                      int format, const std::string& data) override {
    // A stuck client's send fails and nothing is recorded; the slow-client test uses this to get
    // client 2 dropped.
    if (Stuck.count(client) != 0) return false;
    Sent.push_back({client, conversation, item, format, data});
    return true;
  }
  // Only the conversation and the reason are kept; the client argument is ignored.
  void ConversationEnded(std::uint64_t, std::int64_t conversation,
                         const std::string& reason) override {
    Ended.emplace_back(conversation, reason);
  }
  void DropClient(std::uint64_t client, const std::string& reason) override {
    Dropped.emplace_back(client, reason);
  }
  // What `client` received, as "item=data" in order.
  std::vector<std::string> Received(std::uint64_t client) const {
    std::vector<std::string> out;
    for (const TSent& s : Sent) {
      if (s.Client == client) out.push_back(s.Item + "=" + s.Data);
    }
    return out;
  }
};

// Member order matters: Manager is built on Clock, and Server on Manager, Database and Status, so
// each must be declared before its user.
struct TDdeRig {
  FakeClock Clock;
  TDDEMLManager Manager{Clock};
  TVIDidadaDatabase Database;
  TRecordingStatusSink Status;
  TDecoderDdeServer Server{Manager, Database, Status};
  TRecordingTransport Transport;

  // The comma expression runs ConfigureDecoderDdeManager before the database is constructed and
  // still passes 1024 as its first argument; the database gets the manager as its layer.
  explicit TDdeRig(TDatabaseSeams seams = {})
      : Database((ConfigureDecoderDdeManager(Manager), 1024), &Manager, 1024, Clock, nullptr,
                 "{APP}", seams) {
    Database.SetTopic("DATA");
    Database.SetAutoCreate(true, "");
    // Handlers and transport go in before Initialize, since the layer refuses connects and throws
    // on item data until it is initialised.
    Server.Attach(Manager);
    Manager.SetTransport(&Transport);
    Manager.Initialize();
  }
  std::int64_t Connect(std::uint64_t client, const std::string& topic = "DATA") {
    // Returns only the conversation id from the answer; the tests treat 0 as no conversation.
    return Manager.ClientConnect(client, "VIDidada", topic).Conversation;
  }
  std::int32_t Count(const std::string& item) const {
    const auto state = Database.ItemState(item);
    // -999 stands for an item that does not exist, so counts of missing items compare as plain
    // integers.
    return state ? state->AdviseCount : -999;
  }
  void Publish(const std::string& item, const std::string& value) {
    // The value is set first and the change signalled after; the change notice is what sends
    // advise data to linked conversations.
    Database.SetValue(item, value);
    Database.ItemChanged(item);
  }
};

}  // namespace qv::testing
