#include "platform/qt_event_loop.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QProcess>
#include <QtCore/QSocketNotifier>
#include <QtCore/QStringList>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <chrono>

namespace qv {
namespace {

// Counts the pump calls that run.
class TDepthScope {
 public:
  explicit TDepthScope(int& depth) : depth_(depth) { ++depth_; }
  ~TDepthScope() { --depth_; }
  TDepthScope(const TDepthScope&) = delete;
  TDepthScope& operator=(const TDepthScope&) = delete;

 private:
  int& depth_;
};

}  // namespace

int TQtEventPump::Depth() const {
  // The main loop is the first event loop of the thread; every further one
  // (QDialog::exec, a menu's exec) runs events in the middle of a handler,
  // as the pump calls do.
  const int nestedLoops = QThread::currentThread()->loopLevel() - 1;
  return depth_ + (nestedLoops > 0 ? nestedLoops : 0);
}

void TQtEventPump::ProcessPendingEvents() {
  const auto now = std::chrono::steady_clock::now();
  if (now - lastEvents_ < std::chrono::nanoseconds(kEventsIntervalNs)) return;
  lastEvents_ = now;
  const TDepthScope scope(depth_);
  if (beforeEvents_) beforeEvents_();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TQtEventPump::Wait(int ms) {
  const TDepthScope scope(depth_);
  QElapsedTimer elapsed;  // monotonic
  elapsed.start();
  while (true) {
    if (beforeEvents_) beforeEvents_();
    const qint64 left = ms - elapsed.elapsed();
    if (left <= 0) break;
    // Sleeps until an event comes or the time is up (at most `left` ms).
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, static_cast<int>(left));
  }
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  lastEvents_ = std::chrono::steady_clock::now();
}

TQtTimer::TQtTimer() : timer_(std::make_unique<QTimer>()) {
  timer_->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer_.get(), &QTimer::timeout, [this] {
    if (onTick_) onTick_();
  });
}

TQtTimer::~TQtTimer() = default;

void TQtTimer::SetInterval(int ms) {
  interval_ = ms;
  Apply();
}

void TQtTimer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  Apply();
}

void TQtTimer::Apply() {
  timer_->stop();
  if (enabled_ && interval_ > 0) timer_->start(interval_);
}

bool TQtProcesses::StartDetached(const std::string& commandLine) {
  QStringList words = QProcess::splitCommand(QString::fromStdString(commandLine));
  if (words.isEmpty()) return false;
  const QString program = words.takeFirst();
  return QProcess::startDetached(program, words);
}

TTimeChangeNotifier::TTimeChangeNotifier(std::function<void()> onChange)
    : onChange_(std::move(onChange)) {
  if (!watcher_.Valid()) return;
  notifier_ = std::make_unique<QSocketNotifier>(watcher_.Fd(), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
    if (watcher_.TakeChange() && onChange_) onChange_();
  });
}

TTimeChangeNotifier::~TTimeChangeNotifier() = default;

}  // namespace qv
