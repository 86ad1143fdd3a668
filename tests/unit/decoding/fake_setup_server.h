#pragma once
// A setup server for the decoding tests: answers parameters from a map and
// records every key asked for, in order.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fakes/null_setup_server.h"
#include "setup/setup_server.h"

namespace qv::testing {

class TParameterServer : public TNullSetupServer {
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
};

}  // namespace qv::testing
