#include "scan/pitch_dip/pitch_heard_at_pitch.h"

#include "analysis/spectral_shift.h"
#include "model/fft.h"
#include "scan/pitch_dip/pitch_shift_track.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace quillbarrow::scan::pitch_dip {
namespace {

// The readings of a moved stretch reach this many steps either side of the bend's depth: a frame's
// peak reading rounds to a step, a hand's bend is not one depth all through.
constexpr std::ptrdiff_t kUnbentSlackSteps = 2;

// The centred, unit-length rectified log spectrum of every shift frame [first, last), so that a
// dot product of two is their correlation.
std::vector<std::vector<double>> frameSpectra(std::span<const float> samples, uint32_t rate,
                                              size_t hop, size_t first, size_t last) {
    fft::RealFft fft(kShiftFrameSamples);
    std::vector<float> window(kShiftFrameSamples), frame(kShiftFrameSamples),
        power(kShiftFrameSamples / 2 + 1);
    fft::periodicHann(window);
    const LogFrequencyAxis axis(rate, static_cast<int32_t>(kShiftFrameSamples),
                                kShiftMinFrequencyHz, kShiftMaxFrequencyHz, kShiftCentsPerStep);
    std::vector<double> spectrum(power.size()), scratch;
    std::vector<std::vector<double>> out(last - first);
    for (size_t f = first; f < last; ++f) {
        const float* x = samples.data() + f * hop;
        for (size_t k = 0; k < kShiftFrameSamples; ++k) frame[k] = x[k] * window[k];
        fft.power(frame.data(), power.data());
        std::copy(power.begin(), power.end(), spectrum.begin());
        std::vector<double>& log = out[f - first];
        axis.map(spectrum, log, scratch);
        double mean = 0.0;
        for (double& v : log) mean += (v = std::max(v, 0.0));
        mean /= static_cast<double>(std::max<size_t>(log.size(), 1));
        double norm = 0.0;
        for (double& v : log) norm += (v -= mean) * v;
        norm = std::sqrt(norm);
        for (double& v : log) v = norm > 0.0 ? v / norm : 0.0;
    }
    return out;
}

// The correlation of a with b read `steps` steps higher (b's content moved up by as many).
double correlation(const std::vector<double>& a, const std::vector<double>& b,
                   std::ptrdiff_t steps) {
    const auto n = static_cast<std::ptrdiff_t>(std::min(a.size(), b.size()));
    double s = 0.0;
    for (std::ptrdiff_t i = std::max<std::ptrdiff_t>(0, steps); i < std::min(n, n + steps); ++i)
        s += a[static_cast<size_t>(i)] * b[static_cast<size_t>(i - steps)];
    return s;
}

} // namespace

BendHeard bendHeardElsewhere(std::span<const float> samples, uint32_t rate, double start,
                             double end, double cents, double apartSeconds, double reachSeconds,
                             double unbentFrom) {
    BendHeard heard;
    const auto hop = static_cast<size_t>(std::floor(rate * kShiftHopSeconds));
    if (hop == 0 || samples.size() < hop + kShiftFrameSamples || !(end > start) ||
        !(start >= 0.0) || !(reachSeconds >= apartSeconds))
        return heard;
    const size_t count = (samples.size() - kShiftFrameSamples) / hop;
    const double frameSeconds = shiftFrameSeconds(rate);
    const auto f0 = static_cast<size_t>(std::floor(start / frameSeconds));
    const size_t f1 = std::min(count, static_cast<size_t>(std::ceil(end / frameSeconds)));
    if (f0 >= f1) return heard;
    const size_t length = f1 - f0;
    const auto reach = static_cast<size_t>(std::ceil(reachSeconds / frameSeconds));
    const auto apart = static_cast<size_t>(std::floor(apartSeconds / frameSeconds));
    const size_t first = f0 > reach ? f0 - reach : 0;
    const size_t last = std::min(count, f1 + reach);
    const auto spectra = frameSpectra(samples, rate, hop, first, last);
    const auto likeness = [&](size_t g, std::ptrdiff_t steps) {
        double sum = 0.0;
        for (size_t j = 0; j < length; ++j)
            sum += correlation(spectra[f0 - first + j], spectra[g - first + j], steps);
        return sum / static_cast<double>(length);
    };
    const auto places = [&](auto&& read) {
        for (size_t g = first; g + length <= last; ++g)
            if ((g > f0 ? g - f0 : f0 - g) >= apart) read(g);
    };
    places([&](size_t g) { heard.atPitch = std::max(heard.atPitch, likeness(g, 0)); });
    if (heard.atPitch < unbentFrom) return heard;
    const auto depth = static_cast<std::ptrdiff_t>(std::lround(cents / kShiftCentsPerStep));
    places([&](size_t g) {
        for (std::ptrdiff_t s = depth - kUnbentSlackSteps; s <= depth + kUnbentSlackSteps; ++s)
            heard.unbent = std::max(heard.unbent, likeness(g, s));
    });
    return heard;
}

} // namespace quillbarrow::scan::pitch_dip
