#include "scan/pitch_dip/pitch_bands.h"

#include "analysis/spectral_shift.h"
#include "model/fft.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quillbarrow::scan {
namespace {

constexpr double kFrameSeconds = 0.09; // the frame's least length (a power of two at or above)
constexpr size_t kMinFrameSize = 256;
constexpr double kLowHz = 150.0;
constexpr double kSplitHz = 700.0;
constexpr double kHighHz = 4500.0;
constexpr double kCentsPerStep = 10.0;
constexpr double kMaxShiftCents = 320.0;
constexpr double kReferenceSeconds = 1.3;
constexpr double kReferenceGapSeconds = 0.2;
// A band reads the bend where it lies within this share of its cents (or 40 cents) of them.
constexpr double kAgreeShare = 0.5;
constexpr double kAgreeCents = 40.0;

// The mean magnitude spectrum of the frames (hop a quarter frame) inside [from, to); empty when
// no frame fits.
std::vector<double> meanMagnitudes(std::span<const float> samples, uint32_t rate, double from,
                                   double to, fft::RealFft& fft, std::span<const float> window) {
    const size_t n = fft.size();
    const double a = std::max(0.0, from) * rate;
    const double b = std::min(static_cast<double>(samples.size()), to * rate);
    if (!(b > a)) return {};
    std::vector<double> sum(n / 2 + 1, 0.0);
    std::vector<float> frame(n), power(n / 2 + 1);
    size_t frames = 0;
    const size_t hop = n / 4;
    for (auto s = static_cast<size_t>(a);
         static_cast<double>(s + n) <= b || (frames == 0 && s + n <= samples.size()); s += hop) {
        for (size_t i = 0; i < n; ++i) frame[i] = samples[s + i] * window[i];
        fft.power(frame.data(), power.data());
        for (size_t k = 0; k < power.size(); ++k)
            sum[k] += std::sqrt(static_cast<double>(power[k]));
        ++frames;
        if (static_cast<double>(s + n) > b) break;
    }
    if (frames == 0) return {};
    for (double& v : sum) v /= static_cast<double>(frames);
    return sum;
}

PitchOffset shiftIn(std::span<const double> ref, std::span<const double> bent, uint32_t rate,
                    int32_t n, double lo, double hi) {
    const auto r = logFrequencySpectrum(ref, rate, n, lo, hi, kCentsPerStep);
    const auto t = logFrequencySpectrum(bent, rate, n, lo, hi, kCentsPerStep);
    if (r.empty() || r.size() != t.size()) return {};
    return spectralShift(r, t, kCentsPerStep, kMaxShiftCents);
}

} // namespace

bool bandsShowBend(std::span<const float> samples, uint32_t rate, double from, double to,
                   double cents) {
    const double tolerance = std::max(kAgreeCents, kAgreeShare * std::abs(cents));
    // Readings below the valid match count too: the averaged reference blends the chords of
    // 1.3 s, and a true bend often matches it at 0.3-0.5 at its own depth.
    const auto shows = [&](const BandShift& s) {
        return (s.lowRead && std::abs(s.lowCents - cents) <= tolerance) ||
               (s.highRead && std::abs(s.highCents - cents) <= tolerance);
    };
    return shows(bandShift(samples, rate, from, to, from - kReferenceGapSeconds - kReferenceSeconds,
                           from - kReferenceGapSeconds)) ||
           shows(bandShift(samples, rate, from, to, to + kReferenceGapSeconds,
                           to + kReferenceGapSeconds + kReferenceSeconds));
}

BandShift bandShift(std::span<const float> samples, uint32_t rate, double from, double to,
                    double refFrom, double refTo) {
    if (rate == 0 || samples.empty() || !(to > from) || !(refTo > refFrom)) return {};
    const size_t n = fft::powerOfTwoCovering(kFrameSeconds, rate, kMinFrameSize);
    if (samples.size() < n) return {};
    fft::RealFft fft(n);
    std::vector<float> window(n);
    fft::periodicHann(window);
    const auto bent = meanMagnitudes(samples, rate, from, to, fft, window);
    const auto ref = meanMagnitudes(samples, rate, refFrom, refTo, fft, window);
    if (bent.empty() || ref.empty()) return {};
    const double top = std::min(kHighHz, 0.45 * rate);
    const auto ni = static_cast<int32_t>(n);
    const PitchOffset low = shiftIn(ref, bent, rate, ni, kLowHz, kSplitHz);
    const PitchOffset high = shiftIn(ref, bent, rate, ni, kSplitHz, top);
    return {low.cents,  high.cents,           low.valid,
            high.valid, low.confidence > 0.0, high.confidence > 0.0};
}

} // namespace quillbarrow::scan
