#include "analysis/spectral_shift.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow {

namespace {

// Added to every magnitude before the logarithm.
constexpr double kMagnitudeFloor = 1e-12;
// Local average removed from the log spectrum: a quarter octave on either side, in cents.
constexpr double kLocalAverageCents = 300.0;
// More steps than any sensible axis has; larger requests are refused rather than allocated.
constexpr double kMaxSteps = 1e7;
// Variances at or below this count as flat.
constexpr double kFlatVariance = 1e-12;
// A shift is trusted above this correlation.
constexpr double kValidCorrelation = 0.5;

// Pearson correlation of a[0 … n) and b[0 … n); −1 when either is flat.
double correlation(const double* a, const double* b, size_t n) {
    double sa = 0.0, sb = 0.0, saa = 0.0, sbb = 0.0, sab = 0.0;
    for (size_t i = 0; i < n; ++i) {
        sa += a[i];
        sb += b[i];
        saa += a[i] * a[i];
        sbb += b[i] * b[i];
        sab += a[i] * b[i];
    }
    const double nd = static_cast<double>(n);
    const double va = saa - sa * sa / nd;
    const double vb = sbb - sb * sb / nd;
    if (!(va > kFlatVariance) || !(vb > kFlatVariance)) return -1.0;
    return (sab - sa * sb / nd) / std::sqrt(va * vb);
}

} // namespace

std::vector<double> logFrequencySpectrum(std::span<const double> magnitudes, uint32_t sampleRate,
                                         int32_t fftSize, double fMin, double fMax,
                                         double centsPerStep) {
    if (sampleRate == 0 || fftSize < 4 || !(fMin > 0.0) || !(fMax > 0.0) || !(centsPerStep > 0.0) ||
        !std::isfinite(fMin) || !std::isfinite(fMax))
        return {};
    const double stepsD = std::trunc(std::log2(fMax / fMin) * 1200.0 / centsPerStep);
    if (!(stepsD > 0.0) || stepsD > kMaxSteps) return {};
    const size_t steps = static_cast<size_t>(stepsD);

    const size_t lastBin = static_cast<size_t>(fftSize / 2 - 1);
    auto entry = [&](size_t k) { return k < magnitudes.size() ? magnitudes[k] : 0.0; };
    std::vector<double> spectrum(steps);
    for (size_t j = 0; j < steps; ++j) {
        const double f = fMin * std::exp2(centsPerStep * static_cast<double>(j) / 1200.0);
        const double p = f * fftSize / sampleRate;
        const size_t k = std::min(static_cast<size_t>(p), lastBin);
        const double frac = p - static_cast<double>(k);
        const double v = entry(k) + (entry(k + 1) - entry(k)) * frac;
        spectrum[j] = std::log10(v + kMagnitudeFloor);
    }

    const size_t h = static_cast<size_t>(std::trunc(kLocalAverageCents / centsPerStep));
    std::vector<double> out(steps);
    for (size_t j = 0; j < steps; ++j) {
        const size_t first = j >= h ? j - h : 0;
        const size_t last = std::min(j + h, steps - 1);
        double sum = 0.0;
        for (size_t i = first; i <= last; ++i) sum += spectrum[i];
        out[j] = spectrum[j] - sum / static_cast<double>(last - first + 1);
    }
    return out;
}

PitchOffset spectralShift(std::span<const double> a, std::span<const double> b, double centsPerStep,
                          double maxShiftCents) {
    const size_t n = std::min(a.size(), b.size());
    if (!(centsPerStep > 0.0) || !(maxShiftCents >= 0.0)) return {};
    const double lagsD = std::trunc(maxShiftCents / centsPerStep);
    if (!(3.0 * lagsD < static_cast<double>(n))) return {};
    const size_t L = static_cast<size_t>(lagsD);

    const size_t count = n - 2 * L;
    std::vector<double> scores(2 * L + 1);
    for (size_t lag = 0; lag <= 2 * L; ++lag) // lag index: shift lag − L
        scores[lag] = correlation(a.data() + L, b.data() + lag, count);

    size_t best = 0;
    for (size_t k = 1; k < scores.size(); ++k)
        if (scores[k] > scores[best]) best = k;
    double refined = static_cast<double>(best);
    if (best > 0 && best + 1 < scores.size()) {
        const double y0 = scores[best - 1];
        const double y1 = scores[best];
        const double y2 = scores[best + 1];
        const double d = y0 - 2.0 * y1 + y2;
        if (d < -kFlatVariance) refined += (y0 - y2) * 0.5 / d;
    }
    PitchOffset result;
    result.cents = centsPerStep * (refined - static_cast<double>(L));
    result.confidence = scores[best];
    result.zeroLagCorrelation = scores[L];
    result.valid = result.confidence > kValidCorrelation;
    return result;
}

} // namespace quillbarrow
