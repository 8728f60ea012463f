#include "scan/timing_jump/jump_onset.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quillbarrow::scan {
namespace {

// Each value is compared with the music one and two cycles either side: a bar that varies
// then weighs against one comparison of each value, not all.
constexpr int kMaxCycles = 2;
constexpr double kFlat = 1e-12;
// Between the old grid's last telling hit and the new grid's first, hits that both grids hold
// (hats a sixteenth apart, a roll) move the evidence a little either way: the turn is taken
// at the new grid's first hit worth half of the strongest single hit of the stretch …
constexpr double kTellingShare = 0.5;
// … but no later than half a beat after the evidence peaks: where no hit tells for a beat and
// more, the jump lies anywhere in that stretch, and a hit that early still follows it within a
// beat more often than not.
constexpr double kMaxTurnBeats = 0.5;
// The onset: the first peak of all bands together from the turn on, at least a tenth of the
// strongest within the beat after (a roll's soft hits count, a hat's tail does not).
constexpr double kOnsetShare = 0.1;

// x at a fractional position, by a straight line between whole values.
double at(const std::vector<double>& x, double position) {
    const auto i = static_cast<size_t>(position);
    if (i + 1 >= x.size()) return i < x.size() ? x[i] : 0.0;
    const double f = position - static_cast<double>(i);
    return x[i] * (1.0 - f) + x[i + 1] * f;
}

} // namespace

JumpOnset jumpOnset(std::span<const std::span<const float>> bands, double cycle, double step,
                    size_t first, size_t last, double beat) {
    JumpOnset out;
    if (bands.empty() || !(cycle > 4.0) || !std::isfinite(step) || !(beat > 0.0) || last <= first)
        return out;
    const size_t n = bands[0].size();
    for (const auto& b : bands)
        if (b.size() != n) return out;
    // Each band on its own scale, its mean value, so that quiet hats count beside loud kicks.
    std::vector<std::vector<double>> x;
    std::vector<double> sum(n, 0.0);
    for (const auto& b : bands) {
        double mean = 0.0;
        for (float v : b) mean += std::isfinite(v) ? v : 0.0f;
        mean /= static_cast<double>(n);
        if (!(mean > kFlat)) continue;
        std::vector<double> v(n);
        for (size_t i = 0; i < n; ++i) {
            v[i] = std::isfinite(b[i]) ? b[i] / mean : 0.0;
            sum[i] += v[i];
        }
        x.push_back(std::move(v));
    }
    if (x.empty()) return out;
    const double reach = std::abs(step);
    // As many cycles either side as every turn searched can reach.
    int cycles = 0;
    for (int k = 1; k <= kMaxCycles; ++k) {
        const double span = k * cycle + reach + 2.0;
        if (static_cast<double>(first) >= span && static_cast<double>(last) + span <= n) cycles = k;
    }
    if (cycles == 0) return out;
    // A jump at t moves the music by the step: from t on, for k cycles and the step, each value
    // matches the value k cycles and the step before it rather than k cycles before; up to t, for
    // k cycles and the step, each matches the value k cycles and the step after it rather than
    // k cycles after. Per k, prefix sums of that evidence either way give every turn's score.
    std::vector<double> score(last - first, 0.0), weight(last - first, 0.0);
    for (int k = 1; k <= cycles; ++k) {
        const double lag = k * cycle;
        std::vector<double> back(n + 1, 0.0), ahead(n + 1, 0.0);
        std::vector<double> backAbs(n + 1, 0.0), aheadAbs(n + 1, 0.0);
        for (size_t i = 0; i < n; ++i) {
            const double p = static_cast<double>(i);
            double b = 0.0, a = 0.0;
            for (const auto& v : x) {
                if (!(v[i] > 0.0)) continue;
                if (p - lag - reach >= 0.0) b += v[i] * (at(v, p - lag - step) - at(v, p - lag));
                if (p + lag + reach + 1.0 < static_cast<double>(n))
                    a += v[i] * (at(v, p + lag + step) - at(v, p + lag));
            }
            back[i + 1] = back[i] + b;
            ahead[i + 1] = ahead[i] + a;
            backAbs[i + 1] = backAbs[i] + std::abs(b);
            aheadAbs[i + 1] = aheadAbs[i] + std::abs(a);
        }
        const auto window = static_cast<size_t>(std::max(1.0, std::round(lag + step)));
        for (size_t t = first; t < last; ++t) {
            const size_t end = std::min(n, t + window);
            const size_t start = t - std::min(t, window);
            score[t - first] += back[end] - back[t] + ahead[t] - ahead[start];
            weight[t - first] += backAbs[end] - backAbs[t] + aheadAbs[t] - aheadAbs[start];
        }
    }
    size_t best = 0;
    for (size_t k = 1; k < score.size(); ++k)
        if (score[k] > score[best]) best = k;
    if (!(score[best] > 0.0)) return out;
    double telling = 0.0;
    for (size_t k = 1; k < score.size(); ++k)
        telling = std::max(telling, std::abs(score[k] - score[k - 1]));
    size_t end = best;
    const double level = score[best] - kTellingShare * telling;
    while (end + 1 < score.size() && score[end + 1] >= level) ++end;
    end = std::min(end, best + static_cast<size_t>(kMaxTurnBeats * beat));
    out.turn = static_cast<double>(first + end);
    out.evidence = score[best];
    out.total = weight[best];
    const size_t from = first + end;
    const size_t to = std::min(n, from + static_cast<size_t>(std::ceil(beat + reach)));
    double strongest = 0.0;
    for (size_t i = from; i < to; ++i) strongest = std::max(strongest, sum[i]);
    if (!(strongest > 0.0)) return out;
    for (size_t i = from; i < to; ++i)
        if (sum[i] >= kOnsetShare * strongest && (i + 1 >= to || sum[i] >= sum[i + 1])) {
            out.at = static_cast<double>(i);
            break;
        }
    return out;
}

} // namespace quillbarrow::scan
