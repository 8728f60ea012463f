#include "scan/timing_jump/timing_jump_locator.h"

#include "scan/grid/bar_fold.h"
#include "scan/grid/grid_phase.h"
#include "scan/scan_debug.h"
#include "scan/timing_jump/jump_bands.h"
#include "scan/timing_jump/jump_onset.h"

#include "analysis/beat_grid.h"
#include "analysis/envelopes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <utility>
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
// The step read from the music itself: the bars either side of the flagged stretch are folded
// on the bar, and the fold after it matches the fold before it moved by the step. Two grids
// estimated apart may each lock onto another hit of a syncopated pattern (a kick half a beat
// off, a snare's ghost note) and disagree by far more than the step; one pattern matched against
// itself cannot. The bar is measured on both sides at once over several bars, so that its error
// over the bars in between stays within a millisecond. Each side is at least 8 s and four and a
// half bars long (at most 12 s), half a second clear of the stretch; the bar is searched within
// 3 % of four beats, and both the bar's repeat and the folds' match must correlate this well.
constexpr double kPatternClearSeconds = 0.5;
constexpr double kMinSideSeconds = 8.0;
constexpr double kMaxSideSeconds = 12.0;
constexpr double kSideBars = 4.5;
constexpr double kBarReach = 0.03;
constexpr double kMinRepeatScore = 0.15;
constexpr double kMinMatchScore = 0.4;
// Bands on their own match more loosely than the bands mixed; two of them agreeing within 4 ms
// on a step is evidence enough.
constexpr double kMinBandMatch = 0.25;
constexpr double kBandAgreementSeconds = 0.004;
constexpr double kBandLead = 0.2;
constexpr double kBeatsPerBar = 4.0;
// Two bars are the pattern's cycle where they repeat better than one by this much; the bar's own
// period then pins the cycle where it lies within 0.2 % of half of it.
constexpr double kCycleAdvantage = 0.1;
constexpr double kCycleReach = 0.002;
// The step measured again right at the jump is taken when within 10 ms of the first reading.
constexpr double kRefineReachSeconds = 0.010;
// The moved music must explain the stretch around the turn by at least this share of all the
// evidence either way.
constexpr double kTurnShare = 0.1;

// A small step is as sure as a large one where the music pins it: read across whole bars, the
// bars after matching the bars before moved, each side's bars matching each other (the grid
// steady on both sides), two bands or more on their own reading the same step, and the turn at
// the onset holding most of the evidence either way. Busy or changing music (another track's
// drums, a breakdown) fails one of these.
constexpr double kPinnedMatch = 0.6;
constexpr double kPinnedSteady = 0.4;
constexpr int kPinnedBands = 2;
constexpr double kPinnedTurnShare = 0.5;
constexpr double kPinnedConfidence = 0.9;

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
        const auto last = std::min(static_cast<std::ptrdiff_t>(std::ceil((b - from) / unit)),
                                   static_cast<std::ptrdiff_t>(values.size()));
        if (first < 0 || last <= first) return {};
        return {values.data() + first, static_cast<size_t>(last - first)};
    }
    // The index of a span's first value.
    double indexOf(std::span<const float> s) const {
        return static_cast<double>(s.data() - values.data());
    }
    // The same stretches as `before` and `after` (spans of `values`) in another envelope of
    // the same time base.
    std::pair<std::span<const float>, std::span<const float>>
    sidesOf(const std::vector<float>& other, std::span<const float> before,
            std::span<const float> after) const {
        const std::span<const float> all(other);
        return {all.subspan(static_cast<size_t>(indexOf(before)), before.size()),
                all.subspan(static_cast<size_t>(indexOf(after)), after.size())};
    }
    BandEnvelopes bands; // on the same time base, empty where they could not be made
};

const std::vector<float>& bandOf(const BandEnvelopes& bands, size_t k) {
    return k == 0 ? bands.low : k == 1 ? bands.mid : bands.high;
}

