/*
 * Asks the full-table question once on the main thread for any number of asking threads. TState
 * sits in a shared_ptr so that a question posted to the main thread keeps it alive after the
 * TFullTableQuestion is gone. Open marks a question up or posted, and a caller that finds one open
 * joins it rather than posting another. Each finished question bumps Done and sets Last under the
 * mutex, then wakes every waiter.
 */
#include "items/full_table_question.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace qv {

struct TFullTableQuestion::TState {
  IDialogs* Dialogs = nullptr;
  IMainThreadPoster* MainThread = nullptr;
  ICloseRequester* Closer = nullptr;
  std::thread::id Main;

  std::mutex Mutex;
  std::condition_variable Answered;
  bool Alive = true;
  bool Open = false;       // a question is up or posted
  std::uint64_t Done = 0;  // questions answered so far
  TDialogAnswer Last = TDialogAnswer::Ignore;

  // A question posted to the main thread; one that is dropped unrun (the
  // poster went first) answers Ignore, so nobody waits for it for ever.
  struct TPosted {
    std::shared_ptr<TState> State;
    bool Ran = false;
    // Ran is set by the posted task before AskHere, which calls Finish itself, so each question is
    // finished exactly once.
    ~TPosted() {
      if (!Ran) State->Finish(TDialogAnswer::Ignore);
    }
  };

  // Shows the box (main thread) and hands the answer to every waiter.
  TDialogAnswer AskHere() {
    bool alive = false;
    {
      std::lock_guard<std::mutex> lock(Mutex);
      alive = Alive;
    }
    TDialogAnswer answer = TDialogAnswer::Ignore;
    if (alive && Dialogs != nullptr) {
      try {
        answer = Dialogs->MessageBox(TDialogKind::Error, kMemoryProblemText,
                                     TDialogButtons::AbortRetryIgnore, kMemoryProblemCaption);
      } catch (...) {
        answer = TDialogAnswer::Ignore;
      }
      if (answer == TDialogAnswer::Abort && Closer != nullptr) Closer->RequestClose();
    }
    Finish(answer);
    return answer;
  }
  void Finish(TDialogAnswer answer) {
    std::lock_guard<std::mutex> lock(Mutex);
    Open = false;
    ++Done;
    Last = answer;
    Answered.notify_all();
  }
};

TFullTableQuestion::TFullTableQuestion(IDialogs* dialogs, IMainThreadPoster* mainThread,
                                       ICloseRequester* closer)
    : state_(std::make_shared<TState>()) {
  state_->Dialogs = dialogs;
  state_->MainThread = mainThread;
  state_->Closer = closer;
  state_->Main = std::this_thread::get_id();
}

TFullTableQuestion::~TFullTableQuestion() {
  std::lock_guard<std::mutex> lock(state_->Mutex);
  state_->Alive = false;
  state_->Answered.notify_all();
}

TDialogAnswer TFullTableQuestion::Ask() {
  const std::shared_ptr<TState> state = state_;
  if (state->Dialogs == nullptr) return TDialogAnswer::Ignore;
  if (std::this_thread::get_id() == state->Main) {
    {
      std::lock_guard<std::mutex> lock(state->Mutex);
      // A second call on the main thread while the box is up comes from inside its event loop, and
      // waiting there could never end.
      if (state->Open) return TDialogAnswer::Ignore;
      state->Open = true;
    }
    return state->AskHere();
  }
  if (state->MainThread == nullptr) return TDialogAnswer::Ignore;
  std::unique_lock<std::mutex> lock(state->Mutex);
  if (!state->Alive) return TDialogAnswer::Ignore;
  // A waiter needs a question that finishes after it asked: with Done at 4 it waits for 5, which
  // also holds when it joins a question already open.
  const std::uint64_t wanted = state->Done + 1;
  if (!state->Open) {
    state->Open = true;
    auto posted = std::make_shared<TState::TPosted>();
    posted->State = state;
    // The mutex is not held across the call into the poster, so the posted task's Finish, which
    // takes it, never waits on this thread.
    lock.unlock();
    state->MainThread->PostToMainThread([posted] {
      posted->Ran = true;
      posted->State->AskHere();
    });
    lock.lock();
  }
  state->Answered.wait(lock, [&] { return state->Done >= wanted || !state->Alive; });
  return state->Done >= wanted ? state->Last : TDialogAnswer::Ignore;
}

}  // namespace qv
