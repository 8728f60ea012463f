#pragma once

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

// The closed outline forward along the maxima and back along the minima. Empty for fewer than
// two floats.
QPainterPath waveformEnvelopePath(const QList<float>& samples, QSizeF size);

} // namespace morrowdale::waveform
