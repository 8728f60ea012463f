#include "scan/clash/clash_hits.h"

#include "scan/clash/clash_grid.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

namespace quillbarrow::scan {
namespace {

constexpr double kLowHz = 180.0;
constexpr double kHighHz = 2200.0;
constexpr double kEnergyFloor = 1e-9;
constexpr size_t kSettleHops = 10; // the filters settle within a few milliseconds
constexpr double kHitShare = 0.5;  // a beat's hit counts when it reaches half the typical
// Measured over every window of generated club mixes whose peaks fall in two recurring phases:
// at half the main phase's rise, every clash two decks made was still found while most windows
// where a track's own off-beat hats or bass notes passed were not; at 0.6 a clash of drums laid
// over a house track was lost.
constexpr double kMidShare = 0.5;
// Loud open hats over quiet pads rise in the middle band too, but add next to nothing below
// 180 Hz, where a kick or a snare's body rises by about as much as the main phase's hits.
// Between 0 and half of the main phase's rise this cost no clash of the generated mixes.
constexpr double kLowShare = 0.3;
constexpr double kMinMidRise = 0.05; // a main phase rising less has no middle band to compare
// A hit is a hat when its rise above 2200 Hz exceeds its body's (the rises below 2200 Hz, each
// clamped at 0, summed) by more than 1 (natural log, e times), and a phase is a track's hats when
// at least 40 % of its hits are. Measured over every two-phase window of generated club mixes:
// where the fullest phase held a dubstep track's hats through a bass swap or a filter sweep, 46 %
// to 65 % of its hits were hats; where two decks clashed, at most 36 % of the fullest phase's.
constexpr double kHatRise = 1.0;
constexpr double kHatShare = 0.4;
constexpr double kBodyPeakFactor = 3.0; // peaks of the body rises, as of the onset envelope

// The rises below 2200 Hz (each clamped at 0) as an onset envelope of their own: the kicks and
// snares of the stretch without its hats.
bool bodyInTwoPhases(const BandRises& rises, double first, double end, double beat, int bins,
                     int minBinDistance, int spanBeats) {
    const size_t n = rises.size();
    if (n < 3) return false;
    std::vector<double> body(n);
    double mean = 0.0;
    for (size_t k = 0; k < n; ++k) {
        const BandRise r = rises.at(static_cast<double>(rises.first() + k));
        body[k] = std::max(r.low, 0.0) + std::max(r.mid, 0.0);
        mean += body[k];
    }
    mean /= static_cast<double>(n);
    std::vector<OnsetPeak> peaks;
    std::vector<double> weight(static_cast<size_t>(bins), 0.0);
    for (size_t k = 1; k + 1 < n; ++k)
        if (body[k] > kBodyPeakFactor * mean && body[k] >= body[k - 1] && body[k] > body[k + 1]) {
            const double position = static_cast<double>(rises.first() + k);
            peaks.push_back({position, body[k]});
            weight[static_cast<size_t>(binOf(position, beat, bins))] += body[k];
        }
    if (peaks.empty()) return false;
    const auto main =
        static_cast<int>(std::max_element(weight.begin(), weight.end()) - weight.begin());
    return twoRecurringPhases(peaks, first, end, beat, bins, main, minBinDistance, spanBeats);
}

} // namespace

BandRises::BandRises(std::span<const float> mono, uint32_t rate, int32_t hop, int32_t riseHops,
                     size_t first, size_t end)
    : first_(first) {
    if (rate == 0 || hop < 1 || riseHops < 1) return;
    const auto h = static_cast<size_t>(hop);
    const auto w = static_cast<size_t>(riseHops);
    end = std::min(end, mono.size() / h);
    if (end <= first) return;
    // Log means are needed from two rise windows before the first value on; the filters run a
    // little longer before that.
    const size_t lead = std::min(first, 2 * w + kSettleHops);
    const size_t from = first - lead;
    const size_t hops = end - from;
    const double cLow = 1.0 - std::exp(-2.0 * std::numbers::pi * kLowHz / rate);
    const double cHigh = 1.0 - std::exp(-2.0 * std::numbers::pi * kHighHz / rate);
    std::vector<double> sums[3];
    for (auto& s : sums) s.assign(hops, 0.0);
    double y1 = 0.0, y2 = 0.0;
    for (size_t k = 0; k < hops; ++k) {
        const size_t base = (from + k) * h;
        for (size_t i = 0; i < h; ++i) {
            const double x = std::isfinite(mono[base + i]) ? mono[base + i] : 0.0;
            y1 += cLow * (x - y1);
            y2 += cHigh * (x - y2);
            const double mid = y2 - y1, high = x - y2;
            sums[0][k] += y1 * y1;
            sums[1][k] += mid * mid;
            sums[2][k] += high * high;
        }
    }
    std::vector<float>* outs[3] = {&low_, &mid_, &high_};
    for (int b = 0; b < 3; ++b) {
        const auto rises = logEnergyRises(sums[b], w, h);
        outs[b]->assign(rises.begin() + static_cast<std::ptrdiff_t>(lead), rises.end());
    }
}

LogEnergyRiser::LogEnergyRiser(size_t riseHops, size_t hopSamples)
    : w_(std::max<size_t>(riseHops, 1)), hopSamples_(hopSamples), sums_(w_, 0.0), logs_(w_, 0.0) {}

float LogEnergyRiser::next(double sum) {
    const size_t k = k_++;
    double& old = sums_[k % w_];
    running_ += sum;
    if (k >= w_) running_ -= old;
    old = sum;
    const double count = static_cast<double>(std::min(k + 1, w_) * hopSamples_);
    const double now = std::log(std::max(running_, 0.0) / count + kEnergyFloor);
    double& then = logs_[k % w_];
    const float rise = k >= w_ ? static_cast<float>(now - then) : 0.0f;
    then = now;
    return rise;
}

std::vector<float> logEnergyRises(const std::vector<double>& sums, size_t riseHops,
                                  size_t hopSamples) {
    std::vector<float> rises(sums.size());
    LogEnergyRiser riser(riseHops, hopSamples);
    for (size_t k = 0; k < sums.size(); ++k) rises[k] = riser.next(sums[k]);
    return rises;
}

std::vector<float> BandRises::onsets(Band band) const {
    const std::vector<float>& rises = band == Band::Low ? low_ : band == Band::Mid ? mid_ : high_;
    std::vector<float> onsets(rises.size());
    std::transform(rises.begin(), rises.end(), onsets.begin(),
                   [](float rise) { return std::max(0.0f, rise); });
    return onsets;
}

std::optional<BandRises> bandRisesAcross(std::span<const float> mono, uint32_t rate, int32_t hop,
                                         int32_t riseHops, double u, double start, double end) {
    if (rate == 0 || hop < 1 || riseHops < 1 || !(u > 0.0) || !(end > start) ||
        start < kGridSidesReach)
        return std::nullopt;
    const auto first = static_cast<size_t>(std::floor((start - kGridSidesReach) / u));
    const auto last = static_cast<size_t>(std::ceil((end + kGridSidesReach) / u)) + 1;
    BandRises rises(mono, rate, hop, riseHops, first, last);
    if (rises.size() == 0) return std::nullopt;
    return rises;
}

BandRise BandRises::at(double position) const {
    if (low_.empty()) return {};
    const double p = std::clamp(std::round(position) - static_cast<double>(first_), 0.0,
                                static_cast<double>(low_.size() - 1));
    const auto k = static_cast<size_t>(p);
    return {low_[k], mid_[k], high_[k]};
}

namespace {

// The rises at the hits phaseHit reads: on each beat the highest peak of the phase, when it
// reaches half the phase's median per-beat peak.
std::vector<BandRise> phaseHits(const BandRises& rises, const std::vector<OnsetPeak>& peaks,
                                double first, double end, double beat, int bins, int centre) {
    if (!(beat > 0.0) || bins < 1) return {};
    const double phase = (centre + 0.5) * beat / bins;
    std::map<int64_t, const OnsetPeak*> best; // the highest peak of the phase on each beat
    for (const OnsetPeak& p : peaks) {
        if (p.position < first || p.position >= end) continue;
        if (circularDistance(binOf(p.position, beat, bins), centre, bins) > 1) continue;
        const auto n = static_cast<int64_t>(std::floor((p.position - phase) / beat + 0.5));
        const OnsetPeak*& slot = best[n];
        if (!slot || p.value > slot->value) slot = &p;
    }
    std::vector<double> values;
    for (const auto& [n, p] : best) values.push_back(p->value);
    const double typical = median(values);
    std::vector<BandRise> hits;
    for (const auto& [n, p] : best)
        if (p->value >= kHitShare * typical) hits.push_back(rises.at(p->position));
    return hits;
}

// Each band's median rise over `hits`.
BandRise typicalOf(const std::vector<BandRise>& hits) {
    std::vector<double> low, mid, high;
    for (const BandRise& r : hits) {
        low.push_back(r.low);
        mid.push_back(r.mid);
        high.push_back(r.high);
    }
    return {median(low), median(mid), median(high)};
}

// The share of `hits` that are hats; 0 for none.
double hatShareOf(const std::vector<BandRise>& hits) {
    if (hits.empty()) return 0.0;
    const auto hats = std::count_if(hits.begin(), hits.end(), [](const BandRise& r) {
        return r.high - std::max(r.low, 0.0) - std::max(r.mid, 0.0) > kHatRise;
    });
    return static_cast<double>(hats) / static_cast<double>(hits.size());
}

} // namespace

BandRise phaseHit(const BandRises& rises, const std::vector<OnsetPeak>& peaks, double first,
                  double end, double beat, int bins, int centre) {
    return typicalOf(phaseHits(rises, peaks, first, end, beat, bins, centre));
}

double hatShare(const BandRises& rises, const std::vector<OnsetPeak>& peaks, double first,
                double end, double beat, int bins, int centre) {
    return hatShareOf(phaseHits(rises, peaks, first, end, beat, bins, centre));
}

bool hitsOfTwoDecks(std::span<const float> mono, uint32_t rate, int32_t hop,
                    const std::vector<OnsetPeak>& peaks, size_t first, size_t end, double beat,
                    int bins, int mainBin, const std::vector<int>& secondBins, int minBinDistance,
                    int spanBeats) {
    if (secondBins.empty() || !(beat > 0.0) || bins < 1) return false;
    const BandRises rises(mono, rate, hop, clashRiseHops(rate, hop), first, end);
    if (rises.size() == 0) return false;
    const auto from = static_cast<double>(first), to = static_cast<double>(end);
    // Where the fullest phase is a track's hats, the window's weight sits off its kicks, and
    // whatever else recurs (its own kicks, snares or bass notes, or the other track's of a bass
    // swap played in phase) is measured against hats: no two decks.
    const std::vector<BandRise> mainHits = phaseHits(rises, peaks, from, to, beat, bins, mainBin);
    if (hatShareOf(mainHits) >= kHatShare) return false;
    const BandRise main = typicalOf(mainHits);
    if (main.mid > kMinMidRise)
        for (int b : secondBins) {
            const BandRise second = phaseHit(rises, peaks, from, to, beat, bins, b);
            if (second.mid >= kMidShare * main.mid && second.low >= kLowShare * main.low)
                return true;
        }
    return bodyInTwoPhases(rises, from, to, beat, bins, minBinDistance, spanBeats);
}

} // namespace quillbarrow::scan
