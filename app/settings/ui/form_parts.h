#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

// The small pieces both provider forms and the settings window are made of: text styles, the
// prominent button, the underlined link, and a check row (a ✓ or ✕ and a text in one colour).
namespace morrowdale::settingsui {

QFont headline();
QFont subheadlineBold();
QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent);
// A label that wraps onto as many lines as its text needs.
QLabel* wrappingLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent);
void makeProminent(QPushButton* button);
QPushButton* linkButton(const QString& text, const QString& objectName, QWidget* parent);
// "✓ text" in green or "✕ text" in red.
QWidget* checkRow(bool good, const QString& text, QWidget* parent, int maxLines = 0);

} // namespace morrowdale::settingsui