struct AcrossBars {
    double step = std::nan("");
    double bar = 0.0;   // the bar, measured over several
    double cycle = 0.0; // the bar, or two where the pattern alternates between two bars
    bool sameMusic = false;
    bool fromBands = false; // the step was read from the bands on their own
    double match = 0.0;     // the chosen fold's match across the stretch
    double self = 0.0;      // the weaker side's halves matched with each other
    int bandsAgreeing = 0;  // bands on their own whose step lies within 4 ms of the step
    Envelope env;
};

// The step the bands give on their own: the band that matches across the stretch as well as
// the bands mixed must, and far better than they do (the mix may lock onto a kick pattern that
// repeats every half beat while the hats tell the step), else the pair of bands whose folds match
// at least loosely and whose steps lie closest, within 4 ms, the better matching of the two giving
// it.
struct BandStep {
    int band = -1; // none
    double step = 0.0;
};

BandStep bandStep(const std::array<FoldedLag, 3>& lags, double mixScore, double unit, double beat) {
    BandStep out;
    const auto stepOf = [&](size_t k) { return withinBeat(lags[k].lag * unit, beat); };
    size_t top = 0;
    for (size_t k = 1; k < lags.size(); ++k)
        if (lags[k].score > lags[top].score) top = k;
    if (lags[top].score >= kMinMatchScore && !(lags[top].score < mixScore + kBandLead))
        return {static_cast<int>(top), stepOf(top)};
    double closest = kBandAgreementSeconds;
    for (size_t a = 0; a < lags.size(); ++a)
        for (size_t b = a + 1; b < lags.size(); ++b) {
            if (!(lags[a].score >= kMinBandMatch) || !(lags[b].score >= kMinBandMatch)) continue;
            const double apart = std::abs(stepOf(a) - stepOf(b));
            if (!(apart <= closest)) continue;
            closest = apart;
            const size_t better = lags[a].score >= lags[b].score ? a : b;
            out = {static_cast<int>(better), stepOf(better)};
        }
    return out;
}

