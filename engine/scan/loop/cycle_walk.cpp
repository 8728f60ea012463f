#include "scan/loop/loop_detector.h"

#include "analysis/join_measures.h"
#include "scan/loop/loop_rules.h"
#include "scan/loop/strided_correlation.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

// Whether a stretch repeats as a loop: its cycles compared one after another on the waveform,
// the mid band and, where a change is allowed, the bass.
namespace quillbarrow::scan {
namespace {

using namespace loops;

double energy(const std::vector<float>& x) {
    double sum = 0.0;
    for (float v : x) sum += static_cast<double>(v) * v;
    return sum + kEnergyFloor;
}

// A loop left running repeats the whole mix: its cycles differ by no more than the recording
// chain adds (lossy coding keeps the waveform within about −20 dB). A track's own repetition does
// not: a drum loop copied under music that goes on, or a pattern replayed with its effects
// running on, leaves the parts around it changing from cycle to cycle.
bool frozen(const CycleMeasures& m) {
    return m.wave >= kFrozenWave && m.mids >= kFrozenMids;
}

bool alike(const CycleMeasures& m, const Options& o) {
    return m.wave >= o.loopWaveMatch && m.mids >= o.loopMidsMatch;
}

// The cycles of one loop under test: start S and length P in samples, and the mid-band energy
// of its first cycle, measured on first need.
class CycleComparer {
  public:
    CycleComparer(const LoopContext& context, size_t start, size_t period)
        : c_(context), o_(*context.options), start_(start), period_(period) {
        kept_.reserve(kKeptBands);
    }

    CycleMeasures compare(size_t a, size_t b, bool changeAllowed) {
        const auto& x = c_.samples;
        const size_t P = period_;
        const size_t A = start_ + a * P;
        const size_t B = start_ + b * P;
        CycleMeasures m;
        if (B + P + kMaxLag > x.size() || B < static_cast<size_t>(kMaxLag)) return m;

        // Coarse: every fourth sample of about the first quarter, three offsets.
        const size_t quarter = std::max<size_t>(P / 4, 4);
        m.wave = 0.0;
        if (P >= kMinCoarseSamples) {
            const float* at[] = {x.data() + B - kCoarseOffset, x.data() + B,
                                 x.data() + B + kCoarseOffset};
            m.wave = bestCorrelationNear(x.data() + A, at, std::size(at), quarter, kCoarseStride,
                                         kCoarseMatch);
        }
        if (!changeAllowed && m.wave < kCoarseMatch) return m;

        if (m.wave >= kCoarseMatch) {
            const auto [lag, best] =
                bestLagReaching(x.data() + A, x.data() + B, P, o_.loopWaveMatch - kAlignSlack);
            if (best >= o_.loopWaveMatch - kAlignSlack) {
                m.wave = correlation(x.data() + A, x.data() + B + lag, P, 1);
                if (m.wave >= o_.loopWaveMatch) {
                    const auto [midsA, midsB] = filtered(Band{A, P, kBassHz, kMidsHighHz},
                                                         {B + lag, P, kBassHz, kMidsHighHz});
                    m.mids = correlation(midsA->data(), midsB->data(), P, 1);
                }
            } else {
                m.wave = best;
            }
        }

        if (changeAllowed && !alike(m, o_)) {
            const auto [bassA, bassB] =
                filtered(Band{A, P, 0.0, kBassHz}, {B - kMaxLag, P + 2 * kMaxLag, 0.0, kBassHz});
            const auto [lag, best] = bestLag(bassA->data(), bassB->data() + kMaxLag, P);
            (void)best;
            m.bass = correlation(bassA->data(), bassB->data() + kMaxLag + lag, P, 1);
            if (m.bass >= o_.loopBassMatch) {
                const Band later{B + lag, P, kBassHz, kMidsHighHz};
                double laterEnergy = 0.0;
                if (!firstMidsEnergy_) {
                    const auto [first, after] =
                        filtered(Band{start_, P, kBassHz, kMidsHighHz}, later);
                    firstMidsEnergy_ = energy(*first);
                    laterEnergy = energy(*after);
                } else {
                    laterEnergy = energy(*filtered(later, later).first);
                }
                m.midsChangeDb = 10.0 * std::log10(laterEnergy / *firstMidsEnergy_);
            }
        }
        return m;
    }

