#include "analysis/spectral_shift.h"

#include "analysis/vector_logs.h"
#include "analysis/wide_doubles.h"

#include <algorithm>
#include <cmath>
#include <optional>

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

// The correlation sums below are taken in exactly the order of the plain loops they replace,
// value by value; they only run many independent sums side by side, so that the chains of
// additions, not their number, stop bounding the time. The results are the same bit for bit.
constexpr size_t kLagBlock = 2 * kWideLanes; // lags whose correlation sums run side by side

// For the lags k < kLagBlock: Σ b[k + i], Σ b[k + i]² and (with kProducts) Σ a[i]·b[k + i] over
// i < n, in order of i.
template <bool kBlockByBlock, bool kProducts>
QB_ALWAYS_INLINE void lagBlockSumsIn(const double* a, const double* b, size_t n, double* sb,
                                     double* sbb, double* sab) {
    constexpr size_t kWides = kLagBlock / kWideLanes;
    constexpr size_t kPasses = kBlockByBlock ? kWides : 1, kPerPass = kWides / kPasses;
    for (size_t pass = 0; pass < kPasses; ++pass) {
        const size_t offset = pass * kPerPass * kWideLanes;
        WideDoubles y1[kPerPass] = {}, y2[kPerPass] = {}, xy[kPerPass] = {};
        for (size_t i = 0; i < n; ++i)
            for (size_t q = 0; q < kPerPass; ++q) {
                WideDoubles y;
                loadWide(y, b + i + offset + q * kWideLanes);
                y1[q] += y;
                y2[q] += y * y;
                if constexpr (kProducts) xy[q] += a[i] * y;
            }
        for (size_t q = 0; q < kPerPass; ++q) {
            storeWide(sb + offset + q * kWideLanes, y1[q]);
            storeWide(sbb + offset + q * kWideLanes, y2[q]);
            if constexpr (kProducts) storeWide(sab + offset + q * kWideLanes, xy[q]);
        }
    }
}

template <bool kProducts>
QB_WIDE_REGISTERS void lagBlockSumsWide(const double* a, const double* b, size_t n, double* sb,
                                        double* sbb, double* sab) {
    lagBlockSumsIn<false, kProducts>(a, b, n, sb, sbb, sab);
}

void lagBlockSums(const double* a, const double* b, size_t n, double* sb, double* sbb,
                  double* sab) {
    if (hasWideRegisters())
        lagBlockSumsWide<true>(a, b, n, sb, sbb, sab);
    else
        lagBlockSumsIn<true, true>(a, b, n, sb, sbb, sab);
}

// lagBlockSums without the products: the sums over b alone.
void sideBlockSums(const double* b, size_t n, double* sb, double* sbb) {
    if (hasWideRegisters())
        lagBlockSumsWide<false>(nullptr, b, n, sb, sbb, nullptr);
    else
        lagBlockSumsIn<true, false>(nullptr, b, n, sb, sbb, nullptr);
}

// Lags whose product sums run side by side when b's own sums are kept: only one sum per lag is
// left, so more of them fit in the registers.
constexpr size_t kProductBlock = 4 * kWideLanes;

// For the lags k < kProductBlock: Σ a[i]·b[k + i] over the listed i, in their order.
template <bool kBlockByBlock>
QB_ALWAYS_INLINE void productBlockSumsIn(const double* a, const uint32_t* at, size_t m,
                                         const double* b, double* sab) {
    constexpr size_t kWides = kProductBlock / kWideLanes;
    constexpr size_t kPasses = kBlockByBlock ? kWides : 1, kPerPass = kWides / kPasses;
    for (size_t pass = 0; pass < kPasses; ++pass) {
        const size_t offset = pass * kPerPass * kWideLanes;
        WideDoubles xy[kPerPass] = {};
        for (size_t j = 0; j < m; ++j) {
            const size_t i = at[j];
            const double x = a[i];
            for (size_t q = 0; q < kPerPass; ++q) {
                WideDoubles y;
                loadWide(y, b + i + offset + q * kWideLanes);
                xy[q] += x * y;
            }
        }
        for (size_t q = 0; q < kPerPass; ++q) storeWide(sab + offset + q * kWideLanes, xy[q]);
    }
}

