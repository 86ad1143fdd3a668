#pragma once
// The decoder's DDE server on a real socket, in process: the layer, its
// handlers, the item database and the endpoint live on a thread of their
// own with an event loop (the decoder's main thread); set-up and
// inspection run there through OnThread.
#include <unistd.h>

#include <QtCore/QObject>
#include <QtCore/QThread>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/main_thread.h"
#include "dde_fixture.h"
#include "platform/dde_endpoint.h"
#include "platform/rpc_server.h"
#include "platform/runtime_dir.h"

namespace qv::testing {

// Runs posted calls on the thread of `anchor`, in posting order.
class TQtPoster : public IMainThreadPoster {
 public:
  QObject* Anchor = nullptr;
  void PostToMainThread(std::function<void()> call) override {
    QMetaObject::invokeMethod(Anchor, std::move(call), Qt::QueuedConnection);
  }
};

class TDdeServerThread {
 public:
  explicit TDdeServerThread(const std::string& name) {
    dir_ = std::filesystem::temp_directory_path() /
           ("qv_dde_" + std::to_string(::getpid()) + "_" + name);
    std::filesystem::remove_all(dir_);
    std::string error;
    PrepareRuntimeDirectory(dir_.string(), error);
    path_ = DecoderSocket(dir_.string());
    thread_.start();
    anchor_ = std::make_unique<QObject>();
    anchor_->moveToThread(&thread_);
    poster_.Anchor = anchor_.get();
    OnThread([&] {
      TDatabaseSeams seams;
      seams.MainThread = &poster_;
      rig_ = std::make_unique<TDdeRig>(seams);
      server_ = std::make_unique<TRpcServer>();
      RegisterDdeEndpoint(*server_, rig_->Manager);
      std::string listenError;
      listening_ = server_->Listen(path_, listenError);
    });
  }
  ~TDdeServerThread() {
    OnThread([&] {
      server_.reset();
      rig_.reset();
    });
    QMetaObject::invokeMethod(anchor_.get(), [this] { anchor_.release()->deleteLater(); });
    thread_.quit();
    thread_.wait();
    std::filesystem::remove_all(dir_);
  }
  void OnThread(const std::function<void()>& f) {
    QMetaObject::invokeMethod(anchor_.get(), f, Qt::BlockingQueuedConnection);
  }
  // Runs `f` on the server thread and returns its result.
  template <typename F>
  auto Ask(F f) {
    decltype(f()) result{};
    OnThread([&] { result = f(); });
    return result;
  }
  bool Listening() const { return listening_; }
  const std::string& Path() const { return path_; }
  // Only on the server thread (OnThread), but for the database, whose
  // writers may be any thread.
  TDdeRig& Rig() { return *rig_; }
  TRpcServer& Server() { return *server_; }

 private:
  std::filesystem::path dir_;
  std::string path_;
  QThread thread_;
  std::unique_ptr<QObject> anchor_;
  TQtPoster poster_;
  std::unique_ptr<TDdeRig> rig_;
  std::unique_ptr<TRpcServer> server_;
  bool listening_ = false;
};

}  // namespace qv::testing