  private:
    // The lag −22 … 22 (step 2, then the odd lags near the best) at which every third sample of
    // a best matches b; b must allow reading 22 samples either side.
    std::pair<ptrdiff_t, double> bestLag(const float* a, const float* b, size_t count) const {
        // The sums of a are the same at every lag.
        const SideSums as = sideSums(a, count, kAlignStride);
        constexpr size_t kLags = kMaxLag / kLagStep * 2 + 1;
        double r[kLags];
        correlationsAtLags(as, a, b, count, kAlignStride, -kMaxLag, kLagStep, kLags, r);
        return evenThenOddLag([&](ptrdiff_t lag) {
            return lag % kLagStep == 0 ? r[static_cast<size_t>((lag + kMaxLag) / kLagStep)]
                                       : correlationWith(as, a, b + lag, count, kAlignStride);
        });
    }

    // As bestLag where only a lag whose correlation reaches `least` matters: the odd lags are
    // summed with the even ones, so that a pair of cycles that differs is given up on part of its
    // points. The lag and correlation are bestLag's when it reaches `least`, else below it.
    std::pair<ptrdiff_t, double> bestLagReaching(const float* a, const float* b, size_t count,
                                                 double least) const {
        constexpr size_t kAllLags = 2 * kMaxLag + 1;
        double r[kAllLags];
        if (!correlationsAtLagsReaching(a, b, count, kAlignStride, -kMaxLag, 1, kAllLags, least, r))
            return {0, -1.0};
        return evenThenOddLag([&](ptrdiff_t lag) { return r[static_cast<size_t>(lag + kMaxLag)]; });
    }

    // The best of the even lags −22 … 22 by `at` (the correlation at a lag), then of the odd lags
    // within 3 samples of it. A loop repeated sample for sample may drift by an odd number of
    // samples per cycle. One sample off, cymbals and hats already decorrelate, and the fine
    // structure of their correlation can put the best even lag up to three samples from the true
    // one: the odd lags around it settle it.
    template <class At> static std::pair<ptrdiff_t, double> evenThenOddLag(const At& at) {
        ptrdiff_t bestLag = 0;
        double best = -2.0;
        for (ptrdiff_t lag = -kMaxLag; lag <= kMaxLag; lag += kLagStep)
            if (const double r = at(lag); r > best) best = r, bestLag = lag;
        const ptrdiff_t coarse = bestLag;
        for (ptrdiff_t lag = coarse - kOddReach; lag <= coarse + kOddReach; lag += kLagStep) {
            if (lag < -kMaxLag || lag > kMaxLag) continue;
            if (const double r = at(lag); r > best) best = r, bestLag = lag;
        }
        return {bestLag, best};
    }

    // `count` samples from `from`, in a band.
    struct Band {
        size_t from, count;
        double highPass, lowPass;
        bool operator==(const Band&) const = default;
    };

    // Two segments of the audio, filtered side by side where neither was kept and both are of
    // one band. A segment is often asked for again by the next comparison of the loop (a cycle
    // that matched becomes the reference, the first cycle's mids are its energy's), so the last
    // few are kept.
    std::pair<const std::vector<float>*, const std::vector<float>*> filtered(const Band& a,
                                                                             const Band& b) {
        Kept* ka = find(a);
        Kept* kb = a == b ? ka : find(b);
        const bool oneBand = a.highPass == b.highPass && a.lowPass == b.lowPass;
        if (!ka && !kb && !(a == b) && oneBand) {
            auto both = bandFilterSegments(c_.samples, {a.from, b.from}, {a.count, b.count},
                                           c_.rate, a.highPass, a.lowPass);
            ka = keep(a, std::move(both[0]), nullptr);
            kb = keep(b, std::move(both[1]), ka);
        }
        if (!ka) ka = keep(a, filterOne(a), kb);
        if (a == b) kb = ka;
        if (!kb) kb = keep(b, filterOne(b), ka);
        return {&ka->samples, &kb->samples};
    }

    std::vector<float> filterOne(const Band& band) const {
        return bandFilterSegment(c_.samples, band.from, band.count, c_.rate, band.highPass,
                                 band.lowPass);
    }

    struct Kept {
        Band band;
        std::vector<float> samples;
        size_t used = 0; // when last asked for
    };
    static constexpr size_t kKeptBands = 6;

    Kept* find(const Band& band) {
        for (Kept& k : kept_)
            if (k.band == band) {
                k.used = ++uses_;
                return &k;
            }
        return nullptr;
    }

    // Keeps a filtered band in place of the one least recently asked for (never `spare`).
    Kept* keep(const Band& band, std::vector<float> samples, const Kept* spare) {
        Kept* slot = nullptr;
        if (kept_.size() < kKeptBands) {
            slot = &kept_.emplace_back();
        } else {
            for (Kept& k : kept_)
                if (&k != spare && (!slot || k.used < slot->used)) slot = &k;
        }
        slot->band = band;
        slot->samples = std::move(samples);
        slot->used = ++uses_;
        return slot;
    }

