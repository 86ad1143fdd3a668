#pragma once
// Seams towards the main thread and the main window: scheduling a call on
// the main thread (the event loop runs it later, in posting order) and
// asking the main window to close (as if the user had closed it).
#include <functional>

namespace qv {

class IMainThreadPoster {
 public:
  virtual ~IMainThreadPoster() = default;
  // Schedules `call` to run on the main thread; returns at once.
  virtual void PostToMainThread(std::function<void()> call) = 0;
};

class ICloseRequester {
 public:
  virtual ~ICloseRequester() = default;
  // Posts a close request to the main window; the usual close sequence
  // (confirmation, save, shutdown) runs when the event loop gets to it.
  virtual void RequestClose() = 0;
};

}  // namespace qv
