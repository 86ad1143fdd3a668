#include "platform/main_thread_poster.h"

#include <QtCore/QMetaObject>
#include <QtCore/QObject>

namespace qv {

// The context QObject belongs to the constructing thread, so queued calls run in that thread's
// event loop; destroying it discards calls still queued.
TQtMainThreadPoster::TQtMainThreadPoster() : context_(std::make_unique<QObject>()) {}

TQtMainThreadPoster::~TQtMainThreadPoster() = default;

void TQtMainThreadPoster::PostToMainThread(std::function<void()> call) {
  QMetaObject::invokeMethod(context_.get(), std::move(call), Qt::QueuedConnection);
}

}  // namespace qv
