#include "scan/loop/loop_placement.h"

#include "scan/loop/loop_rules.h"
#include "scan/loop/music_around_loop.h"
#include "scan/loop/strided_correlation.h"

#include <cmath>
#include <vector>

namespace quillbarrow::scan::loops {
namespace {

// Where a loop of `cycle` samples, found at sample `position` with cycles of `found` samples
// (at least `cycle`), really starts: the earliest sample from shortly before the position up to
// a found cycle after it from which a short window repeats one cycle later as well as it does
// inside the loop. The cycle's own alignment is measured first one found cycle in, where the
// loop surely runs. Returns the position unchanged when the audio is too short to tell.
size_t loopStart(const LoopContext& c, size_t position, size_t cycle, size_t found) {
    const auto& x = c.samples;
    const auto window = static_cast<size_t>(kStartWindowSeconds * c.rate);
    const auto reach = static_cast<ptrdiff_t>(kCycleLagShare * cycle) + kMaxLag;
    const size_t inside = position + found;
    if (inside + 2 * cycle + window + reach >= x.size() || cycle <= static_cast<size_t>(reach))
        return position;
    const SideSums insideSums = sideSums(x.data() + inside, window, kCycleLagStride);
    std::vector<double> r(static_cast<size_t>(2 * reach + 1));
    correlationsAtLags(insideSums, x.data() + inside, x.data() + inside + cycle, window,
                       kCycleLagStride, -reach, 1, r.size(), r.data());
    ptrdiff_t lag = 0;
    double own = -2.0;
    for (ptrdiff_t l = -reach; l <= reach; ++l) {
        const double c = r[static_cast<size_t>(l + reach)];
        if (c > own) own = c, lag = l;
    }
    const double wanted = own - kStartMatchSlack;
    auto repeats = [&](size_t s) {
        return correlation(x.data() + s, x.data() + s + cycle + lag, window, 1) >= wanted;
    };
    const auto before = static_cast<size_t>(kStartSearchBefore * c.rate);
    const size_t first = position > before ? position - before : 0;
    const auto step = static_cast<size_t>(kStartCoarseStep * c.rate);
    for (size_t s = first; s <= inside; s += step) {
        if (!repeats(s)) continue;
        size_t earliest = s;
        for (size_t e = s > step ? s - step : 0; e < s; e += kStartFineStride)
            if (repeats(e)) {
                earliest = e;
                break;
            }
        return earliest;
    }
    return position;
}

} // namespace

std::optional<PlacedLoop> LoopPlacer::shorter(double found, double longest) const {
    for (int32_t d : kCycleDivisors) {
        const double beats = found / d;
        if (beats < kMinShortCycleBeats || beats > longest) continue;
        const PlacedLoop p = placed(beats, found);
        if (p.match.valid && p.match.cycles >= kShortCycleCoverage * d) return p;
    }
    return std::nullopt;
}

PlacedLoop LoopPlacer::placed(double beats, double found) const {
    const auto at = static_cast<size_t>(std::floor(t_ * c_.rate));
    const double start =
        static_cast<double>(loopStart(c_, at, samplesOf(beats), samplesOf(found))) / c_.rate;
    const auto row = static_cast<size_t>(std::round(start * kRowsPerSecond));
    PlacedLoop p{start, beats, {}};
    // The cycle tested as one "beat" of its own length.
    if (row + kMinRowsAhead < c_.rows.size()) p.match = testLoop(c_, row, start, beats * beat_, 1);
    return p;
}

size_t LoopPlacer::samplesOf(double beats) const {
    return static_cast<size_t>(std::round(beats * beat_ * c_.rate));
}

PlacedLoop placeLoop(const LoopContext& c, double t, double beat, const LoopMatch& found) {
    const LoopPlacer placer(c, t, beat);
    if (auto shorter = placer.shorter(found.beats, found.beats)) return *shorter;
    const PlacedLoop same = placer.placed(found.beats, found.beats);
    if (same.match.valid && same.start != t) return same;
    return {t, static_cast<double>(found.beats), found};
}

PlacedLoop wholePhrase(const LoopContext& c, double beat, const PlacedLoop& placed) {
    const auto samples = [&](double s) { return static_cast<size_t>(std::llround(s * c.rate)); };
    const auto alternates = [&](const PlacedLoop& p) {
        return p.match.changedCycles == 0 &&
               cyclesAlternate(c, samples(p.start), samples(p.beats * beat), p.match);
    };
    if (!alternates(placed)) return placed;
    PlacedLoop twice =
        LoopPlacer(c, placed.start, beat).placed(2.0 * placed.beats, 2.0 * placed.beats);
    if (twice.match.valid && alternates(twice)) twice.match.valid = false;
    return twice;
}

} // namespace quillbarrow::scan::loops
