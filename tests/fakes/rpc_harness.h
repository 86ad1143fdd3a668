#pragma once
// Test harness of the JSON-RPC transport: a server with its own event loop
// on a thread, and a plain socket client for traffic the transport's client
// never sends (or for a client that never reads).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QtCore/QObject>
#include <QtCore/QThread>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/rpc_server.h"
#include "platform/runtime_dir.h"

namespace qv {

// A runtime directory of the running test, private and made afresh:
// TMP/PREFIX_PID_TESTNAME, so that tests running at the same time keep
// apart.  False, with `error`, when it cannot be made.
inline bool MakeTestRuntimeDirectory(const std::string& prefix, std::filesystem::path& dir,
                                     std::string& error) {
  dir = std::filesystem::temp_directory_path() /
        (prefix + "_" + std::to_string(::getpid()) + "_" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(dir);
  return PrepareRuntimeDirectory(dir.string(), error);
}

// A server on its own thread with an event loop; set-up and calls into it
// run on that thread.
class TServerThread {
 public:
  explicit TServerThread(std::function<void(TRpcServer&)> setup) {
    thread_.start();
    anchor_ = std::make_unique<QObject>();
    anchor_->moveToThread(&thread_);
    OnThread([&] {
      server_ = std::make_unique<TRpcServer>([this](const std::string& line) {
        std::lock_guard<std::mutex> lock(logMutex_);
        log_.push_back(line);
      });
      setup(*server_);
    });
  }
  ~TServerThread() {
    OnThread([&] { server_.reset(); });
    QMetaObject::invokeMethod(anchor_.get(), [this] { anchor_.release()->deleteLater(); });
    thread_.quit();
    thread_.wait();
  }
  void OnThread(const std::function<void()>& f) {
    QMetaObject::invokeMethod(anchor_.get(), f, Qt::BlockingQueuedConnection);
  }
  TRpcServer& Server() { return *server_; }
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> lock(logMutex_);
    return log_;
  }

 private:
  QThread thread_;
  std::unique_ptr<QObject> anchor_;
  std::unique_ptr<TRpcServer> server_;
  std::mutex logMutex_;
  std::vector<std::string> log_;
};

// A plain socket client, for traffic the transport's client never sends.
class TRawClient {
 public:
  explicit TRawClient(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~TRawClient() { ::close(fd_); }
  // Ends the connection at once (both directions).
  void Hangup() { ::shutdown(fd_, SHUT_RDWR); }
  bool Connected() const { return connected_; }
  int Fd() const { return fd_; }
  bool Send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // The next line, or "" on end of stream / time-out.
  std::string Line() {
    while (true) {
      const std::size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return {};
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }
  // True when the server closed the connection (after what it sent).
  bool Closed() {
    char buf[4096];
    while (true) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n == 0) return true;
      if (n < 0) return false;
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
};

}  // namespace qv
