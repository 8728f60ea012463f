/*
 * Estimates the display peaks a plan step would leave by choosing a gain model from the step's
 * tool id. Peaks are a flat list with two neighbouring values per bin, so models that depend on
 * position handle 2 * i and 2 * i + 1 together, while plain scaling and clamping treat each value
 * alone. Parameters in decibels, hertz or milliseconds become linear factors or bin fractions
 * before the peaks are touched. The models share no state and change copies, so the caller's list
 * stays as it was.
 */
#include "agent/step_prediction.h"

#include "agent/tool_catalogue.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace morrowdale {

namespace step_prediction {

namespace {
// The fade model counts this many frames per second whatever the audio's rate.
constexpr double kFadeFramesPerSecond = 48000.0;
// Without a range a fade spans a quarter of the preview.
constexpr double kFadeSpanWithoutRange = 4.0;
// Floor on the share of bins a fade covers: 1 s in a 100 s range would give 0.01 and is raised to
// 0.05.
constexpr double kFadeFractionMin = 0.05;
// Stands in for the logarithm of zero when the peaks are empty or all zero.
constexpr double kSilentRMSDecibels = -60.0;
// The loudness model reads the preview's RMS this far below integrated loudness.
constexpr double kRMSToLoudnessOffset = 8.0;
constexpr double kNormalizeGainLimit = 24.0;
constexpr double kWidthGainPerUnit = 0.12;
constexpr double kExciterGainPerDrive = 0.18;
constexpr double kEQCentreHz = 2500.0;
constexpr double kEQSpanHz = 8000.0;

// An odd value at the end of the list belongs to no bin and is left out of the count.
int64_t binCount(const QList<float>& peaks) {
    return peaks.size() / 2;
}

float asFactor(double value) {
    return static_cast<float>(value);
}

// Amplitude decibels, hence the divisor 20: -6 dB gives about 0.501 and 20 dB gives 10.
double decibelsToGain(double db) {
    return std::pow(10.0, db / 20.0);
}
} // namespace

QList<float> scalePeaks(QList<float> peaks, float factor) {
    for (float& v : peaks) v *= factor;
    return peaks;
}

// std::clamp needs its lower bound at or below its upper one, so the ceiling must not be negative.
QList<float> clampPeaks(QList<float> peaks, float ceiling) {
    for (float& v : peaks) v = std::clamp(v, -ceiling, ceiling);
    return peaks;
}

// Works on linear amplitude and keeps the sign: with threshold 0.5 and ratio 4, -0.9 exceeds by
// 0.4, keeps 0.1 of that and becomes -0.6.
QList<float> compressPeaks(QList<float> peaks, float threshold, float ratio) {
    for (float& v : peaks) {
        const float magnitude = std::fabs(v);
        if (magnitude > threshold)
            v = std::copysign(threshold + (magnitude - threshold) / ratio, v);
    }
    return peaks;
}

// With 8 bins and fraction 0.25 the ramp is 2 bins long. A fade-in gives them gains 0 and 0.5 and
// the rest 1; a fade-out gives the last two 1 and 0.5, so it stops one step short of zero. The
// ramp is at least one bin long, which keeps the division defined.
QList<float> fadePeaks(QList<float> peaks, bool fadeIn, bool shaped, double fraction) {
    const int64_t bins = binCount(peaks);
    if (bins < 1) return peaks;
    const int64_t fadeBins = std::max<int64_t>(1, static_cast<int64_t>(fraction * double(bins)));
    for (int64_t i = 0; i < bins; ++i) {
        double g = 1.0;
        if (fadeIn && i < fadeBins)
            g = double(i) / double(fadeBins);
        else if (!fadeIn && i >= bins - fadeBins)
            g = 1.0 - double(i - (bins - fadeBins)) / double(fadeBins);
        // The cosine shape maps 0, 0.5 and 1 to themselves, so bins outside the ramp keep their
        // gain of 1; 0.25 drops to about 0.146.
        if (shaped) g = (1.0 - std::cos(std::numbers::pi * g)) / 2.0;
        const float factor = asFactor(g);
        peaks[2 * i] *= factor;
        peaks[2 * i + 1] *= factor;
    }
    return peaks;
}

double peaksRMSDecibels(const QList<float>& peaks) {
    if (peaks.isEmpty()) return kSilentRMSDecibels;
    double sum = 0.0;
    for (float v : peaks) sum += double(v) * double(v);
    const double rms = std::sqrt(sum / double(peaks.size()));
    // Written as a negation so that a NaN from bad peaks also ends up at the silent level.
    if (!(rms > 0.0)) return kSilentRMSDecibels;
    return 20.0 * std::log10(rms);
}

// The points must already be sorted. Halfway cases follow the line: between 0 dB at 1000 and 6 dB
// at 3000, position 1500 gives 1.5 dB. No points mean 0 dB.
double interpolateCurveGain(const QList<FilterCurvePoint>& points, double x) {
    if (points.isEmpty()) return 0.0;
    if (x <= points.first().freq) return points.first().gainDb;
    if (x >= points.last().freq) return points.last().gainDb;
    for (qsizetype i = 0; i + 1 < points.size(); ++i) {
        const FilterCurvePoint& a = points[i];
        const FilterCurvePoint& b = points[i + 1];
        // Earlier pairs have been ruled out, so x lies past a. The divisor is held at 1 or more,
        // which rules out a division by zero.
        if (x <= b.freq)
            return a.gainDb + (x - a.freq) / std::max(b.freq - a.freq, 1.0) * (b.gainDb - a.gainDb);
    }
    return points.last().gainDb;
}

// Here the points' freq field holds a position on the same axis as lower and upper, not a
// frequency.
QList<float> applyGainEnvelopeToPeaks(QList<float> peaks, QList<FilterCurvePoint> points,
                                      int64_t lower, int64_t upper, bool hasRange) {
    if (peaks.size() < 2 || points.isEmpty()) return peaks;
    // Sorts this function's own copy, as interpolateCurveGain requires; points at equal positions
    // keep their given order.
    std::stable_sort(
        points.begin(), points.end(),
        [](const FilterCurvePoint& a, const FilterCurvePoint& b) { return a.freq < b.freq; });
    double start = 0.0;
    double end = 0.0;
    if (hasRange) {
        if (lower >= upper) return peaks;
        start = double(lower);
        end = double(upper);
    } else {
        // Without a range the preview is taken to run from 0 to the last point, so a last point
        // below 1 leaves nothing to map.
        end = std::trunc(points.last().freq);
        if (end < 1.0) return peaks;
    }
    const int64_t bins = binCount(peaks);
    for (int64_t i = 0; i < bins; ++i) {
        // Each bin is read at its left edge: 4 bins over 1000 to 2000 use 1000, 1250, 1500 and
        // 1750.
        const double x = start + (end - start) * (double(i) / double(bins));
        const float factor = asFactor(decibelsToGain(interpolateCurveGain(points, x)));
        peaks[2 * i] *= factor;
        peaks[2 * i + 1] *= factor;
    }
    return peaks;
}

// A bin stays when either of its values exceeds the threshold, so the result can be shorter than
// the input.
QList<float> dropSilentBins(const QList<float>& peaks, float threshold) {
    QList<float> kept;
    const int64_t bins = binCount(peaks);
    kept.reserve(peaks.size());
    for (int64_t i = 0; i < bins; ++i) {
        if (std::fabs(peaks[2 * i]) > threshold || std::fabs(peaks[2 * i + 1]) > threshold) {
            kept.append(peaks[2 * i]);
            kept.append(peaks[2 * i + 1]);
        }
    }
    // When every bin is silent the input comes back, so the preview does not go blank.
    return kept.isEmpty() ? peaks : kept;
}

} // namespace step_prediction

