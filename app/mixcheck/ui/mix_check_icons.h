#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

class QAbstractButton;

namespace morrowdale::mixcheckui {

// The small symbols of the mix-check views, drawn in code on a 32 × 32 grid in one colour and
// named by the symbol names the views are designed with ("scissors", "xmark", "play.fill", …).
// An unknown name draws nothing.
QIcon symbolIcon(const QString& symbol, const QColor& color);
// Sets the icon of `button` and records its name in the property "symbol" (tests read it).
void setSymbol(QAbstractButton* button, const QString& symbol, const QColor& color);

} // namespace morrowdale::mixcheckui
