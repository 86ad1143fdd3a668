#pragma once
// Fakes around the decoder's controller: the samples' setup store behind a
// host, dialogs that record, a log-in nobody answers, an exit confirmation
// with a set answer, processes that record, clients that all run.
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/client_programs.h"
#include "base/dialogs.h"
#include "core/main_controller.h"
#include "core/setup_connection.h"
#include "setup/setup_store.h"
#include "users/user_seams.h"

namespace qv {

// The samples' store behind a host whose server may be missing.
struct TStoreHost : ISetupServerHost {
  std::unique_ptr<TSetupStore> store;
  bool running = true;
  bool connected = false;
  int disconnects = 0;
  bool ServerRunning() override { return running; }
  bool StartServer() override { return false; }
  bool ConnectServer() override { return connected = running; }
  void DisconnectServer() override {
    if (connected) ++disconnects;
    connected = false;
  }
  ISetupServer& Server() override { return *store; }
};

// Records the texts and captions; answers from `answers` in turn, then as
// NullDialogs does.
struct TRecordingDialogs : NullDialogs {
  std::vector<std::string> texts;
  std::vector<std::string> captions;
  std::deque<TDialogAnswer> answers;
  TDialogAnswer MessageBox(TDialogKind kind, const std::string& text, TDialogButtons buttons,
                           const std::string& caption) override {
    texts.push_back(text);
    captions.push_back(caption);
    if (!answers.empty()) {
      const TDialogAnswer answer = answers.front();
      answers.pop_front();
      return answer;
    }
    return NullDialogs::MessageBox(kind, text, buttons, caption);
  }
};

struct TNoLogin : ILoginDialog {
  std::optional<TLoginCredentials> Ask() override { return std::nullopt; }
};

struct TExitDialog : IExitConfirmDialog {
  TExitAnswer answer = TExitAnswer::Cancel;
  int shown = 0;
  void Show(const std::string& /*text*/, bool /*cancelVisible*/) override { ++shown; }
  TExitAnswer Answer() const override { return answer; }
  void Close() override {}
};

struct TFakeProcesses : IProcesses {
  std::vector<std::string> started;
  bool StartDetached(const std::string& commandLine) override {
    started.push_back(commandLine);
    return commandLine.find("missing") == std::string::npos;
  }
};

struct TAllClients : IClientPrograms {
  bool IsRunning(const std::string& /*name*/) override { return true; }
};

}  // namespace qv
