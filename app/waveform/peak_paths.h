#pragma once

#include <QLineF>
#include <QList>
#include <QPainterPath>
#include <QSizeF>

namespace morrowdale::waveform {

// The two shapes of a min/max peak array (min at even, max at odd positions, −1…1) laid over a
// size: bucket i is centred at x = step × (i + 0.5) with step = width ÷ buckets, and a value v
// lies at y = mid − mid × v. An unpaired last float is ignored.

// One vertical stroke per bucket from its max down to its min, at least 0.5 points long, so
// silence still shows as a thin line. Empty without a complete pair.
QPainterPath waveformBarsPath(const QList<float>& samples, QSizeF size);
// The same strokes as lines, each x mapped through x′ = sx × x + tx: what the canvas draws (a
// painter draws plain lines many times faster than it strokes a path of as many segments).
QList<QLineF> waveformBars(const QList<float>& samples, QSizeF size, double sx = 1.0,
                           double tx = 0.0);

// The closed outline forward along the maxima and back along the minima. Empty for fewer than
// two floats.
QPainterPath waveformEnvelopePath(const QList<float>& samples, QSizeF size);

} // namespace morrowdale::waveform