namespace {

using namespace step_prediction;

// The fallbacks passed by the callers equal the catalogue's defaults; change both together.
double param(const AgentPlanStep& step, const char* id, double fallback) {
    return step.params.value(QString::fromLatin1(id), fallback);
}

QList<float> predictFade(const QList<float>& peaks, const AgentPlanStep& step) {
    const bool fadeIn = param(step, "direction", 0.0) < 0.5;
    const bool shaped = param(step, "curve", 1.0) >= 0.5;
    const double length =
        std::max(param(step, "duration_ms", 5000.0), 1.0) / 1000.0 * kFadeFramesPerSecond;
    const double span = step.targetRange
                            ? double(step.targetRange->second - step.targetRange->first)
                            : kFadeSpanWithoutRange * length;
    // A 5000 ms fade is 240000 frames, so a range of 480000 gives 0.5. Without a range the length
    // cancels out and the result is 0.25. An empty range fades the whole preview.
    const double fraction = span > 0.0 ? std::clamp(length / span, kFadeFractionMin, 1.0) : 1.0;
    return fadePeaks(peaks, fadeIn, shaped, fraction);
}

// An RMS of -20 dB reads as -28, so a target of -14 asks for +14 dB. Silent peaks read as -68 and
// would ask for +54, which the limit cuts to +24. Clamping follows scaling so that raised peaks
// still meet the ceiling.
QList<float> predictLoudness(const QList<float>& peaks, const AgentPlanStep& step) {
    const double gain =
        param(step, "target_lufs", -14.0) - (peaksRMSDecibels(peaks) - kRMSToLoudnessOffset);
    const double factor =
        decibelsToGain(std::clamp(gain, -kNormalizeGainLimit, kNormalizeGainLimit));
    return clampPeaks(scalePeaks(peaks, asFactor(factor)),
                      asFactor(decibelsToGain(param(step, "true_peak_db", -1.0))));
}

// Falls linearly from 1 at 20 Hz to 0.45 at 500 Hz; the default 35 Hz gives about 0.983. A q above
// 0.707 adds up to 0.08.
double highPassFactor(const AgentPlanStep& step) {
    const double u = (param(step, "freq", 35.0) - 20.0) / 480.0;
    const double level = u < 1.0 ? 1.0 - 0.55 * std::max(u, 0.0) : 0.45;
    const double qTerm = std::clamp((param(step, "q", 0.707) - 0.707) * 0.05, 0.0, 0.08);
    return level + qTerm;
}

double curveFactor(const QList<FilterCurvePoint>& points) {
    double weighted = 0.0;
    double weights = 0.0;
    for (const FilterCurvePoint& p : points) {
        const double w = std::max(1.0 - std::fabs(p.freq - kEQCentreHz) / kEQSpanHz, 0.2);
        weighted += p.gainDb * w;
        weights += w;
    }
    return weights > 0.0 ? decibelsToGain(weighted / weights) : 1.0;
}

} // namespace

