#pragma once
// The progress window of a long save (the item database at close): the
// owner window's caption shows each step ("QV EUMETSAT Decode - 42%") and a
// small window with a bar shows it while the save runs.  Both are painted
// at once, since the save does not return to the event loop.
#include <QtCore/QPointer>
#include <memory>
#include <string>

#include "items/progress_window.h"

class QLabel;
class QProgressBar;
class QWidget;

namespace qv {

class TQtProgressWindow : public IProgressWindow {
 public:
  explicit TQtProgressWindow(QWidget* owner);
  ~TQtProgressWindow() override;
  TQtProgressWindow(const TQtProgressWindow&) = delete;
  TQtProgressWindow& operator=(const TQtProgressWindow&) = delete;

  // The owner's caption.
  std::string Caption() const override;
  // Sets the owner's caption; a caption ending in " - N%" shows the bar at
  // N, any other hides it.
  void SetCaption(const std::string& caption) override;

  // For the tests: the small window (null before the first step) and its bar.
  QWidget* Window() const { return window_.get(); }
  QProgressBar* Bar() const { return bar_; }

 private:
  QPointer<QWidget> owner_;
  std::unique_ptr<QWidget> window_;
  QLabel* label_ = nullptr;
  QProgressBar* bar_ = nullptr;
};

// The percentage at the end of a progress caption ("... - 42%"), or -1.
int ProgressPercent(const std::string& caption);

}  // namespace qv
