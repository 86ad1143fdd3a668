#pragma once
// What the windows share: texts between the core (std::string) and the
// widgets (QString), the two parts of a hint ("short|long": the tool tip
// and the status bar), the red mark of a refused field, and buttons that
// Enter does not press.
#include <QtCore/QString>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>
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

// Paints an edit's background red, or in the window colour again.
inline void SetRed(QWidget* widget, bool red) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Base,
                   red ? QColor(Qt::red) : QApplication::palette(widget).color(QPalette::Base));
  widget->setPalette(palette);
}

inline QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(QLatin1String(name));
  button->setAutoDefault(false);
  return button;
}

}  // namespace qv
