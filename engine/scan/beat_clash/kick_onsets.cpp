#include "scan/beat_clash/kick_onsets.h"

#include "scan/beat_clash/beat_clash_rules.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillbarrow::scan {
namespace {

using namespace clashrules;

constexpr double kButterworthQ = 0.7071067811865476;
constexpr double kSilentEnergy = 1e-12; // floor of a hop's mean square before its log
constexpr uint32_t kBandRateHz = 2000;  // the band is filtered at the first rate above this

// A second-order section (RBJ cookbook), direct form I.
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    static Biquad make(double hz, double rate, bool highPass) {
        const double w = 2.0 * std::numbers::pi * hz / rate;
        const double alpha = std::sin(w) / (2.0 * kButterworthQ);
        const double c = std::cos(w);
        const double a0 = 1.0 + alpha;
        Biquad q;
        const double edge = highPass ? (1.0 + c) / 2.0 : (1.0 - c) / 2.0;
        q.b0 = edge / a0;
        q.b1 = (highPass ? -2.0 * edge : 2.0 * edge) / a0;
        q.b2 = edge / a0;
        q.a1 = -2.0 * c / a0;
        q.a2 = (1.0 - alpha) / a0;
        return q;
    }
    double run(double x) {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1, x1 = x, y2 = y1, y1 = y;
        return y;
    }
};

} // namespace

std::vector<KickOnset> kickOnsets(std::span<const float> mono, uint32_t rate, double minAttackDb) {
    if (mono.empty() || rate == 0) return {};
    // The band lies far below the analysis rate: one low-pass section at the full rate, then
    // every step-th sample (what folds back lies 35 dB down) through the other three.
    const auto step = std::max<uint32_t>(1, rate / kBandRateHz);
    const double bandRate = static_cast<double>(rate) / step;
    const auto hop = std::max<size_t>(1, static_cast<size_t>(std::lround(kHopSeconds * bandRate)));
    const double hopSeconds = static_cast<double>(hop) / bandRate;
    Biquad antiAlias = Biquad::make(kKickHighHz, rate, false);
    Biquad sections[3] = {Biquad::make(kKickLowHz, bandRate, true),
                          Biquad::make(kKickLowHz, bandRate, true),
                          Biquad::make(kKickHighHz, bandRate, false)};
    std::vector<double> energy(mono.size() / step / hop);
    for (size_t h = 0, k = 0; h < energy.size(); ++h)
        for (size_t n = 0; n < hop; ++n) {
            double x = 0.0;
            for (uint32_t s = 0; s < step; ++s, ++k) {
                const double sample = antiAlias.run(std::isfinite(mono[k]) ? mono[k] : 0.0);
                if (s == 0) x = sample;
            }
            for (Biquad& q : sections) x = q.run(x);
            energy[h] += x * x / static_cast<double>(hop * kLevelHops);
        }
    std::vector<float> levelDb(energy.size());
    double sum = 0.0;
    for (size_t h = 0; h < energy.size(); ++h) {
        sum += energy[h] - (h >= kLevelHops ? energy[h - kLevelHops] : 0.0);
        levelDb[h] = static_cast<float>(10.0 * std::log10(std::max(0.0, sum) + kSilentEnergy));
    }
    std::vector<float> rise(levelDb.size(), 0.0f);
    for (size_t h = kAttackHops; h < levelDb.size(); ++h)
        rise[h] = std::max(0.0f, levelDb[h] - levelDb[h - kAttackHops]);
    const auto reach = static_cast<size_t>(std::ceil(kKickSpacingSeconds / hopSeconds));
    const auto swell = static_cast<size_t>(std::ceil(kSwellSeconds / hopSeconds));
    std::vector<KickOnset> kicks;
    for (size_t h = kAttackHops; h < rise.size(); ++h) {
        if (rise[h] < minAttackDb) continue;
        // The strongest attack within the spacing either way (the first on ties) is the kick.
        const size_t from = h >= reach ? h - reach : 0, to = std::min(rise.size(), h + reach + 1);
        bool strongest = true;
        for (size_t k = from; k < to && strongest; ++k)
            strongest = rise[k] < rise[h] || (rise[k] == rise[h] && k >= h);
        if (!strongest) continue;
        // The level reached just after the attack (the band's filters lag a few ms), and the
        // highest the sound goes on to reach.
        float peak = levelDb[h], highest = levelDb[h];
        for (size_t k = h; k < std::min(levelDb.size(), h + swell + 1); ++k) {
            if (k <= h + kAttackHops) peak = std::max(peak, levelDb[k]);
            highest = std::max(highest, levelDb[k]);
        }
        if (highest - peak > kMaxSwellDb) continue;
        kicks.push_back({static_cast<double>(h - kAttackHops / 2) * hopSeconds,
                         static_cast<float>(std::min<double>(rise[h], kMaxAttackDb)), peak});
    }
    return kicks;
}

std::vector<KickOnset> kicksWithin(const std::vector<KickOnset>& kicks, double from, double to,
                                   double floorDb, double minAttackDb) {
    const auto first = std::lower_bound(kicks.begin(), kicks.end(), from,
                                        [](const KickOnset& k, double t) { return k.seconds < t; });
    const auto last = std::lower_bound(first, kicks.end(), to,
                                       [](const KickOnset& k, double t) { return k.seconds < t; });
    float loudest = -1e9f;
    for (auto k = first; k != last; ++k) loudest = std::max(loudest, k->levelDb);
    std::vector<KickOnset> within;
    for (auto k = first; k != last; ++k)
        if (k->levelDb >= loudest - floorDb && k->weight >= minAttackDb) within.push_back(*k);
    return within;
}

} // namespace quillbarrow::scan
