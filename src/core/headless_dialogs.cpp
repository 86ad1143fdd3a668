/*
 * Answers every dialog of the headless service without waiting: a message box returns
 * SafeDefaultAnswer for its buttons and logs its text, adding the answer unless OK is the only
 * button. The choosers and the log-in return nothing, the exit dialog answers Cancel, and each
 * logs why. THeadlessProgress logs changed captions, spaced out by an injectable millisecond
 * clock.
 */
#include "core/headless_dialogs.h"

#include <chrono>

namespace qv {
namespace {

// An empty log function drops the line, so each dialog also works without a log.
void Log(const THeadlessLog& log, const std::string& line) {
  if (log) log(line);
}

}  // namespace

// OkCancel and YesNoCancel leave the switch and get Cancel, as does any value the switch does not
// name.
TDialogAnswer SafeDefaultAnswer(TDialogButtons buttons) {
  switch (buttons) {
    case TDialogButtons::Ok:
      return TDialogAnswer::Ok;
    case TDialogButtons::YesNo:
      return TDialogAnswer::No;
    case TDialogButtons::AbortRetryIgnore:
      // Abort and Retry both ask again ("Memory Problem"): with nobody to
      // answer that would never end.
      return TDialogAnswer::Ignore;
    case TDialogButtons::OkCancel:
    case TDialogButtons::YesNoCancel:
      break;
  }
  return TDialogAnswer::Cancel;
}

const char* DialogAnswerText(TDialogAnswer answer) {
  switch (answer) {
    case TDialogAnswer::Ok:
      return "OK";
    case TDialogAnswer::Cancel:
      return "Cancel";
    case TDialogAnswer::Yes:
      return "Yes";
    case TDialogAnswer::No:
      return "No";
    case TDialogAnswer::Abort:
      return "Abort";
    case TDialogAnswer::Retry:
      return "Retry";
    case TDialogAnswer::Ignore:
      return "Ignore";
  }
  return "";
}

TDialogAnswer THeadlessDialogs::MessageBox(TDialogKind /*kind*/, const std::string& text,
                                           TDialogButtons buttons, const std::string& caption) {
  const TDialogAnswer answer = SafeDefaultAnswer(buttons);
  // With OK as the only button there is no choice to report, so only caption and text are logged.
  if (buttons == TDialogButtons::Ok) {
    Log(log_, caption.empty() ? text : caption + ": " + text);
  } else {
    Log(log_, (caption.empty() ? "" : caption + ": ") + text + " (answered " +
                  DialogAnswerText(answer) + ": nobody to ask)");
  }
  return answer;
}

std::optional<std::string> THeadlessDialogs::OpenFile(const TFileDialogOptions& options) {
  Log(log_, options.Title + " (no file chosen: nobody to ask)");
  return std::nullopt;
}

std::optional<std::string> THeadlessDialogs::SaveFile(const TFileDialogOptions& options) {
  Log(log_, options.Title + " (no file chosen: nobody to ask)");
  return std::nullopt;
}

std::optional<std::string> THeadlessDialogs::ChooseFolder(const std::string& title,
                                                          const std::string& /*initialDir*/) {
  Log(log_, title + " (no folder chosen: nobody to ask)");
  return std::nullopt;
}

std::optional<TLoginCredentials> THeadlessLoginDialog::Ask() {
  Log(log_, "Database Login (cancelled: nobody can log in to the service)");
  return std::nullopt;
}

void THeadlessExitDialog::Show(const std::string& text, bool /*cancelVisible*/) {
  Log(log_, text + " (answered Cancel: nobody to ask)");
  // The Cancel answer stays until Close resets it to None.
  answer_ = TExitAnswer::Cancel;
}

THeadlessProgress::THeadlessProgress(THeadlessLog log, std::string caption, TNowMs nowMs)
    : log_(std::move(log)), caption_(std::move(caption)), nowMs_(std::move(nowMs)) {
  // Without an injected clock the steady clock is used; only differences between readings matter.
  if (!nowMs_) {
    nowMs_ = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::steady_clock::now().time_since_epoch())
          .count();
    };
  }
}

void THeadlessProgress::SetCaption(const std::string& caption) {
  // Getting the stored caption back means the save ended: the next save's first step logs at once.
  if (caption == caption_) {  // the save ended
    logged_ = false;
    return;
  }
  const std::int64_t now = nowMs_();
  // Example: steps at 0, 400 and 1100 ms log at 0 and 1100; the 400 ms step is dropped, being
  // under kLogIntervalMs after the last logged one.
  if (logged_ && now - lastLogMs_ < kLogIntervalMs) return;
  logged_ = true;
  lastLogMs_ = now;
  Log(log_, caption);
}

}  // namespace qv
