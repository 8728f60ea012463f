#pragma once
// What every view test stands on: the application-model test helpers (event pumping, the sandbox,
// generated WAV files) plus finding widgets by objectName, synthetic pointer and wheel events, and
// screenshots written into the build folder.
#include "support/app_test_support.h"

#include <QPoint>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

namespace uitest {

// The one child of `root` named `name`, failing the test when there is none.
template <typename T = QWidget> T* find(QWidget* root, const QString& name) {
    T* found = root->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << "no widget named " << name.toStdString();
    return found;
}

// Pointer events at canvas coordinates, delivered synchronously.
void press(QWidget* widget, QPointF at, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void move(QWidget* widget, QPointF to, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void release(QWidget* widget, QPointF at, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void doubleClick(QWidget* widget, QPointF at);
// A press, moves in steps and a release.
void drag(QWidget* widget, QPointF from, QPointF to,
          Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void click(QWidget* widget, QPointF at, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// A wheel event with an angle delta (120 per notch) or a pixel delta.
void wheel(QWidget* widget, QPointF at, QPoint angleDelta, QPoint pixelDelta = {},
           Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// Grabs `widget` into <build>/screenshots/<name>.png and returns the path.
QString screenshot(QWidget* widget, const QString& name);

} // namespace uitest
