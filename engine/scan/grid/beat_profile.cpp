#include "scan/grid/beat_profile.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::scan {
namespace {

constexpr size_t kRefinedPeaks = 3;
constexpr double kRefinedShare = 0.5;
constexpr double kBarBeats = 4.0;
constexpr double kFasterReadings[] = {4.0 / 3.0, 1.5};
// In generated half-time mixes the true bar folds at least 1.08 times as clearly as a slow
// reading's bar, and a faster reading of a right one at most 0.8 times as clearly. Music in four
// folds on bars of three beats up to 1.07 times as clearly: trueWindowTempos looks only where a
// neighbour plays the faster tempo.
constexpr double kReadingLead = 1.05;
constexpr double kNeighbourRatio = 0.08; // a faster reading this near a neighbour's tempo

// Both profiles on the phase circle of `earlier`, as deviations from their means; empty when
// either cannot be compared.
struct Folded {
    std::vector<double> a, b;
};

Folded foldOnto(const BeatProfile& earlier, const BeatProfile& later) {
    const size_t n = earlier.average.size();
    if (n == 0 || later.average.empty() || !(earlier.beat > 0.0)) return {};
    std::vector<double> a(n, 0.0), b(n, 0.0);
    std::vector<int> counts(n, 0);
    double meanA = 0.0;
    for (double v : earlier.average) meanA += v;
    meanA /= static_cast<double>(n);
    for (size_t s = 0; s < n; ++s) a[s] = earlier.average[s] - meanA;
    const double shift = static_cast<double>(later.origin) - static_cast<double>(earlier.origin);
    for (size_t s = 0; s < later.average.size(); ++s) {
        double phase = std::fmod(shift + static_cast<double>(s), earlier.beat);
        if (phase < 0.0) phase += earlier.beat;
        const size_t r = static_cast<size_t>(std::llround(phase)) % n;
        b[r] += later.average[s];
        ++counts[r];
    }
    double meanB = 0.0;
    size_t filled = 0;
    for (size_t r = 0; r < n; ++r)
        if (counts[r] > 0) {
            b[r] /= counts[r];
            meanB += b[r];
            ++filled;
        }
    if (filled == 0) return {};
    meanB /= static_cast<double>(filled);
    for (size_t r = 0; r < n; ++r) b[r] = counts[r] > 0 ? b[r] - meanB : 0.0;
    return {std::move(a), std::move(b)};
}

// Σ a[s] · b[s + lag], circularly.
double correlationAt(const Folded& f, long lag) {
    const size_t n = f.a.size();
    const size_t offset = static_cast<size_t>((lag % static_cast<long>(n) + static_cast<long>(n)) %
                                              static_cast<long>(n));
    double c = 0.0;
    for (size_t s = 0; s + offset < n; ++s) c += f.a[s] * f.b[s + offset];
    for (size_t s = n - offset; s < n; ++s) c += f.a[s] * f.b[s + offset - n];
    return c;
}

} // namespace

double profileLag(const BeatProfile& earlier, const BeatProfile& later, size_t maxLag,
                  size_t step) {
    const Folded f = foldOnto(earlier, later);
    const size_t n = f.a.size();
    if (n == 0) return 0.0;
    step = std::clamp<size_t>(step, 1, n);
    const long reach = static_cast<long>(std::min(n / 2, maxLag));
    // Coarse: both profiles summed over runs of `step` values, compared at every shift of whole
    // runs within the reach (and one run beyond it). The sums smooth the correlation over two
    // runs, so its peak shows within a run of it.
    const size_t runs = (n + step - 1) / step;
    Folded coarseRuns{std::vector<double>(runs, 0.0), std::vector<double>(runs, 0.0)};
    for (size_t s = 0; s < n; ++s) {
        coarseRuns.a[s / step] += f.a[s];
        coarseRuns.b[s / step] += f.b[s];
    }
    const long coarseSteps =
        std::min(static_cast<long>(runs / 2), reach / static_cast<long>(step) + 1);
    std::vector<double> coarse; // at shifts −coarseSteps … coarseSteps runs
    for (long k = -coarseSteps; k <= coarseSteps; ++k)
        coarse.push_back(correlationAt(coarseRuns, k));
    // The highest few coarse peaks: a lesser peak that falls on a coarse shift can outdo a
    // higher one between two.
    std::vector<std::pair<double, long>> peaks; // value, coarse shift
    for (size_t k = 0; k < coarse.size(); ++k)
        if ((k == 0 || coarse[k] >= coarse[k - 1]) &&
            (k + 1 == coarse.size() || coarse[k] >= coarse[k + 1]))
            peaks.emplace_back(coarse[k], static_cast<long>(k) - coarseSteps);
    std::sort(peaks.begin(), peaks.end(),
              [](const auto& x, const auto& y) { return x.first > y.first; });
    if (peaks.size() > kRefinedPeaks) peaks.resize(kRefinedPeaks);
    // Peaks under half the highest are not refined: smoothed over a step, a fine peak of onset
    // envelopes (themselves smoothed over about as much) keeps well over half its height.
    if (!peaks.empty() && peaks[0].first > 0.0) {
        const double floor = kRefinedShare * peaks[0].first;
        std::erase_if(peaks, [&](const auto& p) { return p.first < floor; });
    }
    // Fine: every shift within one step of those, the smallest on ties.
    bool any = false;
    double best = 0.0;
    long bestLag = 0;
    for (const auto& [value, k] : peaks) {
        const long centre = k * static_cast<long>(step);
        const long from = std::max(-reach, centre - static_cast<long>(step));
        const long to = std::min(reach, centre + static_cast<long>(step));
        for (long lag = from; lag <= to; ++lag) {
            const double fine = correlationAt(f, lag);
            if (!any || fine > best || (fine == best && std::abs(lag) < std::abs(bestLag))) {
                best = fine;
                bestLag = lag;
                any = true;
            }
        }
    }
    return any && best > 0.0 ? static_cast<double>(bestLag) : 0.0;
}

