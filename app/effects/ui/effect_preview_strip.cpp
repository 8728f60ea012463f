/*
 * Paints two peak lists over each other as bars, or a placeholder text. setPeaks stores the lists
 * and requests a repaint, and paintEvent later picks its branch by the before list alone. The
 * translucent after bars go on top, so the before bars show through.
 */
#include "effects/ui/effect_preview_strip.h"

#include "theme/app_style.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace morrowdale {

namespace {

constexpr double kCorner = 4.0;

void drawPeaks(QPainter& p, const QList<float>& peaks, const QRectF& area, const QColor& color) {
    // Peaks are (min, max) pairs, so 200 floats give 100 bars and an odd last value is ignored.
    // The after list can be empty while the strip shows peaks; returning then avoids a division by
    // zero.
    const qsizetype buckets = peaks.size() / 2;
    if (buckets == 0) return;
    const double mid = area.center().y(), half = area.height() / 2 - 2;
    const double step = area.width() / double(buckets);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    for (qsizetype b = 0; b < buckets; ++b) {
        const double lo = std::clamp(double(peaks[2 * b]), -1.0, 1.0);
        const double hi = std::clamp(double(peaks[2 * b + 1]), -1.0, 1.0);
        // With half = 20, a bucket from -0.5 to 0.5 starts 10 above the middle and is 20 high. The
        // floors of 1 keep silence visible as a thin line.
        const QRectF bar(area.left() + b * step + 0.5, mid - hi * half, std::max(step - 1.0, 1.0),
                         std::max((hi - lo) * half, 1.0));
        p.drawRect(bar);
    }
}

} // namespace

EffectPreviewStrip::EffectPreviewStrip(int height, QWidget* parent) : QWidget(parent) {
    setFixedHeight(height);
}

void EffectPreviewStrip::setPeaks(QList<float> before, QList<float> after) {
    before_ = std::move(before);
    after_ = std::move(after);
    // The name exists only while peaks are shown, so finding the strip by it also tells that there
    // is a picture.
    setObjectName(showsPeaks() ? u"quillbarrow.effects.livePreview"_qs : QString());
    update();
}

void EffectPreviewStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath back;
    back.addRoundedRect(QRectF(rect()), kCorner, kCorner);
    p.fillPath(back, QColor(0, 0, 0, int(0.04 * 255)));
    p.fillPath(back, QColor(255, 255, 255, 8));
    const QColor tertiary = colors::withOpacity(colors::secondaryText(), 0.6);
    if (!showsPeaks()) {
        p.setFont(fonts::caption2());
        p.setPen(tertiary);
        p.drawText(rect(), Qt::AlignCenter, u"preview unavailable"_qs);
        return;
    }
    // The top inset of 14 leaves the legend row free of bars.
    const QRectF area = QRectF(rect()).adjusted(4, 14, -4, -2);
    drawPeaks(p, before_, area, colors::withOpacity(colors::secondaryText(), 0.55));
    drawPeaks(p, after_, area, colors::withOpacity(colors::accent(), 0.75));
    p.setFont(fonts::caption2());
    p.setPen(colors::secondaryText());
    p.drawText(QRectF(6, 1, width() / 2.0, 13), Qt::AlignLeft | Qt::AlignVCenter, u"current"_qs);
    p.setPen(colors::accent());
    p.drawText(QRectF(width() / 2.0, 1, width() / 2.0 - 6, 13), Qt::AlignRight | Qt::AlignVCenter,
               u"proposed"_qs);
}

} // namespace morrowdale