QB_WIDE_REGISTERS void productBlockSumsWide(const double* a, const uint32_t* at, size_t m,
                                            const double* b, double* sab) {
    productBlockSumsIn<false>(a, at, m, b, sab);
}

void productBlockSumsNarrow(const double* a, const uint32_t* at, size_t m, const double* b,
                            double* sab) {
    productBlockSumsIn<true>(a, at, m, b, sab);
}

void productBlockSums(const double* a, const uint32_t* at, size_t m, const double* b, double* sab) {
    if (hasWideRegisters())
        productBlockSumsWide(a, at, m, b, sab);
    else
        productBlockSumsNarrow(a, at, m, b, sab);
}

size_t roundUp(size_t n, size_t block) {
    return (n + block - 1) / block * block;
}

// Chains of the running sum below: parts of the axis summed side by side, as one chain's
// additions wait on each other.
constexpr size_t kAverageChains = 4;

// Each step's log value less the mean of the steps up to h either side (weights[j]: one over the
// number of them, the axis's edges cutting some short). `padded` holds the log spectrum at
// [h, h + steps) with zeros before it (h) and after it (h + 1): the sum runs along the axis,
// adding the step that enters the window and dropping the one that leaves it, zeros where the axis
// has none, in a few parts side by side. Its rounding error grows along a part but stays some
// twelve orders below the values.
void removeLocalAverage(const double* padded, size_t steps, size_t h, const double* weights,
                        double* out) {
    const size_t part = (steps + kAverageChains - 1) / kAverageChains;
    double sum[kAverageChains] = {};
    for (size_t c = 0; c < kAverageChains; ++c)
        for (size_t i = 0; i < 2 * h && c * part < steps; ++i) sum[c] += padded[c * part + i];
    const double* spectrum = padded + h;
    for (size_t t = 0; t < part; ++t)
        for (size_t c = 0; c < kAverageChains; ++c) {
            const size_t j = c * part + t;
            if (j >= steps) break;
            sum[c] += padded[j + 2 * h];
            out[j] = spectrum[j] - sum[c] * weights[j];
            sum[c] -= padded[j];
        }
}

// Pearson correlation from its sums over n values; −1 when either side is flat.
double correlationOfSums(double sa, double saa, double sb, double sbb, double sab, size_t n) {
    const double nd = static_cast<double>(n);
    const double va = saa - sa * sa / nd;
    const double vb = sbb - sb * sb / nd;
    if (!(va > kFlatVariance) || !(vb > kFlatVariance)) return -1.0;
    return (sab - sa * sb / nd) / std::sqrt(va * vb);
}

// Correlations of a[0 … n) with b[lag …] for every lag in [0, lags), into scores; b holds
// n + lags − 1 values.
void correlationsAtLags(const double* a, const double* b, size_t n, size_t lags, double* scores) {
    double sa = 0.0, saa = 0.0; // the same for every lag
    for (size_t i = 0; i < n; ++i) {
        sa += a[i];
        saa += a[i] * a[i];
    }
    // b padded with zeros for the unused lags of the last block.
    const size_t blocks = (lags + kLagBlock - 1) / kLagBlock;
    thread_local std::vector<double> padded;
    padded.assign(n + blocks * kLagBlock, 0.0);
    std::copy(b, b + n + lags - 1, padded.begin());
    double sb[kLagBlock], sbb[kLagBlock], sab[kLagBlock];
    for (size_t block = 0; block < blocks; ++block) {
        const size_t first = block * kLagBlock;
        lagBlockSums(a, padded.data() + first, n, sb, sbb, sab);
        for (size_t q = 0; q < kLagBlock && first + q < lags; ++q)
            scores[first + q] = correlationOfSums(sa, saa, sb[q], sbb[q], sab[q], n);
    }
}

} // namespace

