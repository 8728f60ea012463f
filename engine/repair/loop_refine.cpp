#include "repair/loop_refine.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quillbarrow::repair {

namespace {

constexpr const char* kInvalidLoopRange = "Invalid loop range.";
// Shortest loop period that is refined: a tenth of a second, as a divisor of the rate.
constexpr int64_t kMinPeriodDivisor = 10;
// Decimation of the coarse pass: one product in D samples, D = window ÷ 2048 within 8 … 256.
constexpr int64_t kCoarseProducts = 2048;
constexpr int64_t kMinDecimation = 8;
constexpr int64_t kMaxDecimation = 256;
// The fine pass looks this many frames either side of the coarse winner.
constexpr int64_t kFineRadius = 2;
// Sums of squares at or below this are silence and score −1.
constexpr double kEnergyFloor = 1e-12;
// A correlation at or above this counts as an exact loop.
constexpr double kExactCorrelation = 0.95;

struct Search {
    const PlanarChannels& channels;
    int64_t end;    // S: the frame where the first repeat ends
    int64_t window; // W: frames compared before S and before S + c
    int64_t length; // N
};

// Cosine correlation of the window ending at S with the window ending at S + c, over every
// channel, reading one sample in `step`; −1 for an invalid candidate or silence.
double correlationAt(const Search& s, int64_t c, int64_t step) {
    if (s.end + c < s.window || s.end + c >= s.length) return -1.0;
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (const Channel& ch : s.channels) {
        const float* a = ch.data() + s.end;
        const float* b = ch.data() + s.end + c;
        for (int64_t k = -s.window; k < 0; k += step) {
            const double x = a[k], y = b[k];
            ab += x * y;
            aa += x * x;
            bb += y * y;
        }
    }
    if (aa > kEnergyFloor && bb > kEnergyFloor) return ab / std::sqrt(aa * bb);
    return -1.0;
}

} // namespace

LoopCutRefinement refineLoopCut(const PlanarChannels& channels, uint32_t sampleRate,
                                int32_t repeats, double at, double period, double tolerance) {
    if (!std::isfinite(at) || !std::isfinite(period) || !std::isfinite(tolerance))
        throw std::runtime_error(kInvalidLoopRange);
    if (repeats < 2 || period <= 0.0 || channels.empty() || sampleRate == 0) return {};
    const double r = sampleRate;
    const auto n = static_cast<int64_t>(channels.front().size());

    // Positions beyond the audio would fail the end test below anyway; rejecting them in double
    // keeps every conversion to frames in range, whatever the caller asked.
    const double periodFrames = period * r;
    const double endFrames = (at + period) * r;
    const double removeFrames = period * (repeats - 1) * r;
    const double limit = static_cast<double>(n) + 2.0;
    if (periodFrames > limit || removeFrames > limit || endFrames > limit || endFrames < 0.0)
        return {};

    const auto p = static_cast<int64_t>(periodFrames);
    const auto s = static_cast<int64_t>(std::round(endFrames));
    const int64_t w = std::min<int64_t>(p, sampleRate);
    const auto c0 = static_cast<int64_t>(std::round(removeFrames));
    const int64_t radius = std::max<int64_t>(
        1, static_cast<int64_t>(std::clamp(tolerance * static_cast<double>(c0), 0.0, limit)));
    if (p < sampleRate / kMinPeriodDivisor || s < w || s + c0 + radius >= n) return {};

    const int64_t step = std::min(kMaxDecimation, std::max(kMinDecimation, w / kCoarseProducts));
    const Search search{channels, s, w, n};

    int64_t best = c0;
    double bestScore = -1.0;
    for (int64_t c = c0 - radius; c <= c0 + radius; ++c) {
        const double score = correlationAt(search, c, step);
        if (score > bestScore) {
            bestScore = score;
            best = c;
        }
    }
    const int64_t coarse = best;
    bestScore = -1.0;
    for (int64_t c = coarse - kFineRadius; c <= coarse + kFineRadius; ++c) {
        const double score = correlationAt(search, c, 1);
        if (score > bestScore) {
            bestScore = score;
            best = c;
        }
    }
    return {best, std::max(bestScore, 0.0), bestScore >= kExactCorrelation};
}

} // namespace quillbarrow::repair
