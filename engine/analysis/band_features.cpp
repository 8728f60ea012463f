#include "analysis/band_features.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow {

namespace {

// One-pole low-passes splitting the bands: 2π × 180 Hz and 2π × 2200 Hz, in radians per second.
constexpr double kLowMidOmega = 1130.9733552923256;
constexpr double kMidHighOmega = 13823.00767579509;
// Energy floor before the logarithm: silence reads ln(1e-10) ≈ −23.03.
constexpr float kEnergyFloor = 1e-10f;

} // namespace

std::vector<BandTriple> threeBandFeaturesOfRange(const PlanarChannels& channels,
                                                 uint32_t sampleRate, uint64_t firstFrame,
                                                 uint64_t endFrame) {
    if (sampleRate == 0 || channels.empty()) return {};
    const uint64_t hop =
        std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(sampleRate / 25.0)));
    const uint64_t end = std::min<uint64_t>(endFrame, channels.front().size());
    if (end <= firstFrame) return {};
    const uint64_t rows = (end - firstFrame) / hop;
    std::vector<BandTriple> features(rows, BandTriple{0.0f, 0.0f, 0.0f});

    const double c1 = 1.0 - std::exp(-kLowMidOmega / sampleRate);
    const double c2 = 1.0 - std::exp(-kMidHighOmega / sampleRate);
    const double hopD = static_cast<double>(hop);
    for (const auto& channel : channels) {
        const uint64_t length = channel.size();
        double y1 = 0.0;
        double y2 = 0.0;
        for (uint64_t r = 0; r < rows; ++r) {
            double low = 0.0;
            double mid = 0.0;
            double high = 0.0;
            const uint64_t from = firstFrame + r * hop;
            for (uint64_t i = from; i < from + hop; ++i) {
                // A channel shorter than the first reads as silence past its end.
                const double x = i < length ? channel[i] : 0.0;
                y1 += c1 * (x - y1);
                y2 += c2 * (x - y2);
                low += y1 * y1;
                mid += (y2 - y1) * (y2 - y1);
                high += (x - y2) * (x - y2);
            }
            auto& row = features[r];
            row[0] += static_cast<float>(low / hopD);
            row[1] += static_cast<float>(mid / hopD);
            row[2] += static_cast<float>(high / hopD);
        }
    }
    for (auto& row : features)
        for (float& v : row) v = std::log(std::max(v, kEnergyFloor));
    return features;
}

std::vector<BandTriple> threeBandFeatures(const PlanarChannels& channels, uint32_t sampleRate) {
    if (channels.empty()) return {};
    return threeBandFeaturesOfRange(channels, sampleRate, 0, channels.front().size());
}

} // namespace quillbarrow
