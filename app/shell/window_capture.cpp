#include "shell/window_capture.h"

#include <QApplication>
#include <QDialog>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

namespace morrowdale {

namespace {

// The window the user works in: the one the system made active, else a modal dialog over the
// application, else `main`, else any visible window.
QWidget* activeTopLevel(QWidget* main) {
    if (QWidget* active = QApplication::activeWindow();
        active && active->isVisible() && active->windowType() != Qt::Popup)
        return active;
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->isVisible())
        return modal;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget != main && qobject_cast<QDialog*>(widget) &&
            widget->windowType() != Qt::Popup)
            return widget;
    if (main && main->isVisible()) return main;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->isWindow()) return widget;
    return nullptr;
}

// Whether `widget` is a window that belongs over `base`: a popup or panel it (or a window it
// owns) opened.
bool belongsTo(const QWidget* widget, const QWidget* base) {
    for (const QWidget* owner = widget->parentWidget(); owner; owner = owner->parentWidget())
        if (owner->window() == base) return true;
    return false;
}

} // namespace

QImage captureActiveWindow(QWidget* main) {
    // The picture shows what the user sees: the layouts a change has asked for are settled first,
    // as the event loop settles them before it paints (settling one can ask its parent's again).
    for (int pass = 0; pass < 4; ++pass)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QWidget* base = activeTopLevel(main);
    if (!base) return {};
    // Stacked as shown: the base first, then what floats over it (popups last).
    QList<QWidget*> over;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget != base && widget->isVisible() && belongsTo(widget, base)) over.append(widget);
    std::stable_sort(over.begin(), over.end(), [](const QWidget* a, const QWidget* b) {
        return a->windowType() != Qt::Popup && b->windowType() == Qt::Popup;
    });
    const QRect baseRect = base->frameGeometry().isEmpty() ? base->geometry() : base->geometry();
    QRect whole = baseRect;
    for (const QWidget* widget : over) whole |= widget->geometry();

    const QPixmap basePicture = base->grab();
    if (basePicture.isNull()) return {};
    const qreal ratio = basePicture.devicePixelRatio();
    QImage picture(whole.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.drawPixmap(baseRect.topLeft() - whole.topLeft(), basePicture);
    for (QWidget* widget : over)
        painter.drawPixmap(widget->geometry().topLeft() - whole.topLeft(), widget->grab());
    painter.end();
    return picture;
}

} // namespace morrowdale
