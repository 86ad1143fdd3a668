#pragma once
// Where the decoder finds its setup server on this platform: the rovaved
// program, started detached in its own session, reached over its socket
// in the runtime directory ("it runs" = its socket accepts a connection).
#include <string>
#include <vector>

#include "core/setup_connection.h"
#include "platform/setup_client.h"

namespace qv {

class TSetupServerHost : public ISetupServerHost {
 public:
  // `programs`: the server programs to try, in order (the home directory's
  // rovaved, then the one beside the running executable); `store` the
  // setup store it is started on ("" for its default).
  TSetupServerHost(std::string runtimeDir, std::vector<std::string> programs, std::string store);

  bool ServerRunning() override;
  bool StartServer() override;
  bool ConnectServer() override;
  void DisconnectServer() override;
  ISetupServer& Server() override { return client_; }
  TSetupClient& Client() { return client_; }
  // Why the last start or connection failed.
  const std::string& LastError() const { return error_; }

  // The programs for `home` (ending in "/"): HOME/rovaved, then rovaved
  // beside this executable.
  static std::vector<std::string> DefaultPrograms(const std::string& home);

 private:
  std::string runtime_;
  std::vector<std::string> programs_;
  std::string store_;
  TSetupClient client_;
  std::string error_;
};

}  // namespace qv