    const LoopContext& c_;
    const Options& o_;
    size_t start_;
    size_t period_;
    std::optional<double> firstMidsEnergy_;
    std::vector<Kept> kept_; // reserved: a pointer to an entry stays valid
    size_t uses_ = 0;
};

} // namespace

double featureRunCorrelation(std::span<const BandTriple> rows, size_t a, size_t b, size_t count) {
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (size_t i = 0; i < count; ++i)
        for (size_t band = 0; band < 3; ++band) {
            const double x = rows[a + i][band], y = rows[b + i][band];
            sx += x;
            sy += y;
            sxx += x * x;
            syy += y * y;
            sxy += x * y;
        }
    const double n = 3.0 * static_cast<double>(count);
    if (n < 2) return 0.0;
    const double vx = sxx - sx * sx / n;
    const double vy = syy - sy * sy / n;
    if (vx <= kFlat || vy <= kFlat) return 0.0;
    return (sxy - sx * sy / n) / std::sqrt(vx * vy);
}

LoopMatch testLoop(const LoopContext& context, size_t f, double t, double beatSeconds,
                   int32_t beats) {
    const Options& o = *context.options;
    LoopMatch out;
    out.beats = beats;
    const double cycleSeconds = beatSeconds * beats;
    const double c = std::round(cycleSeconds * kRowsPerSecond);
    if (!(c >= kMinCycleRows)) return out;
    const size_t cycleRows = static_cast<size_t>(c);
    if (f + 2 * cycleRows >= context.rows.size()) return out;
    if (featureRunCorrelation(context.rows, f, f + cycleRows, cycleRows) < o.loopFeatureMatch)
        return out;

    const size_t n = context.samples.size();
    const size_t start = static_cast<size_t>(std::floor(t * context.rate));
    const size_t period = static_cast<size_t>(std::round(cycleSeconds * context.rate));
    out.cycles = 1;
    if (period == 0 || start + 2 * period > n) return out;

    CycleComparer comparer(context, start, period);
    size_t reference = 0;
    size_t loose = 0; // the later cycle of the alike comparison that was not frozen, 0 when none
    int32_t alikeCount = 0, frozenCount = 0, changed = 0;
    double waveSum = 0.0, midsSum = 0.0;
    for (size_t k = 0;; ++k) {
        const size_t o2 = k + 1;
        const bool changeAllowed = alikeCount + 1 >= o.loopMinRepeats && changed < alikeCount;
        CycleMeasures r = comparer.compare(reference, o2, changeAllowed);
        if (k != reference && !alike(r, o)) {
            const CycleMeasures r2 = comparer.compare(k, o2, changeAllowed);
            if (alike(r2, o) || r2.bass > r.bass) r = r2;
        }
        if (alike(r, o)) {
            waveSum += r.wave;
            midsSum += r.mids;
            ++alikeCount;
            if (frozen(r))
                ++frozenCount;
            else
                loose = o2;
            reference = o2;
        } else if (changeAllowed && r.bass >= o.loopBassMatch &&
                   std::abs(r.midsChangeDb) >= o.loopMidsChangeDb) {
            ++changed;
        } else {
            out.cycles = static_cast<int32_t>(k + 1);
            break;
        }
        // The next cycle is compared at lags up to kMaxLag past its end.
        if (start + period * (k + 3) + kMaxLag > n) {
            out.cycles = static_cast<int32_t>(k + 2);
            out.runsOut = true;
            break;
        }
    }
    out.changedCycles = changed;
    // The cycle merely alike: the first when its comparison with the second was not frozen, else
    // the later one of that comparison.
    out.looseCycle = loose == 0 ? -1 : loose == 1 ? 0 : static_cast<int32_t>(loose);
    // Every cycle of a loop left running is the same audio, but for one at an end that is the
    // track's own beat, merely alike. Cycles merely alike between exact ones are the music
    // moving on under a repeated part (a chord changing under a drum loop).
    const bool looseAtAnEnd = loose == 0 || loose == 1 || loose == reference;
    out.valid = alikeCount + 1 >= o.loopMinRepeats && frozenCount + 1 >= o.loopMinRepeats &&
                frozenCount + kLooseCycles >= alikeCount && alikeCount > 0 && looseAtAnEnd;
    if (out.valid) {
        out.bass = waveSum / alikeCount;
        out.mids = midsSum / alikeCount;
    }
    return out;
}

} // namespace quillbarrow::scan
