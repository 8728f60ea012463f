/*
 * Draws the scrollbar and turns left-button drags into viewport changes. Painting and hit testing
 * both derive the thumb from `viewport_` and the current width, so they agree after a resize. A
 * press stores the grab offset, and moves and the release feed `dragTo`, which stores the new
 * viewport and emits it; `setViewport` alone emits nothing.
 */
#include "waveform/waveform_scrollbar.h"

#include "theme/app_style.h"
#include "waveform/waveform_geometry.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace morrowdale::waveform {

namespace {
constexpr int kHeight = 8;
constexpr double kCornerRadius = 3.0;
} // namespace

WaveformScrollbar::WaveformScrollbar(QWidget* parent) : QWidget(parent) {
    setObjectName(u"quillbarrow.waveform.scrollbar"_qs);
    setFixedHeight(kHeight);
    debugText_ = new QLabel(this);
    debugText_->setObjectName(u"quillbarrow.viewport.debug"_qs);
    QFont tiny = font();
    tiny.setPixelSize(1);
    debugText_->setFont(tiny);
    debugText_->setStyleSheet(u"color: rgba(0,0,0,3); background: transparent;"_qs);
    debugText_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Filled here because `setViewport` returns early for a viewport equal to the default one.
    debugText_->setText(viewportDebugText(viewport_));
    debugText_->adjustSize();
}

void WaveformScrollbar::setViewport(const WaveformViewport& viewport) {
    if (viewport == viewport_) return;
    viewport_ = viewport;
    debugText_->setText(viewportDebugText(viewport_));
    debugText_->adjustSize();
    update();
}

void WaveformScrollbar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 16)); // the track, faint on the dark window
    painter.drawRoundedRect(QRectF(0, 0, width(), kHeight), kCornerRadius, kCornerRadius);
    const Span thumb = scrollbarThumb(viewport_, width());
    if (thumb.width <= 0) return;
    painter.setBrush(colors::withOpacity(colors::secondaryText(), 0.6));
    painter.drawRoundedRect(QRectF(thumb.x, 0, thumb.width, kHeight), kCornerRadius, kCornerRadius);
}

void WaveformScrollbar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const double x = event->position().x();
    const Span thumb = scrollbarThumb(viewport_, width());
    // With a thumb at 40 of width 20, a press at 50 stores 10, and a press at 90 stores 0.
    grabOffset_ = thumb.x <= x && x <= thumb.x + thumb.width ? x - thumb.x : 0.0;
    dragTo(x);
}

void WaveformScrollbar::mouseMoveEvent(QMouseEvent* event) {
    // Tests whether an offset is present, not its value: 0.0 still drags.
    if (grabOffset_) dragTo(event->position().x());
}

void WaveformScrollbar::mouseReleaseEvent(QMouseEvent* event) {
    // The last move must come before the reset, since `dragTo` dereferences the offset.
    if (grabOffset_) dragTo(event->position().x());
    grabOffset_.reset();
}

void WaveformScrollbar::dragTo(double x) {
    WaveformViewport next = viewport_;
    next.startFrame = scrollbarDragStart(viewport_, width(), x, *grabOffset_);
    if (next == viewport_) return;
    // Stored before emitting, so a slot that hands the same viewport back to `setViewport` stops
    // at its equality check.
    setViewport(next);
    emit viewportEdited(next);
}

} // namespace morrowdale::waveform
