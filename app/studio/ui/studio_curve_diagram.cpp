/*
 * Draws a small picture of a fade shape: level() turns elapsed time into progress from 0 to 1, and
 * paintEvent() samples it into a line. Both directions share that rising progress; an outgoing
 * deck is drawn with it upside down.
 */
#include "studio/ui/studio_curve_diagram.h"

#include "studio/transition_spec_value.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace morrowdale::studioui {

namespace {

constexpr int kWidth = 85;
constexpr int kHeight = 26;
constexpr int kPoints = 80; // segments: 81 points
constexpr double kInset = 2.0;
// The first push ends at 35 percent of the time, the hold at 55 percent, and the level held is
// 0.45.
constexpr double kHandRiseEnd = 0.35, kHandRestEnd = 0.55, kHandPlateau = 0.45;
const QColor kIncoming = QColor::fromRgbF(0.2f, 0.47f, 0.96f);
const QColor kOutgoing = QColor::fromRgbF(1.0f, 0.6f, 0.2f);

// Maps 0 to 0 and 1 to 1 with zero slope at both ends; 0.25 gives 0.15625.
double smooth(double g) {
    return 3 * g * g - 2 * g * g * g;
}

} // namespace

StudioCurveDiagram::StudioCurveDiagram(bool outgoing, QWidget* parent)
    : QWidget(parent), outgoing_(outgoing) {
    setFixedSize(kWidth, kHeight);
    setToolTip(u"Fader level over time, left to right. Quick start changes level sooner; gentle "
               "start waits longer. Smooth eases both ends. Push–hold–push pauses halfway. A out "
               "follows the curve down toward silence."_qs);
    // Goes through the setter so that the accessible name is set from the start.
    setShape(shape_);
}

void StudioCurveDiagram::setShape(const std::string& shape) {
    shape_ = shape;
    setAccessibleName(TransitionSpec::curveAccessibilityName(shape) + u" fader level over time"_qs);
    update();
}

// Expects `e` within 0 to 1. At 0.5, "exp" gives 0.75 and "log" 0.25. Any name not listed, "s"
// included, takes the smooth curve.
double StudioCurveDiagram::level(const std::string& shape, double e) {
    if (shape == "linear") return e;
    if (shape == "exp") return 1 - (1 - e) * (1 - e);
    if (shape == "log") return e * e;
    if (shape == "hand") {
        if (e < kHandRiseEnd) return kHandPlateau * smooth(e / kHandRiseEnd);
        if (e < kHandRestEnd) return kHandPlateau;
        // Scales the second push to the remaining 0.55, so it joins the hold without a jump: at
        // 0.775 it is half done and gives 0.725.
        return kHandPlateau + (1 - kHandPlateau) * smooth((e - kHandRestEnd) / (1 - kHandRestEnd));
    }
    return smooth(e);
}

void StudioCurveDiagram::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = width(), h = height();
    QPainterPath path;
    for (int i = 0; i <= kPoints; ++i) {
        const double e = double(i) / kPoints;
        const double f = level(shape_, e);
        // Widget y grows downward, so an incoming level of 0 lies at 24 and 1 at 2. The inset
        // keeps the 2 pixel pen from being cut off at the top and bottom.
        const QPointF point(w * e, (h - 2 * kInset) * (outgoing_ ? f : 1 - f) + kInset);
        if (i == 0)
            path.moveTo(point);
        else
            path.lineTo(point);
    }
    p.setPen(QPen(outgoing_ ? kOutgoing : kIncoming, 2));
    p.drawPath(path);
}

} // namespace morrowdale::studioui
