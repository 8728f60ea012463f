#include "scan/loop/music_around_loop.h"

#include "analysis/join_measures.h"
#include "scan/loop/loop_rules.h"
#include "scan/loop/strided_correlation.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::scan::loops {
namespace {

// The best correlation of `span` samples of x (every `stride`th) with those of `around` moved by
// an even lag within kMaxLag; `around` starts kMaxLag samples before the place that lines up with
// x and holds 2 × kMaxLag more.
double bestEvenLagMatch(const float* x, const float* around, size_t span, size_t stride) {
    constexpr size_t kLags = kMaxLag / kLagStep * 2 + 1;
    double r[kLags];
    correlationsAtLags(sideSums(x, span, stride), x, around, span, stride, 0, kLagStep, kLags, r);
    return *std::max_element(r, r + kLags);
}

// The mid-band correlation of the `span` samples from `a` with those from `b` (at the best even
// lag within kMaxLag); 0 where the audio does not hold both.
double midsAlike(const LoopContext& c, size_t a, size_t b, size_t span) {
    if (span < kMinCoarseSamples || b < static_cast<size_t>(kMaxLag) ||
        a + span > c.samples.size() || b + span + static_cast<size_t>(kMaxLag) > c.samples.size())
        return 0.0;
    const auto x = bandFilterSegment(c.samples, a, span, c.rate, kBassHz, kMidsHighHz);
    const auto y =
        bandFilterSegment(c.samples, b - kMaxLag, span + 2 * kMaxLag, c.rate, kBassHz, kMidsHighHz);
    return bestEvenLagMatch(x.data(), y.data(), span, kEndingStride);
}

} // namespace

// The mid-band correlation of the `span` samples after a loop ending at sample `end` with its last
// `span` samples (at the best even lag within kMaxLag); 0 where the audio ends too soon.
double endingRepeats(const LoopContext& c, size_t end, size_t span) {
    if (end < span) return 0.0;
    return midsAlike(c, end - span, end, span);
}

// The mid-band correlation of the `span` samples before a loop from sample `start` to `end` with
// its last `span` samples (at the best even lag within kMaxLag); 0 where the audio starts too late.
double leadInRepeats(const LoopContext& c, size_t start, size_t end, size_t span) {
    if (start < span) return 0.0; // the loop's end lies after its start
    return midsAlike(c, end - span, start - span, span);
}

// How well the `cycle` samples from `b` repeat those from `a`: the waveform correlation at the
// best even lag within kMaxLag; −1 where the audio does not hold both.
double cycleLikeness(const LoopContext& c, size_t a, size_t b, size_t cycle) {
    const auto lag = static_cast<size_t>(kMaxLag);
    if (cycle < kMinCoarseSamples || b < lag || a + cycle > c.samples.size() ||
        b + cycle + lag > c.samples.size())
        return -1.0;
    return bestEvenLagMatch(c.samples.data() + a, c.samples.data() + b - lag, cycle, kAlignStride);
}

// Whether a loop of few cycles of `cycle` samples (`beats` beats) from `start` to `end` is a part
// of the song: a breakdown's chord held for a bar or two, its stabs the same each beat, repeats
// sample for sample a few times and gives way to the next part, unlike the music either side of
// it. A loop left running is cut out of the track, whose beats go on with the cell's pattern.
bool partOfTheSong(const LoopContext& c, size_t start, size_t end, size_t cycle, double beats) {
    return start >= cycle && end >= cycle && beats < kBarBeats &&
           cycleLikeness(c, start, start - cycle, cycle) < kCellGoesOn &&
           cycleLikeness(c, end - cycle, end, cycle) < kCellGoesOn;
}

// Why a loop of few cycles of `cycle` samples from `start` to `end` may be the
// track's own, read from the cycles either side of it; none when the track around goes on with
// its pattern.
const char* fewCyclesDoubt(const LoopContext& c, size_t start, size_t end, size_t cycle) {
    if (start < cycle || end < cycle) return nullptr;
    const double before = cycleLikeness(c, start, start - cycle, cycle);
    // A producer's drum loop continues the beat the bars before played alike, only not sample for
    // sample; over so few cycles, a loop left running there would change nothing heard. (Before
    // a loop seen a cycle late lies a cycle of its own, the same audio.)
    if (before >= c.options->loopWaveMatch && before < kFrozenWave)
        return "the music before played it alike";
    return nullptr;
}

