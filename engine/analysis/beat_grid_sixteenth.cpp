#include "analysis/band_energy_pass.h"
#include "analysis/beat_grid_steps.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quillbarrow::beat_grid {

namespace {

// A comb a sixteenth off is a rival when its mean reaches this share of the best comb's; the
// rival wins when its high-band eighth-note comb holds this many times the best comb's own.
constexpr double kSixteenthRivalShare = 0.6;
constexpr double kSixteenthEighthFactor = 2.0;

// The onset envelope of the highest frequencies of a stretch, hop for hop like the full-band
// one: the energy of the first difference of the samples (summed over the channels) through the
// same smoothing and rise. Hats and the noise of snares rise here; kicks and bass hardly do.
std::vector<float> highBandEnvelope(const PlanarChannels& channels, int64_t firstFrame,
                                    int64_t hops, int32_t hop) {
    std::vector<double> energy(static_cast<size_t>(hops), 0.0);
    for (const Channel& c : channels) {
        const auto size = static_cast<int64_t>(c.size());
        for (int64_t k = 0; k < hops; ++k) {
            double sum = 0.0;
            const int64_t from = firstFrame + k * hop;
            for (int64_t i = std::max<int64_t>(from, 1); i < std::min(from + hop, size); ++i) {
                const double d = static_cast<double>(c[i]) - c[i - 1];
                sum += d * d;
            }
            energy[static_cast<size_t>(k)] += sum;
        }
    }
    EnvelopeBuilder builder(hops, kEnvelopeWindowHops, false, true);
    builder.add(energy.data(), energy.data(), energy.size());
    return builder.take().full;
}

} // namespace

void correctSixteenthPull(const std::vector<float>& e, const PlanarChannels& channels,
                          int64_t firstFrame, int32_t hop, CombBest& best,
                          std::vector<double>& phases, std::vector<double>& scratch) {
    const double p = best.period;
    auto comb = [&](const std::vector<float>& env, double period, double phase) {
        combMeans(env, period, {std::fmod(phase, period)}, false, scratch);
        return scratch.front();
    };
    std::vector<double> rivals;
    for (const double shift : {p / 4.0, -p / 4.0}) {
        const double phase = std::fmod(best.phase + shift + p, p);
        if (comb(e, p, phase) >= kSixteenthRivalShare * best.value) rivals.push_back(phase);
    }
    if (rivals.empty()) return;
    const std::vector<float> high =
        highBandEnvelope(channels, firstFrame, static_cast<int64_t>(e.size()), hop);
    const double own = comb(high, p / 2.0, best.phase);
    double target = -1.0, targetEighths = kSixteenthEighthFactor * own;
    for (const double phase : rivals) {
        const double eighths = comb(high, p / 2.0, phase);
        if (eighths > targetEighths) {
            targetEighths = eighths;
            target = phase;
        }
    }
    if (target < 0.0) return;
    searchPhaseAround(e, p, target, best, phases, scratch);
}

} // namespace quillbarrow::beat_grid
