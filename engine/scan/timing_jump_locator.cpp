#include "scan/timing_jump_locator.h"

#include "analysis/beat_grid.h"
#include "analysis/envelopes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

namespace quillbarrow::scan {
namespace {

constexpr double kGridReachSeconds = 12.0; // grid before: up to 12 s before the stretch
constexpr double kAfterGapSeconds = 4.0;   // grid after: from 4 s after it …
constexpr double kAfterEndSeconds = 16.0;  // … to 16 s after it
constexpr double kMinGridSeconds = 4.0;
constexpr double kGridTolerancePercent = 3.0;
constexpr double kSameTempo = 0.004;
constexpr double kMinStepSeconds = 0.005;
constexpr double kOnsetLeadSeconds = 1.0;
constexpr double kOnsetTailSeconds = 4.0;
constexpr int32_t kWindowHops = 10;
constexpr size_t kMinEnvelopeValues = 100;
constexpr double kOnsetPeakFactor = 3.0;
constexpr double kMaxOnsetTolerance = 0.012;
constexpr size_t kMinOnsets = 4;
constexpr double kSplitAdvantage = 0.6; // a split must cost under 60 % of no jump at all
// The step read from the music itself: the onsets after the jump match those a whole number of
// bars before it, moved by the step. Two grids estimated apart may each lock onto another hit of
// a syncopated pattern (a kick half a beat off, a snare's ghost note) and disagree by far more
// than the step; one pattern matched against itself cannot. The bar is measured on both sides
// first (the same match one bar apart), so the tempo's rounding over the bars in between adds
// nothing. Patterns of 4 s, half a second clear of the flagged stretch; every match must
// correlate at least this well, and the bar either side agree within this share.
constexpr double kPatternSeconds = 4.0;
constexpr double kPatternClearSeconds = 0.5;
constexpr double kMinMatchScore = 0.4;
constexpr double kSameBar = 0.003;
constexpr double kBeatsPerBar = 4.0;
constexpr double kPoolSeconds = 0.005; // onsets pooled over 5 ms to find where the jump happened

// Phase of t on a grid, in (−beat/2, beat/2].
double gridPhase(double t, double firstBeat, double beat) {
    double phase = std::fmod(t - firstBeat, beat);
    if (phase < 0.0) phase += beat;
    if (phase > beat / 2.0) phase -= beat;
    return phase;
}

bool debugTrace() {
    static const bool debug = std::getenv("MORROWDALE_SCAN_DEBUG") != nullptr;
    return debug;
}

struct Onset {
    double time = 0.0;
    double weight = 0.0;
    double before = 0.0; // phase on the grid before, seconds
    double after = 0.0;  // phase on the grid after
};

// The full-band onset envelope of [from, to) s at `hop` samples, and the seconds of its first
// value.
struct Envelope {
    std::vector<float> values;
    double from = 0.0, unit = 0.0;
    std::span<const float> span(double a, double b) const {
        const auto first = static_cast<std::ptrdiff_t>(std::floor((a - from) / unit));
        const auto last = static_cast<std::ptrdiff_t>(std::ceil((b - from) / unit));
        if (first < 0 || last > static_cast<std::ptrdiff_t>(values.size()) || last <= first)
            return {};
        return {values.data() + first, static_cast<size_t>(last - first)};
    }
    double timeOf(std::span<const float> s) const {
        return from + static_cast<double>(s.data() - values.data()) * unit;
    }
};

// Where the pattern at [at, at + kPatternSeconds) best matches near `guess` (within `reach` s
// either way): the matched pattern's start in seconds, or NaN.
double matchNear(const Envelope& env, double at, double guess, double reach) {
    const auto pattern = env.span(at, at + kPatternSeconds);
    const auto signal = env.span(guess - reach, guess + reach + kPatternSeconds);
    if (pattern.empty() || signal.empty()) return std::nan("");
    const auto [offset, score] = bestTemplateOffset(pattern, signal);
    if (!(score >= kMinMatchScore)) return std::nan("");
    // The pattern starts on a whole hop at or before `at`: the match moves by as much.
    return at + env.timeOf(signal) + offset * env.unit - env.timeOf(pattern);
}

struct AcrossBars {
    double step = std::nan("");
    double bar = 0.0;
    Envelope env;
};

// The step of a jump inside [from, to) read by matching the music after it against the same
// music whole bars before it; a NaN step when the bar cannot be measured on both sides alike or
// a match is weak.
AcrossBars stepAcrossBars(const PlanarChannels& channels, uint32_t rate, double from, double to,
                          double beat) {
    AcrossBars out;
    const double length = static_cast<double>(channels[0].size()) / rate;
    const double guessBar = kBeatsPerBar * beat;
    const int32_t hop = static_cast<int32_t>(std::max<uint32_t>(1, rate / 1000));
    Envelope& env = out.env;
    env.from = std::max(0.0, from - kPatternClearSeconds - kPatternSeconds - 4.0 * guessBar);
    env.unit = static_cast<double>(hop) / rate;
    const double envTo =
        std::min(length, to + kPatternClearSeconds + kPatternSeconds + 2.0 * guessBar + beat);
    env.values = lowBandEnvelope(channels, rate, static_cast<int64_t>(env.from * rate),
                                 static_cast<int64_t>(envTo * rate), hop, kWindowHops, false);
    // The bar before, from the last pattern clear of the stretch against the one a bar earlier.
    const double lastBefore = from - kPatternClearSeconds - kPatternSeconds;
    const double barBefore =
        lastBefore - matchNear(env, lastBefore, lastBefore - guessBar, beat / 2.0);
    // The bar after, from the first pattern clear of it against the one a bar later.
    const double firstAfter = to + kPatternClearSeconds;
    const double barAfter =
        matchNear(env, firstAfter, firstAfter + guessBar, beat / 2.0) - firstAfter;
    if (debugTrace())
        std::fprintf(stderr, "   bars: before %.2f ms after %.2f ms\n", barBefore * 1000.0,
                     barAfter * 1000.0);
    // A side whose music changes within a bar (a fill, the other track's drums) measures none;
    // the other side's bar serves then.
    double bar = std::isnan(barBefore) ? barAfter : std::isnan(barAfter) ? barBefore : 0.0;
    if (bar == 0.0) {
        if (!(std::abs(barAfter / barBefore - 1.0) <= kSameBar)) return out;
        bar = (barBefore + barAfter) / 2.0;
    }
    if (!(std::abs(bar / guessBar - 1.0) <= kSameBar * 4.0)) return out;
    // The music after against the same music whole bars before, clear of the stretch.
    const double bars = std::ceil((firstAfter + kPatternSeconds - from + beat) / bar);
    const double matched = matchNear(env, firstAfter, firstAfter - bars * bar, beat / 2.0);
    if (std::isnan(matched)) return out;
    out.bar = bar;
    out.step = firstAfter - matched - bars * bar;
    return out;
}

// Where in [from, to) the jump of `step` happened: before it the music matches itself a bar
// earlier, and for the bar after it, it matches the music a bar and the step earlier. The
// onsets are pooled over a few milliseconds so that the bar's rounding does not count. NaN when
// no place explains the bar after it clearly better than no jump.
double jumpAcrossBars(const AcrossBars& across, double from, double to) {
    const Envelope& env = across.env;
    const auto pool = static_cast<size_t>(std::max(1.0, std::round(kPoolSeconds / env.unit)));
    const double unit = env.unit * static_cast<double>(pool);
    std::vector<float> e(env.values.size() / pool);
    for (size_t k = 0; k < e.size(); ++k)
        e[k] = *std::max_element(env.values.begin() + static_cast<std::ptrdiff_t>(k * pool),
                                 env.values.begin() + static_cast<std::ptrdiff_t>((k + 1) * pool));
    const auto index = [&](double t) {
        return static_cast<std::ptrdiff_t>(std::llround((t - env.from) / unit));
    };
    const auto bar = static_cast<std::ptrdiff_t>(std::llround(across.bar / unit));
    const auto moved = static_cast<std::ptrdiff_t>(std::llround((across.bar + across.step) / unit));
    const std::ptrdiff_t first = index(from), last = index(to);
    const auto n = static_cast<std::ptrdiff_t>(e.size());
    if (first - std::max(bar, moved) < 0 || last + bar > n || last <= first) return std::nan("");
    // Running sums of how far each value lies from the value a bar earlier, and from the value a
    // bar and the step earlier.
    std::vector<double> still(static_cast<size_t>(n + 1), 0.0), jumped(still.size(), 0.0);
    for (std::ptrdiff_t k = first; k < last + bar; ++k) {
        const auto i = static_cast<size_t>(k);
        still[i + 1] = still[i] + std::abs(e[i] - e[static_cast<size_t>(k - bar)]);
        jumped[i + 1] = jumped[i] + std::abs(e[i] - e[static_cast<size_t>(k - moved)]);
    }
    double best = 0.0;
    std::ptrdiff_t bestTo = -1;
    // A bar from the jump, less the step: the next bar's first onset, moved, would end it.
    const std::ptrdiff_t span =
        bar - static_cast<std::ptrdiff_t>(std::ceil(std::abs(across.step) / unit)) - 2;
    if (span <= 0) return std::nan("");
    for (std::ptrdiff_t j = first; j < last; ++j) {
        const auto a = static_cast<size_t>(j), b = static_cast<size_t>(j + span);
        const double sj = still[b] - still[a], jj = jumped[b] - jumped[a];
        if (!(jj < kSplitAdvantage * sj)) continue;
        const double gain = sj - jj;
        if (gain > best * (1.0 + 1e-9))
            best = gain, bestTo = j;
        else if (gain >= best * (1.0 - 1e-9))
            bestTo = j;
    }
    if (bestTo < 0) return std::nan("");
    // The best place is where the old grid's next beat goes missing; the beats changed at the
    // first onset after it, on the new grid: the strongest within the step and a little more.
    const std::ptrdiff_t reach =
        static_cast<std::ptrdiff_t>(std::ceil(std::abs(across.step) / unit)) + 3;
    std::ptrdiff_t onset = bestTo;
    for (std::ptrdiff_t k = bestTo; k < std::min(n, bestTo + reach); ++k)
        if (e[static_cast<size_t>(k)] > e[static_cast<size_t>(onset)]) onset = k;
    return env.from + static_cast<double>(onset) * unit;
}

} // namespace

TimingJump locateTimingJump(const PlanarChannels& channels, uint32_t rate, double from, double to,
                            double bpmHint) {
    TimingJump result;
    if (channels.empty() || channels[0].empty() || rate == 0 || !(bpmHint > 0.0) ||
        !std::isfinite(bpmHint) || !std::isfinite(from) || !std::isfinite(to) || !(to > from))
        return result;
    const double length = static_cast<double>(channels[0].size()) / rate;

    const double beforeFrom = std::max(from - kGridReachSeconds, 0.0);
    const double beforeTo = std::min(length, from);
    BeatGridEstimate before;
    bool haveBefore = false;
    if (beforeTo - beforeFrom >= kMinGridSeconds) {
        before = estimateBeatGridWithoutDownbeat(channels, rate, beforeFrom, beforeTo, bpmHint,
                                                 kGridTolerancePercent);
        haveBefore = before.valid && before.bpm > 0.0;
    }
    if (!haveBefore) return result;
    const double b = 60.0 / before.bpm;
    // The step read from the music across whole bars; where that cannot be read, from a grid
    // estimated after the stretch against the one before.
    const AcrossBars across = stepAcrossBars(channels, rate, from, to, b);
    double step = across.step;
    if (!std::isnan(step) && std::abs(step) >= kMinStepSeconds && std::abs(step) < b / 2.0) {
        const double at = jumpAcrossBars(across, from, to);
        if (!std::isnan(at)) {
            result.valid = result.located = true;
            result.at = at;
            result.step = step;
            result.beat = b;
            if (debugTrace())
                std::fprintf(stderr, "locate [%.2f, %.2f] across bars: step %+.1f ms at %.3f\n",
                             from, to, step * 1000.0, at);
            return result;
        }
    }
    while (step > b / 2.0) step -= b;
    while (step < -b / 2.0) step += b;
    BeatGridEstimate after = before;
    after.firstBeatSeconds = before.firstBeatSeconds + step;
    if (std::isnan(step)) {
        const double afterFrom = std::max(to + kAfterGapSeconds, 0.0);
        const double afterTo = std::min(length, to + kAfterEndSeconds);
        if (afterTo - afterFrom < kMinGridSeconds) return result;
        after = estimateBeatGridWithoutDownbeat(channels, rate, afterFrom, afterTo, bpmHint,
                                                kGridTolerancePercent);
        if (!after.valid || !(after.bpm > 0.0) ||
            std::abs(after.bpm / before.bpm - 1.0) > kSameTempo)
            return result;
        const double middle = (from + to) / 2.0;
        step = gridPhase(middle, before.firstBeatSeconds, b) -
               gridPhase(middle, after.firstBeatSeconds, 60.0 / after.bpm);
        while (step > b / 2.0) step -= b;
        while (step < -b / 2.0) step += b;
    }
    const double a = 60.0 / after.bpm;
    if (std::abs(step) < kMinStepSeconds) return result;
    result.valid = true;
    result.step = step;
    result.beat = b;

    const int32_t hop = static_cast<int32_t>(std::max<uint32_t>(1, rate / 1000));
    const double onsetFrom = std::max(from - kOnsetLeadSeconds, 0.0);
    const double onsetTo = std::min(to + kOnsetTailSeconds, length);
    const auto envelope =
        lowBandEnvelope(channels, rate, static_cast<int64_t>(onsetFrom * rate),
                        static_cast<int64_t>(onsetTo * rate), hop, kWindowHops, true);
    if (envelope.size() < kMinEnvelopeValues) return result;
    double mean = 0.0;
    for (float v : envelope) mean += v;
    mean /= static_cast<double>(envelope.size());

    std::vector<Onset> onsets;
    for (size_t k = 0; k + 2 < envelope.size(); ++k)
        if (envelope[k + 1] > kOnsetPeakFactor * mean && envelope[k + 1] >= envelope[k] &&
            envelope[k + 1] > envelope[k + 2]) {
            const double time = onsetFrom + static_cast<double>(k + 1) * hop / rate;
            onsets.push_back({time, envelope[k + 1], gridPhase(time, before.firstBeatSeconds, b),
                              gridPhase(time, after.firstBeatSeconds, a)});
        }
    const double tolerance = std::min(std::abs(step) / 3.0, kMaxOnsetTolerance);
    std::vector<Onset> kept;
    for (const auto& onset : onsets)
        if (std::min(std::abs(onset.before), std::abs(onset.after)) <= tolerance)
            kept.push_back(onset);

    const bool debug = debugTrace();
    if (debug) {
        std::fprintf(stderr,
                     "locate [%.2f, %.2f] step %+.1f ms beat %.1f: %zu onsets, %zu on a grid (tol "
                     "%.0f ms)\n",
                     from, to, step * 1000.0, b * 1000.0, onsets.size(), kept.size(),
                     tolerance * 1000.0);
        for (const auto& onset : kept)
            std::fprintf(stderr, "   %.3f before %+.1f after %+.1f\n", onset.time,
                         onset.before * 1000.0, onset.after * 1000.0);
    }
    const size_t n = kept.size();
    if (n < kMinOnsets) return result;

    double heaviest = 0.0;
    for (const auto& onset : kept) heaviest = std::max(heaviest, onset.weight);
    std::vector<double> costBefore(n), costAfter(n);
    double allBefore = 0.0, allAfter = 0.0;
    for (size_t k = 0; k < n; ++k) {
        const double w = heaviest > 0.0 ? kept[k].weight / heaviest : 0.0;
        costBefore[k] = w * std::min(std::abs(kept[k].before), b / 4.0);
        costAfter[k] = w * std::min(std::abs(kept[k].after), b / 4.0);
        allBefore += costBefore[k];
        allAfter += costAfter[k];
    }
    size_t bestSplit = 2;
    double bestCost = 0.0;
    bool first = true;
    for (size_t j = 2; j + 2 <= n; ++j) {
        double cost = 0.0;
        for (size_t k = 0; k < j; ++k) cost += costBefore[k];
        for (size_t k = j; k < n; ++k) cost += costAfter[k];
        if (first || cost < bestCost) {
            bestCost = cost;
            bestSplit = j;
            first = false;
        }
    }
    const double noJump = std::min(allAfter, allBefore);
    if (debug)
        std::fprintf(stderr, "   best split at %zu (%.3f) cost %.1f ms vs no-jump %.1f ms\n",
                     bestSplit, kept[bestSplit].time, bestCost * 1000.0, noJump * 1000.0);
    if (bestCost < kSplitAdvantage * noJump) {
        result.located = true;
        result.at = kept[bestSplit].time;
    }
    return result;
}

} // namespace quillbarrow::scan