namespace {

// 1 − the correlation of the `cycle` samples of x from `a` with those from `b`, at the best lag
// within kMaxLag read between the samples: a loop whose cycle is no whole number of samples (a
// deck played off its own rate) shifts each cycle by a fraction of a sample more. On audio below
// kAlignedLowHz the correlation of the same audio falls near its peak with the square of the
// misalignment, so a parabola through the best lag and its neighbours gives it. x must hold
// kMaxLag samples either side of both.
double alignedResidual(std::span<const float> x, size_t a, size_t b, size_t cycle) {
    constexpr size_t kLags = 2 * kMaxLag + 1;
    double r[kLags];
    const float* from = x.data() + a;
    correlationsAtLags(sideSums(from, cycle, kAlignStride), from, x.data() + b - kMaxLag, cycle,
                       kAlignStride, 0, 1, kLags, r);
    const auto best = static_cast<size_t>(std::max_element(r, r + kLags) - r);
    double peak = r[best];
    if (best > 0 && best + 1 < kLags) {
        const double lo = r[best - 1], hi = r[best + 1];
        const double curve = lo - 2.0 * peak + hi;
        if (curve < 0.0) peak -= (lo - hi) * (lo - hi) / (8.0 * curve);
    }
    return 1.0 - std::min(peak, 1.0);
}

} // namespace

// Whether the cycles of a loop of `cycle` samples from `start` alternate: every other cycle is
// the same audio while neighbours differ, a layer (a melody's answer, a fill) changing from one to
// the next. That is a phrase of two cycles played again, which the track writes that way; a loop
// left running replays one cycle, and every pair of its cycles is as alike as any other. Only the
// cycles that are the same audio are read: not the one merely alike at an end of the loop, nor the
// first, whose start is least sure, where three others are left. The notes below kAlignedLowHz
// tell, where a fraction of a sample does not move the hats.
bool cyclesAlternate(const LoopContext& c, size_t start, size_t cycle, const LoopMatch& m) {
    int32_t first = m.looseCycle == 0 ? 1 : 0;
    const int32_t end = m.looseCycle > 0 ? m.looseCycle : m.cycles;
    if (end - first > kAlternationCycles) first = 1;
    if (end - first < kAlternationCycles || start < static_cast<size_t>(kMaxLag) ||
        cycle < kMinCoarseSamples)
        return false;
    const auto lag = static_cast<size_t>(kMaxLag);
    const size_t from = start + static_cast<size_t>(first) * cycle - lag;
    const size_t count = static_cast<size_t>(end - first) * cycle + 2 * lag;
    if (from + count > c.samples.size()) return false;
    const auto low = bandFilterSegment(c.samples, from, count, c.rate, 0.0, kAlignedLowHz);
    const auto residual = [&](int32_t i, int32_t j) {
        return std::max(alignedResidual(low, lag + static_cast<size_t>(i - first) * cycle,
                                        lag + static_cast<size_t>(j - first) * cycle, cycle),
                        kSameAudioResidual);
    };
    for (int32_t i = first; i + 2 < end; ++i) {
        const double apart = residual(i, i + 2);
        const double next = std::min(residual(i, i + 1), residual(i + 1, i + 2));
        if (next < kAlternationRatio * apart) return false;
    }
    return true;
}

// Whether the cycle of `cycle` seconds from `start` s repeats as well a sixteenth and a half later
// (kOffGridBeats): a held sound, a breakdown's pad or drone, is alike at any lag, and its few
// short cycles say nothing of a loop. A loop's cycle holds hits and notes that the moved one
// misses.
bool heldSound(const LoopContext& c, double start, double cycle, double beat) {
    const auto at = [&](double s) { return static_cast<size_t>(std::llround(s * c.rate)); };
    const size_t from = at(start);
    return cycleLikeness(c, from, from + at(kOffGridBeats * beat), at(cycle)) >= kHeldSoundMatch;
}

} // namespace quillbarrow::scan::loops
