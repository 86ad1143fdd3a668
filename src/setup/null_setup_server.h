#pragma once
// A setup server whose every call fails (answers nothing): for a tool that
// must not reach the family's setup server, for fuzzers, and for test fakes
// to derive from (each fake overrides only the calls its tests script).
#include <cstdint>
#include <optional>
#include <string>

#include "setup/setup_server.h"

namespace qv {

class TNullSetupServer : public ISetupServer {
 public:
  std::optional<Variant> GetGeneralSetup() override { return std::nullopt; }
  bool SetGeneralSetup(const Variant&) override { return false; }
  std::optional<Variant> GetStationSetup(const std::string&) override { return std::nullopt; }
  std::optional<Variant> GetSensorSetup(const std::string&, const std::string&) override {
    return std::nullopt;
  }
  std::optional<Variant> GetDecoderSetup() override { return std::nullopt; }
  bool SetDecoderSetup(const Variant&) override { return false; }
  std::optional<Variant> GetMuxSetup(int) override { return std::nullopt; }
  std::optional<Variant> GetSensorDecodeSetup(const std::string&, const std::string&,
                                              const std::string&) override {
    return std::nullopt;
  }
  bool SetSensorDecodeSetup(const std::string&, const std::string&, const std::string&,
                            const Variant&) override {
    return false;
  }
  std::optional<Variant> GetDataServerSetup() override { return std::nullopt; }
  bool RemoveEntry(const std::string&, const std::string&) override { return false; }
  std::optional<std::string> GetParameter(const std::string&) override { return std::nullopt; }
  bool SetParameter(const std::string&, const std::string&) override { return false; }
  bool AnnounceSetupChange(const std::string&) override { return false; }
  bool AnnounceUser(const std::string&, const std::string&, const std::string&) override {
    return false;
  }
  std::optional<TSetupUser> GetCurrentUser() override { return std::nullopt; }
  std::uint32_t Advise(ISetupEventSink*) override { return 0; }
  bool Unadvise(std::uint32_t) override { return false; }
};

}  // namespace qv
