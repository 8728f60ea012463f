#pragma once

#include <QColor>

namespace morrowdale::colors {

// The contrast ratio of two opaque colours as WCAG 2 defines it (1…21): text needs 4.5, the
// parts of a control that show its state 3.
double contrastRatio(const QColor& a, const QColor& b);
// `fill` darkened just enough for `text` on it to reach `ratio`.
QColor fillFor(const QColor& text, QColor fill, double ratio);
// The outline of check boxes and radio buttons: 3:1 against the window.
QColor controlOutline();

} // namespace morrowdale::colors
