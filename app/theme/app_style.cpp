/*
 * Sets the application's look and supplies the colours and fonts the views draw with.
 * applyAppStyle puts ReadableControlsStyle over Fusion, fills a palette largely from the named
 * colours and sets the body font for the whole application. The colour and font functions keep no
 * state and build a new value on each call, so they can be called in any order. contrastRatio
 * compares two colours, and fillFor uses it to darken a fill step by step.
 */
#include "theme/app_style.h"

#include "theme/contrast.h"
#include "theme/readable_controls_style.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

#include <algorithm>
#include <cmath>

namespace morrowdale {

namespace {

// Sizes in pixels, as the platform's text styles measure them in points at 1×.
QFont sized(int pixels, int weight = QFont::Normal) {
    QFont font(u"DejaVu Sans"_qs);
    // Pixels rather than points, so the size does not depend on the resolution the screen reports.
    font.setPixelSize(pixels);
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

} // namespace

void applyAppStyle(QApplication& app) {
    // The application takes ownership of the style, and the proxy style takes ownership of the
    // Fusion style inside it.
    app.setStyle(new ReadableControlsStyle(QStyleFactory::create(u"Fusion"_qs)));
    QPalette palette;
    const QColor window = colors::windowBackground();
    const QColor base(0x1c, 0x1c, 0x1e);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, colors::primaryText());
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window.lighter(115));
    palette.setColor(QPalette::ToolTipBase, QColor(0x3a, 0x3a, 0x3c));
    palette.setColor(QPalette::ToolTipText, colors::primaryText());
    palette.setColor(QPalette::PlaceholderText, colors::secondaryText());
    palette.setColor(QPalette::Text, colors::primaryText());
    palette.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3c));
    palette.setColor(QPalette::ButtonText, colors::primaryText());
    palette.setColor(QPalette::BrightText, colors::red());
    palette.setColor(QPalette::Link, colors::accent());
    palette.setColor(QPalette::Highlight, colors::accent());
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Mid, QColor(0x48, 0x48, 0x4a));
    palette.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x1a));
    // setColor without a group writes every group, Disabled included, so these greys must be set
    // after the general colours or they would be overwritten.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, QColor(0x6e, 0x6e, 0x73));
    app.setPalette(palette);
    app.setFont(fonts::body());
}

namespace colors {

QColor accent() {
    return QColor(0x0a, 0x84, 0xff);
}
QColor orange() {
    return QColor(0xff, 0x9f, 0x0a);
}
QColor red() {
    return QColor(0xff, 0x45, 0x3a);
}
QColor green() {
    return QColor(0x30, 0xd1, 0x58);
}
QColor blue() {
    return QColor(0x0a, 0x84, 0xff);
}
QColor primaryText() {
    return QColor(0xf2, 0xf2, 0xf7);
}
QColor secondaryText() {
    return QColor(0x98, 0x98, 0x9f);
}
double contrastRatio(const QColor& a, const QColor& b) {
    // Undoes the sRGB transfer curve, because luminance is a weighted sum of linear light, not of
    // the stored channel values.
    const auto channel = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const auto luminance = [&](const QColor& c) {
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // Taking the larger over the smaller makes the order of the arguments irrelevant. White on
    // black gives 1.05 / 0.05 = 21. Alpha plays no part.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Each step divides the brightness by 1.05, and 40 steps leave about a seventh of it. A fill that
// already reaches the ratio comes back unchanged. Darkening helps only under lighter text; if the
// steps run out, the last fill is returned even though it misses the ratio.
QColor fillFor(const QColor& text, QColor fill, double ratio) {
    for (int i = 0; i < 40 && contrastRatio(text, fill) < ratio; ++i) fill = fill.darker(105);
    return fill;
}

QColor controlOutline() {
    // About 4.6 to 1 against windowBackground, so a change to either colour means checking the
    // ratio again.
    return QColor(0x8e, 0x8e, 0x93);
}

QColor windowBackground() {
    return QColor(0x26, 0x26, 0x28);
}

QColor withOpacity(QColor color, double opacity) {
    // Sets the alpha outright; any alpha the colour had before is lost.
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

QColor issueKind(MixIssueKind kind) {
    const auto rgb = [](double r, double g, double b) { return QColor::fromRgbF(r, g, b); };
    switch (kind) {
    case MixIssueKind::silence:
        return rgb(0.95, 0.25, 0.25);
    case MixIssueKind::dropout:
        return rgb(0.95, 0.35, 0.75);
    case MixIssueKind::gap:
        return rgb(1.0, 0.62, 0.2);
    case MixIssueKind::loop:
        return rgb(0.98, 0.85, 0.2);
    case MixIssueKind::timingJump:
        return rgb(0.7, 0.45, 0.95);
    case MixIssueKind::beatClash:
        return rgb(0.25, 0.85, 0.95);
    case MixIssueKind::pitchDip:
        return rgb(0.35, 0.9, 0.45);
    case MixIssueKind::tempoChange:
        return rgb(0.6, 0.75, 1.0);
    case MixIssueKind::falseStart:
        return rgb(1.0, 0.45, 0.55);
    }
    // Reached only by a value outside the listed kinds, which then gets the same red as silence.
    return rgb(0.95, 0.25, 0.25);
}

} // namespace colors

namespace fonts {

QFont body() {
    return sized(13);
}
QFont callout() {
    return sized(12);
}
QFont caption() {
    return sized(10);
}
QFont caption2() {
    return sized(10);
}
QFont title2() {
    return sized(17, QFont::DemiBold);
}
QFont title3() {
    return sized(14);
}

QFont mono(const QFont& base) {
    // Works on a copy, so the size and weight of `base` carry over and only the family changes.
    QFont font = base;
    font.setFamily(u"DejaVu Sans Mono"_qs);
    return font;
}

} // namespace fonts

} // namespace morrowdale