LogFrequencyAxis::LogFrequencyAxis(uint32_t sampleRate, int32_t fftSize, double fMin, double fMax,
                                   double centsPerStep) {
    if (sampleRate == 0 || fftSize < 4 || !(fMin > 0.0) || !(fMax > 0.0) || !(centsPerStep > 0.0) ||
        !std::isfinite(fMin) || !std::isfinite(fMax))
        return;
    const double stepsD = std::trunc(std::log2(fMax / fMin) * 1200.0 / centsPerStep);
    if (!(stepsD > 0.0) || stepsD > kMaxSteps) return;
    const size_t steps = static_cast<size_t>(stepsD);
    const size_t lastBin = static_cast<size_t>(fftSize / 2 - 1);
    bins_.resize(steps);
    fractions_.resize(steps);
    for (size_t j = 0; j < steps; ++j) {
        const double f = fMin * std::exp2(centsPerStep * static_cast<double>(j) / 1200.0);
        const double p = f * fftSize / sampleRate;
        bins_[j] = std::min(static_cast<size_t>(p), lastBin);
        fractions_[j] = p - static_cast<double>(bins_[j]);
    }
    halfWidth_ = static_cast<size_t>(std::trunc(kLocalAverageCents / centsPerStep));
    const size_t h = halfWidth_;
    weights_.resize(steps);
    for (size_t j = 0; j < steps; ++j) {
        const size_t first = j >= h ? j - h : 0;
        const size_t last = std::min(j + h, steps - 1);
        weights_[j] = 1.0 / static_cast<double>(last - first + 1);
    }
}

void LogFrequencyAxis::map(std::span<const double> magnitudes, std::vector<double>& out,
                           std::vector<double>& scratch) const {
    out.resize(bins_.size());
    map(magnitudes, std::span<double>(out), scratch);
}

void LogFrequencyAxis::map(std::span<const double> magnitudes, std::span<double> out,
                           std::vector<double>& scratch) const {
    const size_t steps = bins_.size();
    if (out.size() < steps) return; // no room: nothing written
    auto entry = [&](size_t k) { return k < magnitudes.size() ? magnitudes[k] : 0.0; };
    // The log spectrum between the zeros removeLocalAverage wants on either side.
    const size_t h = halfWidth_;
    scratch.assign(h + steps + h + 1, 0.0);
    double* spectrum = scratch.data() + h;
    // The interpolation first, then the logarithms: apart, the first loop runs many steps side
    // by side. The same values in the same order.
    size_t j = 0;
    if (steps > 0 && bins_[steps - 1] + 1 < magnitudes.size()) {
        // Every bin read lies inside the spectrum: no bounds to check.
        const double* m = magnitudes.data();
        for (; j < steps; ++j) {
            const size_t k = bins_[j];
            spectrum[j] = m[k] + (m[k + 1] - m[k]) * fractions_[j] + kMagnitudeFloor;
        }
    }
    for (; j < steps; ++j) {
        const size_t k = bins_[j];
        spectrum[j] = entry(k) + (entry(k + 1) - entry(k)) * fractions_[j] + kMagnitudeFloor;
    }
    log10Each(std::span(spectrum, steps));
    removeLocalAverage(scratch.data(), steps, h, weights_.data(), out.data());
}

std::vector<double> logFrequencySpectrum(std::span<const double> magnitudes, uint32_t sampleRate,
                                         int32_t fftSize, double fMin, double fMax,
                                         double centsPerStep) {
    const LogFrequencyAxis axis(sampleRate, fftSize, fMin, fMax, centsPerStep);
    std::vector<double> out, scratch;
    axis.map(magnitudes, out, scratch);
    return out;
}

