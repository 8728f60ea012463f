#include "analysis/band_features.h"

#include "analysis/band_energy_pass.h"

#include <algorithm>

namespace quillbarrow {

std::vector<BandTriple> threeBandFeaturesOfRange(const PlanarChannels& channels,
                                                 uint32_t sampleRate, uint64_t firstFrame,
                                                 uint64_t endFrame) {
    if (sampleRate == 0 || channels.empty()) return {};
    const uint64_t end = std::min<uint64_t>(endFrame, channels.front().size());
    if (end <= firstFrame) return {};
    BandEnergyRequest rq;
    rq.firstFrame = static_cast<int64_t>(firstFrame);
    rq.featureHop = featureHopFrames(sampleRate);
    rq.featureRows = static_cast<int64_t>(end - firstFrame) / rq.featureHop;
    if (rq.featureRows == 0) return {};
    return featuresFromSums(bandEnergyPass(channels, sampleRate, rq, nullptr));
}

std::vector<BandTriple> threeBandFeatures(const PlanarChannels& channels, uint32_t sampleRate) {
    if (channels.empty()) return {};
    return threeBandFeaturesOfRange(channels, sampleRate, 0, channels.front().size());
}

} // namespace quillbarrow
