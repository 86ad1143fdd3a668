/*
 * Turns POSIX signals into calls from the Qt event loop through one process-wide non-blocking
 * pipe: OnSignal writes the signal number as one byte, and a QSocketNotifier on the read end
 * drains it and calls the handler.
 */
#include "platform/signal_watcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <QtCore/QSocketNotifier>
#include <csignal>

namespace qv {

namespace {

int gPipe[2] = {-1, -1};

extern "C" void OnSignal(int sig) {
  const unsigned char byte = static_cast<unsigned char>(sig);
  [[maybe_unused]] const ssize_t n = ::write(gPipe[1], &byte, 1);
}

}  // namespace

TSignalWatcher::TSignalWatcher(const std::vector<int>& watched, std::function<void(int)> handler)
    : signals_(watched), handler_(std::move(handler)) {
  // The pipe is made once per process; if that fails, neither the notifier nor the handlers are
  // installed.
  if (gPipe[0] < 0 && ::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(gPipe[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
    unsigned char byte = 0;
    // Reads until the pipe is empty, so signals pending together are handled in one activation.
    while (::read(gPipe[0], &byte, 1) == 1) {
      if (handler_) handler_(byte);
    }
  });
  for (int sig : signals_) {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(sig, &sa, nullptr);
  }
}

TSignalWatcher::~TSignalWatcher() {
  for (int sig : signals_) std::signal(sig, SIG_DFL);
}

}  // namespace qv