namespace {

// Whole steps searched either side for a shift of up to maxShiftCents over n values; none when
// the step or the reach is no number to search by, or the lags leave less than a third of the
// values compared.
std::optional<size_t> shiftLags(size_t n, double centsPerStep, double maxShiftCents) {
    if (!(centsPerStep > 0.0) || !(maxShiftCents >= 0.0)) return std::nullopt;
    const double lags = std::trunc(maxShiftCents / centsPerStep);
    if (!(3.0 * lags < static_cast<double>(n))) return std::nullopt;
    return static_cast<size_t>(lags);
}

// The offset of the best lag of scores (lag index: shift lag − L), refined between its
// neighbours.
PitchOffset offsetOfScores(const std::vector<double>& scores, size_t L, double centsPerStep) {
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

} // namespace

PitchOffset spectralShift(std::span<const double> a, std::span<const double> b, double centsPerStep,
                          double maxShiftCents) {
    const size_t n = std::min(a.size(), b.size());
    const std::optional<size_t> lags = shiftLags(n, centsPerStep, maxShiftCents);
    if (!lags) return {};
    const size_t L = *lags;

    const size_t count = n - 2 * L;
    std::vector<double> scores(2 * L + 1); // lag index: shift lag − L
    correlationsAtLags(a.data() + L, b.data(), count, scores.size(), scores.data());
    return offsetOfScores(scores, L, centsPerStep);
}

void ShiftTarget::prepare(std::span<const double> b, double centsPerStep, double maxShiftCents) {
    size_ = b.size();
    centsPerStep_ = centsPerStep;
    maxShiftCents_ = maxShiftCents;
    usable_ = false;
    finite_ = std::all_of(b.begin(), b.end(), [](double v) { return std::isfinite(v); });
    padded_.clear();
    padded_.reserve(b.size() + kProductBlock + kLagBlock); // once, not doubled by the resize below
    padded_.assign(b.begin(), b.end());
    const std::optional<size_t> reach = shiftLags(size_, centsPerStep, maxShiftCents);
    if (!reach) return;
    usable_ = true;
    lags_ = *reach;
    const size_t count = size_ - 2 * lags_, lags = 2 * lags_ + 1;
    // Room for the lag blocks of both the sums below and the products of against().
    padded_.resize(std::max(size_, count + roundUp(lags, kProductBlock)), 0.0);
    sb_.resize(roundUp(lags, kLagBlock));
    sbb_.resize(sb_.size());
    // The sums over b alone, as correlationsAtLags takes them (its products are not wanted).
    for (size_t first = 0; first < lags; first += kLagBlock)
        sideBlockSums(padded_.data() + first, count, sb_.data() + first, sbb_.data() + first);
}

PitchOffset ShiftTarget::against(std::span<const double> a) const {
    if (!usable_ || !finite_ || a.size() != size_)
        return spectralShift(a, std::span(padded_.data(), size_), centsPerStep_, maxShiftCents_);
    const size_t L = lags_, count = size_ - 2 * L, lags = 2 * L + 1;
    const double* x = a.data() + L;
    double sa = 0.0, saa = 0.0;
    thread_local std::vector<uint32_t> nonZero;
    nonZero.resize(count);
    size_t m = 0;
    for (size_t i = 0; i < count; ++i) {
        sa += x[i];
        saa += x[i] * x[i];
        // A zero value adds a zero product (b is finite), which changes no sum. Written always
        // and kept by advancing: a branch here would be mispredicted half the time.
        nonZero[m] = static_cast<uint32_t>(i);
        m += x[i] != 0.0;
    }
    thread_local std::vector<double> sab;
    sab.resize(roundUp(lags, kProductBlock));
    for (size_t first = 0; first < lags; first += kProductBlock)
        productBlockSums(x, nonZero.data(), m, padded_.data() + first, sab.data() + first);
    thread_local std::vector<double> scores;
    scores.resize(lags);
    for (size_t k = 0; k < lags; ++k)
        scores[k] = correlationOfSums(sa, saa, sb_[k], sbb_[k], sab[k], count);
    return offsetOfScores(scores, L, centsPerStep_);
}

} // namespace quillbarrow