// The step of a jump inside [from, to): the bars after it folded on the bar against the bars
// before it; a NaN step when the bar does not repeat or the folds do not match.
AcrossBars stepAcrossBars(const PlanarChannels& channels, uint32_t rate, double from, double to,
                          double beat) {
    AcrossBars out;
    const double length = static_cast<double>(channels[0].size()) / rate;
    const double guessBar = kBeatsPerBar * beat;
    const double side = std::clamp(kSideBars * guessBar, kMinSideSeconds, kMaxSideSeconds);
    const int32_t hop = static_cast<int32_t>(std::max<uint32_t>(1, rate / 1000));
    Envelope& env = out.env;
    env.from = std::max(0.0, from - kPatternClearSeconds - side);
    env.unit = static_cast<double>(hop) / rate;
    const double envTo = std::min(length, to + kPatternClearSeconds + side);
    env.values = lowBandEnvelope(channels, rate, static_cast<int64_t>(env.from * rate),
                                 static_cast<int64_t>(envTo * rate), hop, kWindowHops, false);
    const auto before = env.span(env.from, from - kPatternClearSeconds);
    const auto after = env.span(to + kPatternClearSeconds, envTo);
    if (before.empty() || after.empty()) return out;
    const std::span<const float> sides[] = {before, after};
    // Breaks often alternate two bars (a fill, a second kick pattern): the music then repeats
    // two bars on far better than one, and is folded on that cycle.
    const RepeatPeriod one = repeatPeriod(sides, guessBar / env.unit, kBarReach);
    // Around twice a bar that repeats at all; searched as widely as the bar where it does not.
    const bool oneHolds = one.score >= kMinRepeatScore;
    const RepeatPeriod two =
        repeatPeriod(sides, 2.0 * (oneHolds ? one.period : guessBar / env.unit),
                     oneHolds ? kCycleReach : kBarReach);
    const bool pairs = !std::isnan(two.period) &&
                       (std::isnan(one.period) || two.score > one.score + kCycleAdvantage);
    RepeatPeriod repeat = pairs ? two : one;
    // The bar measured over more multiples pins the cycle more finely where the two agree.
    if (pairs && !std::isnan(one.period) &&
        std::abs(2.0 * one.period / two.period - 1.0) <= kCycleReach)
        repeat.period = 2.0 * one.period;
    const FoldedLag lag = std::isnan(repeat.period) ? FoldedLag{}
                                                    : foldedLag(before, env.indexOf(before), after,
                                                                env.indexOf(after), repeat.period);
    if (scanDebug())
        std::fprintf(stderr, "   cycle %.2f ms (repeat %.2f%s), folds lag %.1f ms (match %.2f)\n",
                     repeat.period * env.unit * 1000.0, repeat.score, pairs ? ", two bars" : "",
                     lag.lag * env.unit * 1000.0, lag.score);
    // The same folds in each band on its own: where the bands mixed match loosely (a varied
    // kick pattern over steady hats) or lock onto another hit, two bands that agree on the step
    // give it.
    env.bands = jumpBandEnvelopes(channels, rate, static_cast<int64_t>(env.from * rate),
                                  static_cast<int64_t>(envTo * rate), hop, kWindowHops);
    const bool haveBands = env.bands.low.size() == env.values.size();
    std::array<FoldedLag, 3> bandLags{};
    if (haveBands && !std::isnan(repeat.period))
        for (size_t k = 0; k < bandLags.size(); ++k) {
            const auto [b, a] = env.sidesOf(bandOf(env.bands, k), before, after);
            bandLags[k] = foldedLag(b, env.indexOf(before), a, env.indexOf(after), repeat.period);
        }
    const BandStep agreed = bandStep(bandLags, lag.score, env.unit, beat);
    const bool combinedHolds = lag.score >= kMinMatchScore;
    const bool useBands =
        agreed.band >= 0 &&
        (!combinedHolds ||
         !(std::abs(agreed.step - withinBeat(lag.lag * env.unit, beat)) <= kBandAgreementSeconds));
    if (scanDebug())
        for (size_t k = 0; k < bandLags.size(); ++k)
            std::fprintf(stderr, "   band %zu: step %.1f ms (match %.2f)%s\n", k,
                         withinBeat(bandLags[k].lag * env.unit, beat) * 1000.0, bandLags[k].score,
                         useBands && static_cast<int>(k) == agreed.band ? ", taken" : "");
    if (!(repeat.score >= kMinRepeatScore) || (!combinedHolds && !useBands)) return out;
    const FoldedLag chosen = useBands ? bandLags[static_cast<size_t>(agreed.band)] : lag;
    std::array<std::span<const float>, 2> chosenSides = {before, after};
    if (useBands) {
        const auto [b, a] =
            env.sidesOf(bandOf(env.bands, static_cast<size_t>(agreed.band)), before, after);
        chosenSides = {b, a};
    }
    out.fromBands = useBands;
    out.cycle = repeat.period * env.unit;
    out.bar = pairs ? out.cycle / 2.0 : out.cycle;
    out.step = useBands ? agreed.step : withinBeat(lag.lag * env.unit, beat);
    // How well each side's first half matches its second half, folded on the cycle: the music's
    // own variation, which the match across the stretch must reach.
    double self = 1.0;
    for (const auto& side : chosenSides) {
        const size_t half = side.size() / 2;
        const FoldedLag own =
            foldedLag(side.first(half), env.indexOf(side), side.subspan(half),
                      env.indexOf(side) + static_cast<double>(half), repeat.period);
        self = std::min(self, own.score);
    }
    // The move must be needed: unmoved, the sides match worse than the music matches itself.
    out.sameMusic = chosen.score >= self && chosen.still < self;
    out.match = chosen.score;
    out.self = self;
    for (const FoldedLag& b : bandLags)
        if (b.score >= kMinBandMatch &&
            std::abs(withinBeat(b.lag * env.unit, beat) - out.step) <= kBandAgreementSeconds)
            ++out.bandsAgreeing;
    if (scanDebug())
        std::fprintf(stderr,
                     "   [%.2f, %.2f] across %.2f (unmoved %.2f), each side's halves %.2f\n", from,
                     to, chosen.score, chosen.still, self);
    return out;
}

