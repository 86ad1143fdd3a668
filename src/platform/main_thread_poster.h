#pragma once
// Calls posted from any thread run on the thread that made the poster (the
// main thread), from its event loop, in posting order.  Calls still pending
// when the poster goes are dropped.
#include <functional>
#include <memory>

#include "base/main_thread.h"

class QObject;

namespace qv {

class TQtMainThreadPoster : public IMainThreadPoster {
 public:
  TQtMainThreadPoster();
  ~TQtMainThreadPoster() override;
  TQtMainThreadPoster(const TQtMainThreadPoster&) = delete;
  TQtMainThreadPoster& operator=(const TQtMainThreadPoster&) = delete;

  void PostToMainThread(std::function<void()> call) override;

 private:
  std::unique_ptr<QObject> context_;
};

}  // namespace qv
