#pragma once
// The dialogs of the headless service, where nobody can answer: a message
// box takes its safe default (OK when that is its only button, else Cancel,
// No or Ignore: whatever leaves things as they are and loses nothing) and
// the question is logged; choosers choose nothing; nobody logs in; the exit
// confirmation is answered Cancel (the service's own closes are confirmed
// beforehand).  The progress of a long save is logged step by step.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/dialogs.h"
#include "items/progress_window.h"
#include "users/user_seams.h"

namespace qv {

using THeadlessLog = std::function<void(const std::string& line)>;

// The answer a message box with `buttons` takes when nobody is there.
TDialogAnswer SafeDefaultAnswer(TDialogButtons buttons);
// The text of an answer ("OK", "Cancel", ...).
const char* DialogAnswerText(TDialogAnswer answer);

class THeadlessDialogs : public IDialogs {
 public:
  explicit THeadlessDialogs(THeadlessLog log) : log_(std::move(log)) {}
  TDialogAnswer MessageBox(TDialogKind kind, const std::string& text, TDialogButtons buttons,
                           const std::string& caption) override;
  std::optional<std::string> OpenFile(const TFileDialogOptions& options) override;
  std::optional<std::string> SaveFile(const TFileDialogOptions& options) override;
  std::optional<std::string> ChooseFolder(const std::string& title,
                                          const std::string& initialDir) override;

 private:
  THeadlessLog log_;
};

class THeadlessLoginDialog : public ILoginDialog {
 public:
  explicit THeadlessLoginDialog(THeadlessLog log) : log_(std::move(log)) {}
  std::optional<TLoginCredentials> Ask() override;

 private:
  THeadlessLog log_;
};

class THeadlessExitDialog : public IExitConfirmDialog {
 public:
  explicit THeadlessExitDialog(THeadlessLog log) : log_(std::move(log)) {}
  void Show(const std::string& text, bool cancelVisible) override;
  TExitAnswer Answer() const override { return answer_; }
  void Close() override { answer_ = TExitAnswer::None; }

 private:
  THeadlessLog log_;
  TExitAnswer answer_ = TExitAnswer::None;
};

// The progress "window" of the service: a step of a save is a log line
// ("Saving the items - 42%"), the first step and then at most one a second,
// so a save that takes seconds shows that it goes on without a hundred
// lines; putting the caption back logs nothing.
class THeadlessProgress : public IProgressWindow {
 public:
  // A monotonic clock in milliseconds.
  using TNowMs = std::function<std::int64_t()>;

  // `nowMs` defaults to the steady clock.
  THeadlessProgress(THeadlessLog log, std::string caption, TNowMs nowMs = {});
  std::string Caption() const override { return caption_; }
  void SetCaption(const std::string& caption) override;

  // A long save logs its first step and then at most one step a second.
  static constexpr std::int64_t kLogIntervalMs = 1000;

 private:
  THeadlessLog log_;
  std::string caption_;
  TNowMs nowMs_;
  bool logged_ = false;  // a step of the running save was logged
  std::int64_t lastLogMs_ = 0;
};

}  // namespace qv
