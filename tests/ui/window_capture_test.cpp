#include "shell/window_capture.h"
#include "support/event_waits.h"

#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

using namespace morrowdale;

namespace {

QWidget* block(QColor color, int height, QWidget* parent) {
    auto* widget = new QWidget(parent);
    widget->setFixedHeight(height);
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
    return widget;
}

} // namespace

// A picture taken right after a change shows the layout the user sees once the change is drawn:
// a panel that shrank leaves no hole where its rows were.
TEST(WindowCapture, ShowsTheLayoutAChangeAskedFor) {
    QWidget window;
    window.resize(200, 300);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QWidget* tall = block(Qt::red, 150, &window);
    QWidget* below = block(Qt::blue, 50, &window);
    column->addWidget(tall);
    column->addWidget(below);
    column->addStretch(1);
    window.show();
    apptest::drainEvents();
    ASSERT_EQ(below->y(), 150);

    tall->hide(); // the layout is asked to move `below` up, not yet done
    const QImage picture = captureActiveWindow(&window);
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(QColor(picture.pixel(100, 10)), QColor(Qt::blue));
}
