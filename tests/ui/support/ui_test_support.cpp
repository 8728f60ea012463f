/*
 * Synthesizes mouse and wheel input for the view tests and saves pictures of widgets. The gestures
 * are built from press, move and release, which share one helper that sends a QMouseEvent straight
 * to the widget, so its handlers have run when the call returns. Animations started by such input
 * run on afterwards, so a test that needs their end result calls the wait in between.
 */
#include "support/ui_test_support.h"

#include "support/animation_wait.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QPixmap>
#include <QWheelEvent>

namespace uitest {

namespace {

void sendMouse(QWidget* widget, QEvent::Type type, QPointF at, Qt::MouseButton button,
               Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, buttons, modifiers);
    QApplication::sendEvent(widget, &event);
}

} // namespace

bool waitForAnimations() {
    apptest::drainEvents();
    // The animations are looked up afresh on every poll, so no pointer is kept across events that
    // may delete its animation.
    const bool ended = apptest::waitUntil([] {
        for (QWidget* window : QApplication::topLevelWidgets())
            for (const QAbstractAnimation* a : window->findChildren<QAbstractAnimation*>())
                if (a->state() == QAbstractAnimation::Running) return false;
        return true;
    });
    apptest::drainEvents();
    return ended;
}

void press(QWidget* widget, QPointF at, Qt::KeyboardModifiers modifiers) {
    sendMouse(widget, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, modifiers);
}

void move(QWidget* widget, QPointF to, Qt::KeyboardModifiers modifiers) {
    // Qt reports a move with no causing button and the held ones in the second set. Without
    // LeftButton there, the widget would see hovering instead of a drag.
    sendMouse(widget, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton, modifiers);
}

void release(QWidget* widget, QPointF at, Qt::KeyboardModifiers modifiers) {
    sendMouse(widget, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, modifiers);
}

void doubleClick(QWidget* widget, QPointF at) {
    // What Qt delivers for a double-click: press, release, double-click (in place of the second
    // press), release.
    press(widget, at);
    release(widget, at);
    sendMouse(widget, QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton,
              Qt::NoModifier);
    release(widget, at);
}

void drag(QWidget* widget, QPointF from, QPointF to, Qt::KeyboardModifiers modifiers) {
    press(widget, from, modifiers);
    constexpr int kSteps = 4;
    // From x = 0 to x = 100 the moves land on 25, 50, 75 and 100, so the pointer already stands at
    // `to` when the release comes.
    for (int i = 1; i <= kSteps; ++i) move(widget, from + (to - from) * i / kSteps, modifiers);
    release(widget, to, modifiers);
}

void click(QWidget* widget, QPointF at, Qt::KeyboardModifiers modifiers) {
    press(widget, at, modifiers);
    release(widget, at, modifiers);
}

void wheel(QWidget* widget, QPointF at, QPoint angleDelta, QPoint pixelDelta,
           Qt::KeyboardModifiers modifiers) {
    QWheelEvent event(at, widget->mapToGlobal(at), pixelDelta, angleDelta, Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

QString screenshot(QWidget* widget, const QString& name) {
    const QString dir = QStringLiteral(MORROWDALE_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    const QString path = dir + "/" + name + ".png";
    widget->grab().save(path, "PNG");
    return path;
}

} // namespace uitest
