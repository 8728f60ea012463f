#include "analysis/beat_grid_steps.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quillbarrow::beat_grid {

namespace {

// Over a long stretch the coarse periods (0.05 % apart) move the last beats by more than an
// onset is wide, so the search may settle on a period a little off whose comb fits the middle
// and straddles the ends. Stretches of more beats than this get a last search over ±0.1 % of
// the period in steps that move the outermost beat by half a hop, the beat in the middle of the
// stretch searched within ±3 hops of where the period found so far puts it, widened by how far
// a period off by the span would have moved it (first in two-hop steps, then in half hops).
constexpr double kLongStretchBeats = 64.0;
constexpr double kLongStretchMaxBeats = 1024.0; // longer stretches: the search would take long
constexpr double kLongCoarseHops = 2.0;         // first pass: beat moves and phases of 2 hops
constexpr double kLongPeriodSpan = 0.001;
constexpr double kLongPhaseSpanHops = 3.0;

// Periods within ±span of the best, in steps that move the outermost beat by `beatMoveHops`;
// for each, the phases that put the middle beat of the stretch within ±reach hops (in steps of
// `phaseStepHops`) of where the best comb has it.
void searchAroundMiddle(const std::vector<float>& e, CombBest& best, double beats, double span,
                        double beatMoveHops, double reach, double phaseStepHops,
                        std::vector<double>& phases, std::vector<double>& scratch) {
    const double middleBeat = std::floor(beats / 2.0);
    const double middle = best.phase + middleBeat * best.period;
    const double step = beatMoveHops / beats;
    const CombBest start = best;
    for (double dp = -span; dp <= span; dp += step) {
        const double p = start.period + dp;
        phases.clear();
        for (double c = middle - reach; c <= middle + reach; c += phaseStepHops) {
            const double phi = c - middleBeat * p;
            if (phi >= 0.0) phases.push_back(phi);
        }
        if (!phases.empty()) offerPeriod(e, p, phases, false, scratch, best);
    }
}

} // namespace

void combMeans(const std::vector<float>& e, double p, const std::vector<double>& phases,
               bool wholePhases, std::vector<double>& means) {
    const double n = static_cast<double>(e.size());
    const size_t count = phases.size();
    means.assign(count, 0.0);
    std::vector<double> sums(count, 0.0);
    std::vector<int64_t> samples(count, 0);
    std::vector<int64_t> whole(count, 0);
    if (wholePhases)
        for (size_t i = 0; i < count; ++i) whole[i] = static_cast<int64_t>(phases[i]);
    // The set of phases whose next sample still lies inside the envelope shrinks from the end.
    size_t live = count;
    auto dropFinished = [&](int64_t k, double kp) {
        while (live > 0 && !(phases[live - 1] + kp + 1.0 < n)) samples[--live] = k;
    };
    for (int64_t k = 0;; ++k) {
        const double kp = static_cast<double>(k) * p;
        dropFinished(k, kp);
        if (live == 0) break;
        if (wholePhases) {
            const int64_t base = static_cast<int64_t>(kp); // never negative: truncation floors
            const double frac = kp - static_cast<double>(base);
            const float* at = e.data() + base;
            for (size_t i = 0; i < live; ++i) {
                const double a = at[whole[i]];
                sums[i] += a + (static_cast<double>(at[whole[i] + 1]) - a) * frac;
            }
        } else {
            for (size_t i = 0; i < live; ++i) {
                const double t = phases[i] + kp;
                const int64_t j = static_cast<int64_t>(t);
                const double a = e[static_cast<size_t>(j)];
                sums[i] += a + (static_cast<double>(e[static_cast<size_t>(j) + 1]) - a) *
                                   (t - static_cast<double>(j));
            }
        }
    }
    for (size_t i = 0; i < count; ++i)
        if (samples[i] > 0) means[i] = sums[i] / static_cast<double>(samples[i]);
}

void offerPeriod(const std::vector<float>& e, double p, const std::vector<double>& phases,
                 bool wholePhases, std::vector<double>& scratch, CombBest& best) {
    combMeans(e, p, phases, wholePhases, scratch);
    for (size_t i = 0; i < phases.size(); ++i) {
        if (scratch[i] > best.value) {
            best.value = scratch[i];
            best.period = p;
            best.phase = phases[i];
        }
    }
}

// The last search of a long stretch (see kLongStretchBeats): first in steps of two hops, then
// in half hops around the best of those.
void refineOverLongStretch(const std::vector<float>& e, CombBest& best, std::vector<double>& phases,
                           std::vector<double>& scratch) {
    const double beats = (static_cast<double>(e.size()) - best.phase) / best.period;
    if (!(beats > kLongStretchBeats && beats <= kLongStretchMaxBeats)) return;
    const double span = kLongPeriodSpan * best.period;
    // A period off by the span would have put the middle beat this far from its place.
    const double reach = kLongPhaseSpanHops + span * std::floor(beats / 2.0);
    searchAroundMiddle(e, best, beats, span, kLongCoarseHops, reach, kLongCoarseHops, phases,
                       scratch);
    searchAroundMiddle(e, best, beats, kLongCoarseHops / beats, kFinePhaseStepHops, kLongCoarseHops,
                       kFinePhaseStepHops, phases, scratch);
}

void searchPhaseAround(const std::vector<float>& e, double p, double around, CombBest& best,
                       std::vector<double>& phases, std::vector<double>& scratch) {
    phases.clear();
    for (double phi = std::max(around - kSixteenthPhaseReachHops, 0.0);
         phi <= around + kSixteenthPhaseReachHops; phi += kFinePhaseStepHops)
        phases.push_back(phi);
    CombBest moved;
    offerPeriod(e, p, phases, false, scratch, moved);
    if (moved.value > 0.0) best = moved;
}

} // namespace quillbarrow::beat_grid
