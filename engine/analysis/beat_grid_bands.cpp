#include "analysis/beat_grid_steps.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace quillbarrow::beat_grid {

namespace {

// The snare band is the first difference of the samples low-passed at kSnareBandHz: it grows
// with frequency up to there and stays level above, so kicks and bass hardly sound in it.
constexpr double kSnareBandHz = 2500.0;
// The body band: claps and the noise of snares, with hats above and kick bodies below.
constexpr double kBodyBandLowHz = 700.0;
constexpr double kBodyBandHighHz = 3000.0;

// The energy of one band of a stretch in each hop of the full-band envelope, summed over the
// channels: `makeBand()` gives each channel a fresh filter, called on every sample in turn.
template <typename MakeBand>
std::vector<double> hopBandEnergy(const PlanarChannels& channels, int64_t firstFrame, int64_t hops,
                                  int32_t hop, MakeBand makeBand) {
    std::vector<double> energy(static_cast<size_t>(hops), 0.0);
    for (const Channel& c : channels) {
        const auto size = static_cast<int64_t>(c.size());
        auto band = makeBand();
        for (int64_t k = 0; k < hops; ++k) {
            double sum = 0.0;
            const int64_t from = firstFrame + k * hop;
            for (int64_t i = from; i < std::min(from + hop, size); ++i) {
                const double b = band(std::isfinite(c[i]) ? static_cast<double>(c[i]) : 0.0);
                sum += b * b;
            }
            energy[static_cast<size_t>(k)] += sum;
        }
    }
    return energy;
}

// The energy of the snare band of a stretch (see kSnareBandHz) around each hop of the full-band
// envelope. Energy, not its rise: a kick rises from silence in every band, but only a snare or a
// clap is loud there.
std::vector<float> snareBandEnergy(const PlanarChannels& channels, double rate, int64_t firstFrame,
                                   int64_t hops, int32_t hop) {
    const double a = 1.0 - std::exp(-2.0 * std::numbers::pi * kSnareBandHz / rate);
    const std::vector<double> energy = hopBandEnergy(channels, firstFrame, hops, hop, [a] {
        return [a, y = 0.0, last = 0.0](double x) mutable {
            y += a * (x - y);
            const double d = y - last;
            last = y;
            return d;
        };
    });
    // The energy around each hop, from kSnareWindowHops before it to three times as many after:
    // the comb's phases sit where the full-band rise peaks, a little after the hit.
    std::vector<double> prefix(energy.size() + 1, 0.0);
    for (size_t k = 0; k < energy.size(); ++k) prefix[k + 1] = prefix[k] + energy[k];
    std::vector<float> around(energy.size());
    const auto n = static_cast<int64_t>(energy.size());
    for (int64_t k = 0; k < n; ++k) {
        const int64_t from = std::max<int64_t>(k - kSnareWindowHops, 0);
        const int64_t to = std::min<int64_t>(k + 3 * kSnareWindowHops, n);
        around[static_cast<size_t>(k)] = static_cast<float>(prefix[to] - prefix[from]);
    }
    return around;
}

} // namespace

std::array<double, 8> barEighths(const std::vector<float>& band, const CombBest& best,
                                 std::vector<double>& scratch) {
    const double p = best.period;
    std::array<double, 8> eighths{};
    for (int k = 0; k < 8; ++k) {
        combMeans(band, 4.0 * p, {std::fmod(best.phase + k * p / 2.0, 4.0 * p)}, false, scratch);
        eighths[k] = scratch.front();
    }
    return eighths;
}

std::array<double, 8> snareBandEighths(const std::vector<float>& e, const PlanarChannels& channels,
                                       double rate, int64_t firstFrame, int32_t hop,
                                       const CombBest& best, std::vector<float>& snare,
                                       std::vector<double>& scratch) {
    if (snare.empty())
        snare = snareBandEnergy(channels, rate, firstFrame, static_cast<int64_t>(e.size()), hop);
    return barEighths(snare, best, scratch);
}

std::vector<float> bodyBandTail(const PlanarChannels& channels, double rate, int64_t firstFrame,
                                int64_t hops, int32_t hop, int64_t toHops) {
    const double high = 1.0 - std::exp(-2.0 * std::numbers::pi * kBodyBandHighHz / rate);
    const double low = 1.0 - std::exp(-2.0 * std::numbers::pi * kBodyBandLowHz / rate);
    const std::vector<double> energy = hopBandEnergy(channels, firstFrame, hops, hop, [high, low] {
        return [high, low, below = 0.0, floor = 0.0](double x) mutable {
            below += high * (x - below);
            floor += low * (below - floor);
            return below - floor;
        };
    });
    std::vector<double> prefix(energy.size() + 1, 0.0);
    for (size_t k = 0; k < energy.size(); ++k) prefix[k + 1] = prefix[k] + energy[k];
    const auto n = static_cast<int64_t>(energy.size());
    std::vector<float> tail(energy.size());
    for (int64_t k = 0; k < n; ++k)
        tail[static_cast<size_t>(k)] = static_cast<float>(
            prefix[std::min(k + toHops, n)] - prefix[std::min(k + kBodyTailFromHops, n)]);
    return tail;
}

} // namespace quillbarrow::beat_grid