double profileMatch(const BeatProfile& earlier, const BeatProfile& later, double lag) {
    const Folded f = foldOnto(earlier, later);
    if (f.a.empty()) return 0.0;
    double aa = 0.0, bb = 0.0;
    for (size_t s = 0; s < f.a.size(); ++s) {
        aa += f.a[s] * f.a[s];
        bb += f.b[s] * f.b[s];
    }
    if (!(aa > 0.0) || !(bb > 0.0)) return 0.0;
    return correlationAt(f, std::lround(lag)) / std::sqrt(aa * bb);
}

double barContrast(const std::vector<float>& env, size_t first, size_t end, double barValues) {
    end = std::min(end, env.size());
    if (!(barValues >= 1.0) || first >= end) return 0.0;
    std::vector<double> profile;
    for (size_t s = 0; static_cast<double>(s) < barValues && first + s < end; ++s) {
        double sum = 0.0;
        size_t count = 0;
        for (size_t k = 0;; ++k) {
            const size_t pos = first + s + static_cast<size_t>(static_cast<double>(k) * barValues);
            if (pos >= end) break;
            sum += env[pos];
            ++count;
        }
        profile.push_back(sum / static_cast<double>(count));
    }
    double mean = 0.0;
    for (double v : profile) mean += v;
    mean /= static_cast<double>(profile.size());
    if (!(mean > 0.0)) return 0.0;
    double variance = 0.0;
    for (double v : profile) variance += (v - mean) * (v - mean);
    return std::sqrt(variance / static_cast<double>(profile.size())) / mean;
}

double trueReading(const std::vector<float>& env, size_t first, size_t end, double bpm, double u) {
    if (!(bpm > 0.0) || !(u > 0.0)) return bpm;
    const auto contrast = [&](double tempo) {
        return barContrast(env, first, end, kBarBeats * 60.0 / tempo / u);
    };
    double best = bpm;
    double bestContrast = contrast(bpm) * kReadingLead;
    for (const double ratio : kFasterReadings)
        if (const double c = contrast(bpm * ratio); c > bestContrast) {
            best = bpm * ratio;
            bestContrast = c;
        }
    return best;
}

std::vector<double> trueWindowTempos(const std::vector<double>& windowTempos,
                                     const std::function<double(size_t, double)>& readingOf) {
    std::vector<double> tempos = windowTempos;
    const size_t n = tempos.size();
    std::vector<bool> judged(n, false);
    const auto nearNeighbour = [&](size_t k) {
        for (const size_t j : {k - 1, k + 1}) {
            if (j >= n || !(tempos[j] > 0.0)) continue; // k − 1 wraps round for k = 0
            for (const double r : kFasterReadings)
                if (std::abs(tempos[k] * r / tempos[j] - 1.0) <= kNeighbourRatio) return true;
        }
        return false;
    };
    for (bool more = true; more;) {
        more = false;
        for (size_t k = 0; k < n; ++k) {
            if (judged[k] || !(tempos[k] > 0.0) || !nearNeighbour(k)) continue;
            judged[k] = true;
            const double reading = readingOf(k, tempos[k]);
            if (reading != tempos[k]) {
                tempos[k] = reading;
                more = true;
            }
        }
    }
    return tempos;
}

} // namespace quillbarrow::scan
