#pragma once
// "Memory Problem": what a full item table asks the operator (Abort, Retry,
// Ignore).  The box is shown on the main thread only; another thread posts
// the question there and waits for the answer.  The asking thread must
// hold no database lock, so the main window (and every other thread) can
// use the databases while the box is up.
#include <memory>

#include "base/dialogs.h"
#include "base/main_thread.h"

namespace qv {

inline constexpr char kMemoryProblemCaption[] = "Memory Problem";
inline constexpr char kMemoryProblemText[] = "Application running out of database memory.";

class TFullTableQuestion {
 public:
  // The constructing thread is the main thread.  Any seam may be absent.
  TFullTableQuestion(IDialogs* dialogs, IMainThreadPoster* mainThread, ICloseRequester* closer);
  ~TFullTableQuestion();
  TFullTableQuestion(const TFullTableQuestion&) = delete;
  TFullTableQuestion& operator=(const TFullTableQuestion&) = delete;

  // The operator's answer; Abort has already asked the main window to
  // close.  Ignore when nobody can be asked: no dialogs, another thread
  // without a way to the main thread, the main thread while the box is
  // already up (a call from within its event loop), or a question that was
  // dropped unasked.  Threads that ask while a box is up share its answer.
  TDialogAnswer Ask();

 private:
  struct TState;
  std::shared_ptr<TState> state_;
};

}  // namespace qv