QList<float> predictPeaksAfterStep(const QList<float>& peaks, const AgentPlanStep& step) {
    const QString& tool = step.toolID;
    if (tool == u"trim_gain")
        return scalePeaks(peaks, asFactor(decibelsToGain(param(step, "db", 0.0))));
    if (tool == u"apply_limiter")
        return clampPeaks(peaks, asFactor(decibelsToGain(param(step, "ceiling", -0.3))));
    // Holding the ratio at 1 or more avoids a division by zero and keeps the model from expanding
    // peaks.
    if (tool == u"apply_compressor")
        return compressPeaks(peaks, asFactor(decibelsToGain(param(step, "threshold", -18.0))),
                             asFactor(std::max(param(step, "ratio", 3.0), 1.0)));
    if (tool == u"apply_fade") return predictFade(peaks, step);
    if (tool == u"apply_stereo_width")
        return scalePeaks(peaks, asFactor(1.0 + (param(step, "width_pct", 110.0) - 100.0) / 100.0 *
                                                    kWidthGainPerUnit));
    if (tool == u"apply_loudness_normalize") return predictLoudness(peaks, step);
    if (tool == QLatin1String(kGainEnvelopeToolID)) {
        // The zero pair only fills the arguments; hasRange is false then, so it is not read.
        const auto range = step.targetRange.value_or(std::pair<int64_t, int64_t>{0, 0});
        return applyGainEnvelopeToPeaks(peaks, step.points, range.first, range.second,
                                        step.targetRange.has_value());
    }
    if (tool == u"apply_exciter")
        return scalePeaks(peaks, asFactor(1.0 + param(step, "drive", 0.3) * kExciterGainPerDrive));
    if (tool == u"trim_silence")
        return dropSilentBins(peaks, asFactor(decibelsToGain(param(step, "threshold_db", -60.0))));
    if (tool == u"apply_high_pass") return scalePeaks(peaks, asFactor(highPassFactor(step)));
    if (tool == QLatin1String(kFilterCurveToolID)) {
        if (step.points.isEmpty()) return peaks;
        return scalePeaks(peaks, asFactor(curveFactor(step.points)));
    }
    if (tool == u"apply_eq_cut") {
        // The default 3000 Hz weighs 0.9375, turning -3 dB into about -2.81 dB. Far from the
        // centre the weight stays at 0.4.
        const double w = std::clamp(
            1.0 - std::fabs(param(step, "freq", 3000.0) - kEQCentreHz) / kEQSpanHz, 0.4, 1.0);
        return scalePeaks(peaks, asFactor(decibelsToGain(param(step, "gain", -3.0) * w)));
    }
    return peaks;
}

} // namespace morrowdale
