#include "repair/join_timing.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::repair {

namespace {

constexpr double kHalfWindowSeconds = 0.08;
constexpr double kSearchRadiusSeconds = 0.12;
// Every 16th sample of the window is compared, at every frame of the search radius. Where the
// music holds highs and noise the waveforms agree on one frame and hardly two or three frames
// off it, so a coarse search in steps of several frames can straddle the true place and refine
// a bass cycle away instead (ten milliseconds and more off); every frame of ±120 ms costs a few
// million products, nothing beside the search.
constexpr int64_t kSampleStride = 16;
constexpr double kSilentEnergy = 1e-10;
constexpr double kVerifiedSimilarity = 0.85;
constexpr double kSilentRms = 1e-9;
// Seconds are clamped here before becoming frames so absurd positions cannot overflow.
constexpr double kSecondsLimit = 1e7;

int64_t frameAt(double seconds, uint32_t rate) {
    return std::llround(std::clamp(seconds, -kSecondsLimit, kSecondsLimit) * rate);
}

double rms(const PlanarChannels& channels, int64_t from, int64_t to) {
    if (channels.empty() || to <= from) return 0.0;
    double sum = 0.0;
    for (const Channel& c : channels) {
        const int64_t end = std::min<int64_t>(to, static_cast<int64_t>(c.size()));
        for (int64_t i = from; i < end; ++i) sum += static_cast<double>(c[i]) * c[i];
    }
    return std::sqrt(sum / (static_cast<double>(to - from) * channels.size()));
}

} // namespace

bool verifyJoinTiming(MatchEnd& end, const PlanarChannels& mix, const PlanarChannels& recording,
                      uint32_t sampleRate) {
    if (mix.empty() || recording.empty()) return false;
    const Channel& m = mix.front();
    const Channel& r = recording.front();
    const int64_t half = static_cast<int64_t>(sampleRate * kHalfWindowSeconds);
    const int64_t c = frameAt(end.clipTime, sampleRate);
    const int64_t recLength = static_cast<int64_t>(r.size());
    const int64_t mixLength = static_cast<int64_t>(m.size());
    if (half <= 0 || c < half || c + half >= recLength) return false;
    const int64_t radius = static_cast<int64_t>(sampleRate * kSearchRadiusSeconds);
    const int64_t centre = frameAt(end.mixTime, sampleRate);

    auto similarity = [&](int64_t k) {
        if (k < half || k + half >= mixLength) return -1.0;
        double cross = 0.0, em = 0.0, er = 0.0;
        for (int64_t i = -half; i < half; i += kSampleStride) {
            const double a = m[k + i];
            const double b = r[c + i];
            cross += a * b;
            em += a * a;
            er += b * b;
        }
        if (em <= kSilentEnergy || er <= kSilentEnergy) return -1.0;
        return cross / std::sqrt(em * er);
    };

    int64_t best = centre - radius;
    double bestScore = -2.0;
    for (int64_t k = centre - radius; k <= centre + radius; ++k) {
        const double s = similarity(k);
        if (s > bestScore) {
            bestScore = s;
            best = k;
        }
    }
    if (bestScore < kVerifiedSimilarity) return false;
    const double moved = static_cast<double>(best) / sampleRate - end.mixTime;
    end.mixTime += moved;
    end.mixWindowStart += moved;
    end.mixWindowEnd += moved;
    return true;
}

double joinLevelDb(const MatchEnd& end, const PlanarChannels& mix, const PlanarChannels& recording,
                   uint32_t sampleRate) {
    if (mix.empty() || recording.empty()) return 0.0;
    const int64_t mixFrom = std::max<int64_t>(0, frameAt(end.mixWindowStart, sampleRate));
    const int64_t mixTo = std::min<int64_t>(frameAt(end.mixWindowEnd, sampleRate),
                                            static_cast<int64_t>(mix.front().size()));
    const int64_t recFrom = std::max<int64_t>(0, frameAt(end.clipWindowStart, sampleRate));
    const int64_t recTo = std::min<int64_t>(frameAt(end.clipWindowEnd, sampleRate),
                                            static_cast<int64_t>(recording.front().size()));
    const double mixRms = rms(mix, mixFrom, mixTo);
    const double recRms = rms(recording, recFrom, recTo);
    if (mixRms <= kSilentRms || recRms <= kSilentRms) return 0.0;
    return 20.0 * std::log10(recRms / mixRms);
}

} // namespace quillbarrow::repair
