#include "settings/ui/copy_button.h"

#include "theme/app_style.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>

namespace morrowdale {

CopyButton::CopyButton(QString value, const QString& objectName, QWidget* parent)
    : QPushButton(u"⧉"_qs, parent), value_(std::move(value)) {
    setObjectName(objectName);
    setToolTip(u"Copy"_qs);
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setFont(fonts::caption());
    setStyleSheet(u"QPushButton { border: none; padding: 0 2px; color: #98989f; }"_qs);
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
    dismiss_.start();
}

} // namespace morrowdale