// The step measured again across the bars right either side of the jump found at `at`: over
// far fewer bars in between, the bar's error adds less. The step given where those bars do not
// match or disagree with it.
double stepAtJump(const AcrossBars& across, double at, double beat) {
    const Envelope& env = across.env;
    const double side = std::max(kMinSideSeconds, 2.0 * across.cycle);
    const auto before = env.span(at - beat - side, at - beat);
    const auto after = env.span(at, at + side);
    if (before.size() < across.cycle / env.unit || after.size() < across.cycle / env.unit)
        return across.step;
    const FoldedLag lag =
        foldedLag(before, env.indexOf(before), after, env.indexOf(after), across.cycle / env.unit);
    const double step = withinBeat(lag.lag * env.unit, beat);
    if (scanDebug())
        std::fprintf(stderr, "   at the jump: folds lag %.1f ms (match %.2f)\n", step * 1000.0,
                     lag.score);
    if (!(lag.score >= kMinMatchScore) || !(std::abs(step - across.step) <= kRefineReachSeconds))
        return across.step;
    return step;
}

// Where in [from, to) the jump of the step measured across the bars happened, in every band:
// the first onset after the music turns from the bars before to the bars after moved. NaN where
// the stretch holds no such turn.
double jumpOnsetAcross(const AcrossBars& across, double from, double to, double beat,
                       double& share) {
    const Envelope& env = across.env;
    std::vector<std::span<const float>> bands{env.values};
    if (env.bands.low.size() == env.values.size())
        bands = {env.bands.low, env.bands.mid, env.bands.high};
    const auto first = static_cast<size_t>(std::max(0.0, std::floor((from - env.from) / env.unit)));
    const auto last =
        std::min(env.values.size(),
                 static_cast<size_t>(std::max(0.0, std::ceil((to - env.from) / env.unit))));
    const JumpOnset onset = jumpOnset(bands, across.cycle / env.unit, across.step / env.unit, first,
                                      last, beat / env.unit);
    if (scanDebug())
        std::fprintf(stderr, "   turn at %.3f, onset at %.3f: evidence %.1f of %.1f\n",
                     env.from + onset.turn * env.unit, env.from + onset.at * env.unit,
                     onset.evidence, onset.total);
    if (!(onset.at >= 0.0) || !(onset.evidence > kTurnShare * onset.total)) return std::nan("");
    share = onset.evidence / onset.total;
    return env.from + onset.at * env.unit;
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
        double share = 0.0;
        const double at = jumpOnsetAcross(across, from, to, b, share);
        if (!std::isnan(at)) {
            result.acrossMatch = across.match;
            result.sidesSteady = across.self;
            result.bandsAgreeing = across.bandsAgreeing;
            result.turnShare = share;
            result.valid = result.located = true;
            result.at = at;
            // Steps two bands agree on are read from those bands, not the mix the refinement reads.
            result.step = across.fromBands ? across.step : stepAtJump(across, at, b);
            result.sameMusic = across.sameMusic;
            result.beat = b;
            if (scanDebug())
                std::fprintf(stderr, "locate [%.2f, %.2f] across bars: step %+.1f ms at %.3f\n",
                             from, to, result.step * 1000.0, at);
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

    const bool debug = scanDebug();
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

bool timingJumpPinned(const TimingJump& jump) {
    return jump.acrossMatch >= kPinnedMatch && jump.sidesSteady >= kPinnedSteady &&
           jump.bandsAgreeing >= kPinnedBands && jump.turnShare >= kPinnedTurnShare;
}

double timingJumpConfidence(double stepMs, const TimingJump& jump, double sureMs) {
    const double bySize = std::min(std::abs(stepMs) / sureMs, 1.0);
    return timingJumpPinned(jump) ? std::max(bySize, kPinnedConfidence) : bySize;
}

double withinBeat(double step, double beat) {
    while (step > beat / 2.0) step -= beat;
    while (step <= -beat / 2.0) step += beat;
    return step;
}

} // namespace quillbarrow::scan
