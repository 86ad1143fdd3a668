#pragma once
// Texts between the core (std::string) and the widgets (QString), and the
// two parts of a hint ("short|long": the tool tip and the status bar).
#include <QtCore/QString>
#include <string>

namespace qv {

inline QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

inline std::string S(const QString& text) {
  return text.toStdString();
}

// Sets a widget's tool tip to the hint's short part and its status tip
// (shown in the window's status bar) to the long part.
template <typename TWidget>
void SetHint(TWidget* widget, const QString& hint) {
  const qsizetype bar = hint.indexOf(QLatin1Char('|'));
  widget->setToolTip(bar < 0 ? hint : hint.left(bar));
  widget->setStatusTip(bar < 0 ? hint : hint.mid(bar + 1));
}

}  // namespace qv
