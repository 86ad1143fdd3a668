#pragma once
// A setup server for tests: records and parameters come from fields the
// test sets, every parameter question and write is recorded, and any call
// can be made to fail (answer nothing) or to throw.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fakes/null_setup_server.h"
#include "setup/setup_server.h"

namespace qv {

class TScriptedSetupServer : public TNullSetupServer {
 public:
  // nullopt: the call fails.
  std::optional<Variant> General = Variant::Null();
  std::optional<Variant> Mux = Variant::Null();
  std::optional<Variant> Decoder = Variant::Null();
  std::optional<Variant> DataServer = Variant::Null();
  std::map<std::string, std::optional<Variant>> Stations;  // missing: Null
  std::map<std::string, std::string> Parameters;           // missing: "ERROR"
  // Called for every parameter question before the map; an answer given
  // here wins (nullopt from the hook falls through to the map).
  std::function<std::optional<std::optional<std::string>>(const std::string&)> OnGetParameter;
  bool FailParameters = false;  // GetParameter and SetParameter fail
  bool Throw = false;           // every call throws
  std::vector<std::string> Asked;
  std::vector<std::pair<std::string, std::string>> Written;
  int RecordCalls = 0;
  std::uint64_t Version = 0;  // what SetupVersion answers

  std::uint64_t SetupVersion() const override { return Version; }

  std::optional<std::string> GetParameter(const std::string& key) override {
    Asked.push_back(key);
    MaybeThrow();
    if (OnGetParameter) {
      if (auto answer = OnGetParameter(key)) return *answer;
    }
    if (FailParameters) return std::nullopt;
    const auto it = Parameters.find(key);
    return it == Parameters.end() ? std::string(kNoParameter) : it->second;
  }
  bool SetParameter(const std::string& key, const std::string& value) override {
    MaybeThrow();
    if (FailParameters) return false;
    Written.emplace_back(key, value);
    Parameters[key] = value;
    return true;
  }
  std::optional<Variant> GetGeneralSetup() override { return Record(General); }
  std::optional<Variant> GetMuxSetup(int receiver) override {
    return receiver == 0 ? Record(Mux) : Variant::Null();
  }
  std::optional<Variant> GetDecoderSetup() override { return Record(Decoder); }
  std::optional<Variant> GetDataServerSetup() override { return Record(DataServer); }
  std::optional<Variant> GetStationSetup(const std::string& station) override {
    const auto it = Stations.find(station);
    return Record(it == Stations.end() ? std::optional<Variant>(Variant::Null()) : it->second);
  }
  std::optional<Variant> GetSensorSetup(const std::string&, const std::string&) override {
    return Record(Variant::Null());
  }
  std::optional<Variant> GetSensorDecodeSetup(const std::string&, const std::string&,
                                              const std::string&) override {
    return Record(Variant::Null());
  }

 private:
  void MaybeThrow() const {
    if (Throw) throw std::runtime_error("setup server gone");
  }
  std::optional<Variant> Record(const std::optional<Variant>& v) {
    ++RecordCalls;
    MaybeThrow();
    return v;
  }
};

}  // namespace qv
