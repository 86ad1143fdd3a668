/*
 * Fakes that stand in for the item database's outside interfaces and record every call, so tests
 * can check what the database asked for and which thread asked. The DDE layer and the main-thread
 * poster guard their containers with a mutex because they may be called from worker threads. The
 * poster only queues calls; nothing posted runs until the test calls RunAll on its own thread. The
 * dialog fake answers from a queue the test fills in advance and can run a hook while a box is up.
 */
#pragma once
// Recording fakes of the seams the item database talks to.
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/dialogs.h"
#include "base/main_thread.h"
#include "items/dde_layer.h"
#include "items/object_table.h"
#include "items/progress_window.h"

namespace qv::testing {

struct TPush {
  std::string Service, Topic, Item, Value;
  std::thread::id Thread;
  // Thread is left out of the comparison, so an expected push can be written with a default thread
  // id and still match.
  friend bool operator==(const TPush& a, const TPush& b) {
    return a.Service == b.Service && a.Topic == b.Topic && a.Item == b.Item && a.Value == b.Value;
  }
};

class FakeDdeLayer : public IDdeLayer {
 public:
  std::string Service = "VIDidada";
  std::vector<TPush> Pushes;
  std::string FirstServiceName() const override { return Service; }
  void SetServerItemData(const std::string& service, const std::string& topic,
                         const std::string& item, const std::string& value) override {
    std::lock_guard<std::mutex> guard(lock_);
    // Each push also records the calling thread, so a test can tell which thread reached the DDE
    // layer.
    Pushes.push_back({service, topic, item, value, std::this_thread::get_id()});
  }

 private:
  std::mutex lock_;
};

class FakePoster : public IMainThreadPoster {
 public:
  void PostToMainThread(std::function<void()> call) override {
    std::lock_guard<std::mutex> guard(lock_);
    calls_.push_back(std::move(call));
  }
  std::size_t Pending() {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_.size();
  }
  // Runs the posted calls in order on the calling thread.
  void RunAll() {
    // Each call is taken out under the lock and run after the lock is released, so a call that
    // posts another one does not block on the mutex, and the new call still runs in the same
    // RunAll.
    for (;;) {
      std::function<void()> call;
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (calls_.empty()) return;
        call = std::move(calls_.front());
        calls_.pop_front();
      }
      call();
    }
  }

 private:
  std::mutex lock_;
  std::deque<std::function<void()>> calls_;
};

class FakeDialogs : public IDialogs {
 public:
  struct TShown {
    std::string Text, Caption;
    TDialogButtons Buttons;
    std::thread::id Thread;
  };
  std::deque<TDialogAnswer> Answers;  // then Ignore
  std::vector<TShown> Shown;
  // Runs while the box is up, before it is answered.
  std::function<void()> WhileShown;
  TDialogAnswer MessageBox(TDialogKind, const std::string& text, TDialogButtons buttons,
                           const std::string& caption) override {
    // The box is recorded before WhileShown runs, so the hook already finds it at the end of
    // Shown.
    Shown.push_back({text, caption, buttons, std::this_thread::get_id()});
    if (WhileShown) WhileShown();
    if (Answers.empty()) return TDialogAnswer::Ignore;
    const TDialogAnswer answer = Answers.front();
    Answers.pop_front();
    return answer;
  }
  // The file and folder pickers always return an empty optional, so no path is ever chosen.
  std::optional<std::string> OpenFile(const TFileDialogOptions&) override { return {}; }
  std::optional<std::string> SaveFile(const TFileDialogOptions&) override { return {}; }
  std::optional<std::string> ChooseFolder(const std::string&, const std::string&) override {
    return {};
  }
};

class FakeCloser : public ICloseRequester {
 public:
  int Requests = 0;
  void RequestClose() override { ++Requests; }
};

class FakeProgress : public IProgressWindow {
 public:
  // Starts as the caption that the persistence tests expect to see restored after a save.
  std::string Current = "QV EUMETSAT Decode";
  std::vector<std::string> Captions;  // every caption set, in order
  std::string Caption() const override { return Current; }
  void SetCaption(const std::string& caption) override {
    Current = caption;
    Captions.push_back(caption);
  }
};

struct TItemChange {
  std::string AppId, Item, Data;
  friend bool operator==(const TItemChange&, const TItemChange&) = default;
};

class FakeAutomation : public IAutomationObject {
 public:
  // The change is recorded whether or not the call reports success.
  bool Succeeds = true;
  std::vector<TItemChange> Changes;
  bool SetItemChange(const std::string& appId, const std::string& item,
                     const std::string& data) override {
    Changes.push_back({appId, item, data});
    return Succeeds;
  }
};

class FakeObjectTable : public IObjectTable {
 public:
  // When this is null, no automation object is active.
  IAutomationObject* Active = nullptr;
  IAutomationObject* ActiveAutomationObject() override { return Active; }
};

}  // namespace qv::testing
