/*
 * Copies a fixed string when clicked and confirms it with a bubble that a timer hides again. The
 * first copy creates the bubble as a child of the button's window, and later copies move and reuse
 * it.
 */
#include "settings/ui/copy_button.h"

#include "theme/app_style.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPainter>

namespace morrowdale {

namespace {

constexpr int kIconSize = 14;

// Two overlapping sheets in the secondary colour.
QIcon copyIcon() {
    const qreal ratio = qApp->devicePixelRatio();
    // At a ratio of 2 the pixmap is 28 by 28 pixels, yet the drawing below still uses coordinates
    // from 0 to 14.
    QPixmap pixmap(int(kIconSize * ratio), int(kIconSize * ratio));
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colors::secondaryText(), 1.3));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(1.5, 1.5, 8, 9), 1.5, 1.5);
    // The front sheet is filled with the window's colour to cover the lines of the one behind.
    p.setBrush(colors::windowBackground());
    p.drawRoundedRect(QRectF(4.5, 4, 8, 9), 1.5, 1.5);
    return QIcon(pixmap);
}

} // namespace

CopyButton::CopyButton(QString value, const QString& objectName, QWidget* parent)
    : QPushButton(parent), value_(std::move(value)) {
    setObjectName(objectName);
    setToolTip(u"Copy"_qs);
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setIcon(copyIcon());
    setIconSize(QSize(kIconSize, kIconSize));
    setStyleSheet(u"QPushButton { border: none; padding: 0 2px; }"_qs);
    dismiss_.setSingleShot(true);
    dismiss_.setInterval(kBubbleMilliseconds);
    connect(&dismiss_, &QTimer::timeout, this, [this] {
        if (bubble_) bubble_->hide();
    });
    connect(this, &QPushButton::clicked, this, &CopyButton::copy);
}

bool CopyButton::isBubbleShown() const {
    return bubble_ && bubble_->isVisible();
}

void CopyButton::copy() {
    QApplication::clipboard()->setText(value_);
    if (!bubble_) {
        // As a child of the window the bubble can extend beyond the button; the QPointer becomes
        // null if the window deletes it.
        bubble_ = new QLabel(u"Copied"_qs, window());
        bubble_->setFont(fonts::caption());
        bubble_->setContentsMargins(10, 6, 10, 6);
        bubble_->setStyleSheet(
            u"QLabel { background: #3a3a3c; color: white; border-radius: 5px; }"_qs);
        bubble_->adjustSize();
    }
    const QPoint below = mapTo(window(), QPoint(width() / 2, height() + 2));
    bubble_->move(below.x() - bubble_->width() / 2, below.y());
    bubble_->show();
    bubble_->raise();
    // Starting a running timer restarts it: a second copy after 1000 ms keeps the bubble until
    // 2200 ms.
    dismiss_.start();
}

} // namespace morrowdale
