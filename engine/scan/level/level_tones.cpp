#include "scan/level/level_tones.h"

#include "model/fft.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quillbarrow::scan {
namespace {

// Short spectra of about a fifth of a second, half overlapped: a held note's partials stand
// apart from each other (a few Hz a bin) while a stretch of half a second still gives a handful.
constexpr double kSpectrumSeconds = 0.18;
constexpr size_t kMinSpectrumSize = 256;
constexpr size_t kMinSpectra = 3;
// The band looked at: over the rumble a recording's floor may hold, under the hiss.
constexpr double kLowestHz = 40.0;
constexpr double kHighestHz = 6000.0;
// A line stands this far over the median of its spectrum's band. The power of noise in a bin
// scatters exponentially about its mean; a bin of noise lies 15 dB over the median once in
// billions, so a line that stays at one frequency is never noise.
constexpr double kLineOverMedianDb = 15.0;
constexpr int kLineReachBins = 1;    // a line may wander a bin either way (vibrato, leakage)
constexpr double kSteadyShare = 0.8; // … and stands in this share of the spectra

} // namespace

bool holdsSteadyTone(std::span<const float> samples, uint32_t rate, double from, double to) {
    if (rate == 0 || !(from >= 0.0) || !(to > from) || !std::isfinite(to)) return false;
    const size_t n = fft::powerOfTwoCovering(kSpectrumSeconds, rate, kMinSpectrumSize);
    const size_t hop = n / 2;
    const auto first = static_cast<size_t>(std::ceil(from * rate));
    const size_t last = std::min(samples.size(), static_cast<size_t>(std::floor(to * rate)));
    if (last < first + n) return false;
    const size_t spectra = (last - first - n) / hop + 1;
    if (spectra < kMinSpectra) return false;

    const size_t bins = n / 2 + 1;
    const auto lo = std::max<size_t>(
        2, static_cast<size_t>(std::ceil(kLowestHz * static_cast<double>(n) / rate)));
    const size_t hi = std::min(
        bins - 3, static_cast<size_t>(std::floor(kHighestHz * static_cast<double>(n) / rate)));
    if (hi <= lo + 4) return false;

    std::vector<float> window(n);
    fft::periodicHann(window);
    fft::RealFft fft(n);
    std::vector<float> frame(n), power(bins), band;
    std::vector<uint8_t> lined(bins);
    std::vector<size_t> count(bins, 0);
    const auto over = static_cast<float>(std::pow(10.0, kLineOverMedianDb / 10.0));
    for (size_t s = 0; s < spectra; ++s) {
        const float* x = samples.data() + first + s * hop;
        for (size_t i = 0; i < n; ++i) frame[i] = x[i] * window[i];
        fft.power(frame.data(), power.data());
        band.assign(power.begin() + static_cast<std::ptrdiff_t>(lo),
                    power.begin() + static_cast<std::ptrdiff_t>(hi + 1));
        const auto mid = band.begin() + static_cast<std::ptrdiff_t>(band.size() / 2);
        std::nth_element(band.begin(), mid, band.end());
        const float floor = *mid * over;
        std::fill(lined.begin(), lined.end(), 0);
        for (size_t k = lo; k <= hi; ++k) {
            const float p = power[k];
            // A peak of its neighbourhood, not one side of a wider one; digital zero has none.
            if (!(p > floor) || !(p > power[k - 1]) || !(p >= power[k + 1]) ||
                !(p >= power[k - 2]) || !(p >= power[k + 2]))
                continue;
            for (int d = -kLineReachBins; d <= kLineReachBins; ++d)
                lined[static_cast<size_t>(static_cast<int>(k) + d)] = 1;
        }
        for (size_t k = lo; k <= hi; ++k) count[k] += lined[k];
    }
    const auto needed = static_cast<size_t>(std::ceil(kSteadyShare * static_cast<double>(spectra)));
    return std::any_of(count.begin(), count.end(), [&](size_t c) { return c >= needed; });
}

} // namespace quillbarrow::scan
