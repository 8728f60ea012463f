#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <utility>

namespace morrowdale::curve {

// One breakpoint of the equaliser curve as the editor holds it: the agent's curve point (a
// frequency and a gain) with an identity, so that a handle keeps its point while it is dragged
// past its neighbours.
struct CurvePoint {
    QUuid id = QUuid::createUuid();
    double freqHz = 0.0;
    double gainDb = 0.0;
    bool operator==(const CurvePoint&) const = default;
};

// The spans of the two axes: frequency drawn logarithmically, gain linearly. A point may lie
// no higher than `pointFreqHi` (below the Nyquist frequency of the audio it is drawn for, which
// can be under the axis's end) and the curve holds at most `maxPoints` points: the limits the
// equaliser's steps are validated against.
struct CurveAxes {
    double freqLo = 20.0;
    double freqHi = 20000.0;
    double gainLo = -24.0;
    double gainHi = 24.0;
    double pointFreqHi = 20000.0;
    int maxPoints = 24;
};

// The highest frequency a point may take on audio of `sampleRate`: the axis's end, or just
// below the Nyquist frequency when that is lower (32 kHz audio: 15999 Hz).
double highestPointFrequency(int64_t sampleRate, double freqHi = 20000.0);
// The points with every frequency held at or under the axes' `pointFreqHi`, identities and order
// kept.
QList<CurvePoint> heldWithin(QList<CurvePoint> points, const CurveAxes& axes);

// The grid's frequency lines and the fixed texts under the canvas.
inline constexpr double kGridFrequencies[] = {20, 100, 1000, 10000, 20000};
inline constexpr double kGainGridStepDb = 6.0;
inline constexpr double kGainLabelStepDb = 12.0;

// x of a frequency (below the span at the left edge, above it not limited) and y of a gain.
double xForFrequency(double freqHz, double width, const CurveAxes& axes);
double yForGain(double gainDb, double height, const CurveAxes& axes);
// The frequency and gain under a pointer position, each held inside its span (the frequency at
// or under `pointFreqHi`).
std::pair<double, double> valueAtLocation(QPointF at, double width, double height,
                                          const CurveAxes& axes);

// Five fresh points at 0 dB: 60, 250, 1000, 4000 and 12000 Hz.
QList<CurvePoint> defaultPoints();
// The list with a new point under `at`, sorted by frequency (stable: after equal ones); the list
// unchanged when it already holds `maxPoints`.
QList<CurvePoint> addPoint(QList<CurvePoint> points, QPointF at, double width, double height,
                           const CurveAxes& axes);
// The point with `id` moved under `at`, the list order kept; none when no point has that id.
std::optional<QList<CurvePoint>> movePoint(QList<CurvePoint> points, const QUuid& id, QPointF at,
                                           double width, double height, const CurveAxes& axes);
// The list without the point; none when fewer than three points are left to remove from.
std::optional<QList<CurvePoint>> removePoint(const QList<CurvePoint>& points, const QUuid& id);
// Two fresh points at the ends of the frequency span (the upper one at `pointFreqHi` when that is
// lower), both at 0 dB.
QList<CurvePoint> flatten(const CurveAxes& axes);

// The horizontal grid lines: gainLo, gainLo + 6, … up to gainHi.
QList<double> gridGains(const CurveAxes& axes);
// 0, then +12, −12, +24, −24, … while the value is within gainHi.
QList<int> gainLabelValues(double gainHi);
QString gainLabelText(int value);      // "+12dB"
QString valueLabelText(double gainDb); // "+3.5 dB"
// Where a handle's value label is centred, over the dot at `dot`.
QPointF valueLabelCentre(QPointF dot);
// The value labels' boxes on a canvas of `canvas` size, one per dot, each of its size in `sizes`.
// A label goes to its usual place (valueLabelCentre) unless that overlaps a label placed before
// it or a box of `keepClear`; then to the nearest free row below or above its dot, alternating.
// Labels are placed from left to right, the label of `first` (when it is an index) before all
// others, so that it keeps its usual place; each is held inside the canvas. Where no row is free
// the one that overlaps least is taken.
QList<QRectF> valueLabelBoxes(const QList<QPointF>& dots, const QList<QSizeF>& sizes, QSizeF canvas,
                              const QList<QRectF>& keepClear = {}, qsizetype first = -1);
// The drawn curve: flat from the left edge to the lowest point, straight segments through the
// points in frequency order, flat on to the right edge. Empty without points.
QList<QPointF> curvePolyline(const QList<CurvePoint>& points, double width, double height,
                             const CurveAxes& axes);

} // namespace morrowdale::curve
