/*
 * Mirrors a save-progress caption in the owner's title. When the caption ends in a percentage, it
 * also shows it in a small always-on-top window with a label and a bar. That window is made on the
 * first such caption and hidden whenever a caption has no percentage.
 */
#include "gui/progress_window.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>
#include <algorithm>

namespace qv {

// Reads the digits between the last " - " and a closing "%": "Items - 42%" gives 42. A missing
// dash, no digits, a non-digit or more than six digits give -1.
int ProgressPercent(const std::string& caption) {
  const std::string::size_type dash = caption.rfind(" - ");
  if (dash == std::string::npos || caption.size() < dash + 5 || caption.back() != '%') return -1;
  const std::string digits = caption.substr(dash + 3, caption.size() - dash - 4);
  if (digits.empty() || digits.size() > 6 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return -1;
  }
  return std::stoi(digits);
}

TQtProgressWindow::TQtProgressWindow(QWidget* owner) : owner_(owner) {}

TQtProgressWindow::~TQtProgressWindow() = default;

std::string TQtProgressWindow::Caption() const {
  return owner_ ? owner_->windowTitle().toStdString() : std::string();
}

void TQtProgressWindow::SetCaption(const std::string& caption) {
  if (owner_) {
    owner_->setWindowTitle(QString::fromStdString(caption));
    owner_->repaint();
  }
  const int percent = ProgressPercent(caption);
  // The owner's title is updated before this check, so even captions without a percentage reach
  // it.
  if (percent < 0) {
    if (window_) window_->hide();
    return;
  }
  if (!window_) {
    window_ = std::make_unique<QWidget>(owner_, Qt::Tool | Qt::WindowStaysOnTopHint);
    window_->setObjectName(QStringLiteral("ProgressWindow"));
    auto* layout = new QVBoxLayout(window_.get());
    label_ = new QLabel(window_.get());
    bar_ = new QProgressBar(window_.get());
    bar_->setRange(0, 100);
    layout->addWidget(label_);
    layout->addWidget(bar_);
    window_->resize(360, 80);
  }
  const QString title = QString::fromStdString(caption.substr(0, caption.rfind(" - ")));
  window_->setWindowTitle(title);
  label_->setText(QStringLiteral("Saving the items..."));
  // Values above 100 are shown as a full bar.
  bar_->setValue(std::min(percent, 100));
  if (!window_->isVisible()) window_->show();
  window_->repaint();
}

}  // namespace qv
