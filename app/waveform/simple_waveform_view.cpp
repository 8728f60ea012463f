/*
 * Paints a faint rounded background and, when there are peaks, the bars from waveformBarsPath in
 * one colour. The setters store a value and schedule a repaint; the path is rebuilt on each paint.
 */
#include "waveform/simple_waveform_view.h"

#include "theme/app_style.h"
#include "waveform/peak_paths.h"

#include <QPainter>

namespace morrowdale::waveform {

SimpleWaveformView::SimpleWaveformView(QWidget* parent)
    : QWidget(parent), color_(colors::accent()) {}

void SimpleWaveformView::setPeaks(std::optional<WaveformPeaks> peaks) {
    peaks_ = std::move(peaks);
    update();
}

void SimpleWaveformView::setColor(QColor color) {
    color_ = color;
    update();
}

void SimpleWaveformView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 10));
    painter.drawRoundedRect(rect(), 6, 6);
    if (!peaks_ || peaks_->samples.size() < 2) return;
    QPen pen(color_, 1);
    // Flat caps add nothing to the ends, so each bar keeps its computed length.
    pen.setCapStyle(Qt::FlatCap);
    painter.strokePath(waveformBarsPath(peaks_->samples, size()), pen);
}

} // namespace morrowdale::waveform
