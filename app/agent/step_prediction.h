#pragma once

#include "agent/agent_values.h"

#include <QList>

#include <cstdint>

namespace morrowdale {

// A cheap estimate of what a plan step does to the display peaks, for the before/after miniature
// of the proposal card: a gain model per tool applied to (minimum, maximum) pairs, never an engine
// render. Pure functions of their arguments; safe on any thread.

// The estimated peaks after `step`; the input unchanged for tools without a model (analysis,
// rollback, finalize and unknown ids).
QList<float> predictPeaksAfterStep(const QList<float>& peaks, const AgentPlanStep& step);

// The gain models the prediction is made of, open for tests.
namespace step_prediction {
QList<float> scalePeaks(QList<float> peaks, float factor);
QList<float> clampPeaks(QList<float> peaks, float ceiling);
QList<float> compressPeaks(QList<float> peaks, float threshold, float ratio);
QList<float> fadePeaks(QList<float> peaks, bool fadeIn, bool shaped, double fraction);
QList<float> applyGainEnvelopeToPeaks(QList<float> peaks, QList<FilterCurvePoint> points,
                                      int64_t lower, int64_t upper, bool hasRange);
QList<float> dropSilentBins(const QList<float>& peaks, float threshold);
double peaksRMSDecibels(const QList<float>& peaks);
// Linear between the points (sorted by position), held at the first and last gain outside them.
double interpolateCurveGain(const QList<FilterCurvePoint>& sortedPoints, double position);
} // namespace step_prediction

} // namespace morrowdale
