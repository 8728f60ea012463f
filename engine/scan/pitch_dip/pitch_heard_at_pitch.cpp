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

// The shift track's spectra of frames one after the other: each frame's rectified log spectrum,
// centred and scaled to unit length, so that a dot product of two is their correlation.
class FrameSpectra {
  public:
    FrameSpectra(std::span<const float> samples, uint32_t rate, size_t hop)
        : samples_(samples), hop_(hop), fft_(kShiftFrameSamples), window_(kShiftFrameSamples),
          frame_(kShiftFrameSamples), power_(kShiftFrameSamples / 2 + 1), spectrum_(power_.size()),
          axis_(rate, static_cast<int32_t>(kShiftFrameSamples), kShiftMinFrequencyHz,
                kShiftMaxFrequencyHz, kShiftCentsPerStep) {
        fft::periodicHann(window_);
    }

    // The spectrum of frame f into `out`.
    void read(size_t f, std::vector<double>& out) {
        const float* x = samples_.data() + f * hop_;
        for (size_t k = 0; k < kShiftFrameSamples; ++k) frame_[k] = x[k] * window_[k];
        fft_.power(frame_.data(), power_.data());
        std::copy(power_.begin(), power_.end(), spectrum_.begin());
        axis_.map(spectrum_, out, scratch_);
        double mean = 0.0;
        for (double& v : out) mean += (v = std::max(v, 0.0));
        mean /= static_cast<double>(std::max<size_t>(out.size(), 1));
        double norm = 0.0;
        for (double& v : out) norm += (v -= mean) * v;
        norm = std::sqrt(norm);
        for (double& v : out) v = norm > 0.0 ? v / norm : 0.0;
    }

  private:
    std::span<const float> samples_;
    size_t hop_;
    fft::RealFft fft_;
    std::vector<float> window_, frame_, power_;
    std::vector<double> spectrum_, scratch_;
    LogFrequencyAxis axis_;
};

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
    FrameSpectra spectra(samples, rate, hop);
    std::vector<std::vector<double>> bent(length);
    for (size_t j = 0; j < length; ++j) spectra.read(f0 + j, bent[j]);
    // The best mean likeness of the bent frames with the stretch starting at each place far
    // enough from the bend, read moved by each step from lowStep to highStep. Frames are read
    // one at a time (four minutes of spectra take some 20 MB, for each dip checked side by
    // side): frame h adds its likeness to bent frame j to the stretch starting at h − j.
    const auto best = [&](std::ptrdiff_t lowStep, std::ptrdiff_t highStep) {
        const auto shifts = static_cast<size_t>(highStep - lowStep + 1);
        std::vector<double> sums((last - first) * shifts, 0.0);
        std::vector<double> frame;
        for (size_t h = first; h < last; ++h) {
            spectra.read(h, frame);
            for (size_t j = 0; j < length && j <= h - first; ++j)
                for (size_t s = 0; s < shifts; ++s)
                    sums[(h - j - first) * shifts + s] +=
                        correlation(bent[j], frame, lowStep + static_cast<std::ptrdiff_t>(s));
        }
        double top = 0.0;
        for (size_t g = first; g + length <= last; ++g)
            if ((g > f0 ? g - f0 : f0 - g) >= apart)
                for (size_t s = 0; s < shifts; ++s)
                    top =
                        std::max(top, sums[(g - first) * shifts + s] / static_cast<double>(length));
        return top;
    };
    heard.atPitch = best(0, 0);
    if (heard.atPitch < unbentFrom) return heard;
    const auto depth = static_cast<std::ptrdiff_t>(std::lround(cents / kShiftCentsPerStep));
    heard.unbent = best(depth - kUnbentSlackSteps, depth + kUnbentSlackSteps);
    return heard;
}

} // namespace quillbarrow::scan::pitch_dip
