#pragma once
// The setup server seam over the wire: a client of a running setup server
// (rovaved), usable by the decoder exactly like the store in process.
//
// Answers are kept by the server's setup version: a question asked again
// while the version stays the same is answered from what the server said,
// after reading the notifications that have arrived (the server tells
// every client a new version before it answers the call that made it).
// Events arrive as notifications and reach the advised sinks from the
// event loop.  Calls from another thread than the one that made the
// client use a connection of their own for that call.  When the
// connection is lost every call fails at once until Connect succeeds.
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>

#include "base/json.h"
#include "platform/rpc_client.h"
#include "setup/setup_server.h"

namespace qv {

class TSetupClient : public ISetupServer {
 public:
  static constexpr int kDefaultTimeoutMs = 10000;

  explicit TSetupClient(std::string socketPath, int timeoutMs = kDefaultTimeoutMs);
  ~TSetupClient() override;

  // Connects (again) and learns the setup version; advised sinks are
  // advised on the new connection.
  bool Connect(std::string& error);
  void Disconnect();
  bool Connected() const;
  // Keeping answers by version (on by default).
  void SetKeepAnswers(bool on) { keep_ = on; }
  const std::string& SocketPath() const { return path_; }
  TRpcClient& Rpc() { return *rpc_; }

  std::optional<Variant> GetGeneralSetup() override;
  bool SetGeneralSetup(const Variant& record) override;
  std::optional<Variant> GetStationSetup(const std::string& station) override;
  std::optional<Variant> GetSensorSetup(const std::string& station,
                                        const std::string& sensor) override;
  std::optional<Variant> GetDecoderSetup() override;
  bool SetDecoderSetup(const Variant& record) override;
  std::optional<Variant> GetMuxSetup(int receiver) override;
  std::optional<Variant> GetSensorDecodeSetup(const std::string& topic, const std::string& station,
                                              const std::string& sensor) override;
  bool SetSensorDecodeSetup(const std::string& topic, const std::string& station,
                            const std::string& sensor, const Variant& record) override;
  std::optional<Variant> GetDataServerSetup() override;
  bool RemoveEntry(const std::string& section, const std::string& name) override;
  std::optional<std::string> GetParameter(const std::string& key) override;
  bool SetParameter(const std::string& key, const std::string& value) override;
  bool AnnounceSetupChange(const std::string& appId) override;
  bool AnnounceUser(const std::string& appId, const std::string& user,
                    const std::string& access) override;
  std::optional<TSetupUser> GetCurrentUser() override;
  std::uint32_t Advise(ISetupEventSink* sink) override;
  bool Unadvise(std::uint32_t cookie) override;
  std::uint64_t SetupVersion() const override;
  std::string LastError() const override { return lastError_; }

 private:
  // The answer of a call; nullopt when it failed (LastError says why).
  // `keep`: the answer may be kept by version.
  std::optional<TJsonValue> Invoke(const char* method, TJsonValue params, bool keep);
  std::optional<Variant> RecordCall(const char* method, TJsonValue params);
  bool SetCall(const char* method, TJsonValue params);
  void Notified(const std::string& method, const TJsonValue& params);
  void EventArrived(const std::string& method, const TJsonValue& params);
  bool OnOwnerThread() const { return std::this_thread::get_id() == owner_; }

  std::string path_;
  int timeoutMs_;
  std::thread::id owner_;
  std::unique_ptr<TRpcClient> rpc_;
  bool keep_ = true;
  std::uint64_t version_ = 0;  // the server's
  std::uint64_t epoch_ = 0;    // counts the connections made
  std::unordered_map<std::string, TJsonValue> kept_;
  TSetupEventSinks sinks_;
  bool advised_ = false;
  std::string lastError_;
};

}  // namespace qv
