/*
 * Picks a window, swaps it for a sheet lying over it if there is one, and encodes its picture as
 * PNG in memory. Each failure returns an empty image with a message, and success returns the bytes
 * with no message.
 */
#include "shell/control_window_capture.h"

#include <QApplication>
#include <QBuffer>
#include <QPixmap>
#include <QWidget>

namespace morrowdale {

namespace {

bool isShownWindow(const QWidget* widget) {
    return widget->isVisible() && widget->isWindow() && widget->windowType() != Qt::ToolTip &&
           widget->windowType() != Qt::Popup;
}

// Two passes, so a window with the expected title wins even when another visible window is listed
// before it.
QWidget* chosenWindow() {
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* widget : windows)
        if (isShownWindow(widget) && widget->windowTitle() == u"Morrowdale"_qs) return widget;
    for (QWidget* widget : windows)
        if (isShownWindow(widget)) return widget;
    return nullptr;
}

// A sheet: a visible window-modal window whose parent is `window`.
QWidget* sheetOver(QWidget* window) {
    // Compares the window of the parent, not the parent itself, so a dialog parented to a nested
    // widget still counts.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget != window && isShownWindow(widget) && widget->parentWidget() &&
            widget->parentWidget()->window() == window &&
            widget->windowModality() == Qt::WindowModal)
            return widget;
    return nullptr;
}

} // namespace

ControlWindowHost::Capture ControlWindowCapture::captureWindowPNG() {
    QWidget* window = chosenWindow();
    if (!window) return {{}, u"No visible window."_qs};
    if (QWidget* sheet = sheetOver(window)) window = sheet;
    // grab() renders the widget itself, so other windows covering it on screen do not appear in
    // the picture.
    const QPixmap image = window->grab();
    if (image.isNull()) return {{}, u"Could not capture the window."_qs};
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG") || png.isEmpty())
        return {{}, u"PNG encoding failed."_qs};
    return {png, {}};
}

ControlWindowCapture& controlWindowCapture() {
    static ControlWindowCapture capture;
    return capture;
}

} // namespace morrowdale
