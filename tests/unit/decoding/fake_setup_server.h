#pragma once
// A setup server for the decoding tests: answers parameters from a map and
// records every key asked for, in order.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "setup/setup_server.h"

namespace qv::testing {

class TParameterServer : public ISetupServer {
 public:
  std::map<std::string, std::string> Parameters;
  std::vector<std::string> Asked;
  bool Fail = false;  // every call fails

  std::optional<std::string> GetParameter(const std::string& key) override {
    Asked.push_back(key);
    if (Fail) return std::nullopt;
    const auto it = Parameters.find(key);
    return it == Parameters.end() ? std::string(kNoParameter) : it->second;
  }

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
  bool SetParameter(const std::string&, const std::string&) override { return false; }
  bool AnnounceSetupChange(const std::string&) override { return false; }
  bool AnnounceUser(const std::string&, const std::string&, const std::string&) override {
    return false;
  }
  std::optional<TSetupUser> GetCurrentUser() override { return std::nullopt; }
  std::uint32_t Advise(ISetupEventSink*) override { return 0; }
  bool Unadvise(std::uint32_t) override { return false; }
};

}  // namespace qv::testing
