#include "agent/ui/step_preview_strip.h"

#include "theme/app_style.h"
#include "waveform/peak_paths.h"

#include <QPainter>

namespace morrowdale::agentui {

namespace {
constexpr double kCornerRadius = 4.0;
constexpr double kBackgroundOpacity = 0.04;
constexpr int kLightWash = 8;
constexpr double kBeforeFill = 0.35;
constexpr double kBeforeStroke = 0.65;
constexpr double kBeforeLine = 0.9;
constexpr double kAfterFill = 0.30;
constexpr double kAfterStroke = 0.95;
constexpr double kAfterLine = 1.2;
constexpr double kLegendDotOpacity = 0.7;
constexpr int kLegendFontPoints = 9;
constexpr double kDot = 6.0;
constexpr double kLegendSpacing = 4.0;
constexpr double kLegendPadX = 6.0;
constexpr double kLegendPadY = 2.0;
constexpr double kLegendBackingOpacity = 0.75;
constexpr double kLegendBackingPad = 4.0;
// The tertiary text colour: the secondary one, fainter.
constexpr double kPlaceholderOpacity = 0.6;

// One legend entry at the top-left or top-right corner.
void drawLegend(QPainter& p, const QRectF& area, const QString& label, const QColor& dot,
                bool trailing) {
    QFont font = p.font();
    font.setPixelSize(kLegendFontPoints); // the theme measures points as pixels at 1×
    font.setWeight(QFont::Medium);
    p.setFont(font);
    const QFontMetricsF metrics(font);
    const double textWidth = metrics.horizontalAdvance(label);
    const double width = kDot + kLegendSpacing + textWidth;
    const double x = trailing ? area.right() - kLegendPadX - width : area.left() + kLegendPadX;
    const double lineHeight = metrics.height();
    const double y = area.top() + kLegendPadY;
    // A loud envelope reaches the top edge: the entry sits on a backing so that it stays legible.
    p.setPen(Qt::NoPen);
    p.setBrush(colors::withOpacity(colors::windowBackground(), kLegendBackingOpacity));
    const QRectF backing(x - kLegendBackingPad, y, width + 2 * kLegendBackingPad, lineHeight);
    p.drawRoundedRect(backing, lineHeight / 2, lineHeight / 2);
    p.setBrush(dot);
    p.drawEllipse(QRectF(x, y + (lineHeight - kDot) / 2.0, kDot, kDot));
    p.setPen(colors::secondaryText());
    p.drawText(QRectF(x + kDot + kLegendSpacing, y, textWidth + 1, lineHeight),
               Qt::AlignLeft | Qt::AlignVCenter, label);
}
} // namespace

StepPreviewStrip::StepPreviewStrip(QList<float> before, QList<float> after, int height,
                                   QWidget* parent)
    : QWidget(parent), before_(std::move(before)), after_(std::move(after)) {
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void StepPreviewStrip::setPeaks(QList<float> before, QList<float> after) {
    before_ = std::move(before);
    after_ = std::move(after);
    cachedSize_ = QSize();
    update();
}

void StepPreviewStrip::setPlaceholder(QString text) {
    placeholder_ = std::move(text);
    update();
}

void StepPreviewStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF area(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, int(255 * kBackgroundOpacity)));
    p.drawRoundedRect(area, kCornerRadius, kCornerRadius);
    // A dark window shows black at 4 % as nothing: a faint light wash keeps the strip seen.
    p.setBrush(QColor(255, 255, 255, kLightWash));
    p.drawRoundedRect(area, kCornerRadius, kCornerRadius);

    const QColor secondary = colors::secondaryText();
    const QColor accent = colors::accent();
    if (!showsPeaks()) {
        if (placeholder_.isEmpty()) return;
        p.setFont(fonts::caption2());
        p.setPen(colors::withOpacity(secondary, kPlaceholderOpacity));
        p.drawText(area, Qt::AlignCenter, placeholder_);
        return;
    }
    if (cachedSize_ != size()) {
        // The outlines change only with the peaks or the size: a redraw reuses them.
        beforeOutline_ = waveform::waveformEnvelopePath(before_, area.size()).toFillPolygon();
        afterOutline_ = waveform::waveformEnvelopePath(after_, area.size()).toFillPolygon();
        cachedSize_ = size();
    }
    // Thin outlines are drawn with cosmetic pens: the fast stroker of the raster engine.
    QPen beforePen(colors::withOpacity(secondary, kBeforeStroke), kBeforeLine);
    beforePen.setCosmetic(true);
    QPen afterPen(colors::withOpacity(accent, kAfterStroke), kAfterLine);
    afterPen.setCosmetic(true);
    p.setPen(beforePen);
    p.setBrush(colors::withOpacity(secondary, kBeforeFill));
    p.drawPolygon(beforeOutline_);
    p.setPen(afterPen);
    p.setBrush(colors::withOpacity(accent, kAfterFill));
    p.drawPolygon(afterOutline_);

    drawLegend(p, area, u"current"_qs, colors::withOpacity(secondary, kLegendDotOpacity), false);
    drawLegend(p, area, u"proposed"_qs, accent, true);
}

} // namespace morrowdale::agentui
