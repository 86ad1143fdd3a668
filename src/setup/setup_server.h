#pragma once
// The setup server seam: the calls the decoder makes on the family's setup
// server and the events the server sends.  Records travel as variant
// arrays (a null variant: there is no such record); texts are byte strings.
//
// Every call can fail (the server is gone, the wire broke, the store could
// not be written).  A failed call answers std::nullopt or false; the caller
// then takes its default or "ERROR" path.  LastError() says why, for logs.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/variant.h"

namespace qv {

// The answer of GetParameter when the server has no value.
inline constexpr const char* kNoParameter = "ERROR";

// Dispatch IDs of the server's events.
enum TSetupEventId : int {
  seRefresh = 1,      // sender AppID
  seRefresh2 = 2,     // sender AppID
  seShutdown = 3,     // no arguments
  seResetLinks = 4,   // sender AppID
  seUserChange = 11,  // sender AppID, user name, access value (enciphered)
};

// One event as it arrives: its dispatch ID and its arguments in the
// event's own order.  Receivers ignore IDs they do not know.
struct TSetupEvent {
  int DispatchId = 0;
  std::vector<Variant> Args;
};

class ISetupEventSink {
 public:
  virtual ~ISetupEventSink() = default;
  virtual void SetupEvent(const TSetupEvent& event) = 0;
};

// The logged-in user as the server knows it.
struct TSetupUser {
  std::string Name;
  std::string Access;  // enciphered access value
};

class ISetupServer {
 public:
  virtual ~ISetupServer() = default;

  // Records: a variant array, Variant::Null() when there is none, nullopt
  // when the call failed.
  virtual std::optional<Variant> GetGeneralSetup() = 0;
  virtual bool SetGeneralSetup(const Variant& record) = 0;
  virtual std::optional<Variant> GetStationSetup(const std::string& station) = 0;
  virtual std::optional<Variant> GetSensorSetup(const std::string& station,
                                                const std::string& sensor) = 0;
  virtual std::optional<Variant> GetDecoderSetup() = 0;
  virtual bool SetDecoderSetup(const Variant& record) = 0;
  virtual std::optional<Variant> GetMuxSetup(int receiver) = 0;
  virtual std::optional<Variant> GetSensorDecodeSetup(const std::string& topic,
                                                      const std::string& station,
                                                      const std::string& sensor) = 0;
  virtual bool SetSensorDecodeSetup(const std::string& topic, const std::string& station,
                                    const std::string& sensor, const Variant& record) = 0;
  virtual std::optional<Variant> GetDataServerSetup() = 0;

  // Parameters: the value text ("ERROR" when there is none), nullopt when
  // the call failed.
  virtual bool RemoveEntry(const std::string& section, const std::string& name) = 0;
  virtual std::optional<std::string> GetParameter(const std::string& key) = 0;
  virtual bool SetParameter(const std::string& key, const std::string& value) = 0;

  // The family's announcements.
  virtual bool AnnounceSetupChange(const std::string& appId) = 0;
  virtual bool AnnounceUser(const std::string& appId, const std::string& user,
                            const std::string& access) = 0;
  virtual std::optional<TSetupUser> GetCurrentUser() = 0;

  // Events: Advise answers a cookie (0 when the sink could not be
  // connected); the sink is not owned and must outlive its advice.
  virtual std::uint32_t Advise(ISetupEventSink* sink) = 0;
  virtual bool Unadvise(std::uint32_t cookie) = 0;

  // A number that changes whenever an answer of the server may change
  // (every change of the setup, a reload), so that a caller may keep what
  // it made of earlier answers while the number stays the same.  0 when
  // the server cannot tell: then every answer must be asked for again.
  virtual std::uint64_t SetupVersion() const { return 0; }

  // Why the last call failed, for logs ("" when it did not fail).
  virtual std::string LastError() const { return {}; }
};

// The advised sinks of a server, for implementations: cookies count up
// from 1; a sink advised or unadvised while an event is being delivered
// takes effect from the next event.
class TSetupEventSinks {
 public:
  std::uint32_t Advise(ISetupEventSink* sink);
  bool Unadvise(std::uint32_t cookie);
  void Fire(const TSetupEvent& event);
  std::size_t Count() const { return sinks_.size(); }

 private:
  std::vector<std::pair<std::uint32_t, ISetupEventSink*>> sinks_;
  std::uint32_t nextCookie_ = 1;
};

}  // namespace qv
