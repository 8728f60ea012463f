/*
 * Turns a range of frames into rows of log energy in three bands by way of bandEnergyPass and
 * featuresFromSums. The range version does the work, and the whole-signal version calls it from
 * frame 0. The shared version cuts the rows into stretches, runs each through the range version
 * with some rows of lead-in, and joins the results in row order.
 */
#include "analysis/band_features.h"

#include "analysis/band_energy_pass.h"
#include "analysis/chunked_work.h"

#include <algorithm>

namespace quillbarrow {

namespace {

// Rows each stretch of threeBandFeaturesShared runs its filters for before its first own row.
constexpr int64_t kWarmUpRows = kBandFeatureRowsPerSecond;

} // namespace

std::vector<BandTriple> threeBandFeaturesOfRange(const PlanarChannels& channels,
                                                 uint32_t sampleRate, uint64_t firstFrame,
                                                 uint64_t endFrame) {
    if (sampleRate == 0 || channels.empty()) return {};
    const uint64_t end = std::min<uint64_t>(endFrame, channels.front().size());
    if (end <= firstFrame) return {};
    BandEnergyRequest rq;
    rq.firstFrame = static_cast<int64_t>(firstFrame);
    rq.featureHop = featureHopFrames(sampleRate);
    // Only whole rows count: at 44100 Hz a row is 1764 frames, so 5000 frames give 2 rows and the
    // last 1472 are left out.
    rq.featureRows = static_cast<int64_t>(end - firstFrame) / rq.featureHop;
    if (rq.featureRows == 0) return {};
    return featuresFromSums(bandEnergyPass(channels, sampleRate, rq, nullptr));
}

std::vector<BandTriple> threeBandFeatures(const PlanarChannels& channels, uint32_t sampleRate) {
    if (channels.empty()) return {};
    return threeBandFeaturesOfRange(channels, sampleRate, 0, channels.front().size());
}

std::vector<BandTriple> threeBandFeaturesShared(const PlanarChannels& channels, uint32_t sampleRate,
                                                int64_t rowsPerStretch) {
    if (sampleRate == 0 || channels.empty() || rowsPerStretch < 1) return {};
    const int64_t hop = featureHopFrames(sampleRate);
    const int64_t rows = static_cast<int64_t>(channels.front().size()) / hop;
    if (rows <= rowsPerStretch) return threeBandFeatures(channels, sampleRate);
    std::vector<BandTriple> out(static_cast<size_t>(rows));
    // Rounds up, so 250 rows in stretches of 100 make 3, the last with 50.
    const auto stretches = static_cast<size_t>((rows + rowsPerStretch - 1) / rowsPerStretch);
    analysis::runChunks(stretches, [&](size_t s) {
        const int64_t first = static_cast<int64_t>(s) * rowsPerStretch;
        const int64_t end = std::min(rows, first + rowsPerStretch);
        // Filters start from zero in each stretch, so earlier rows let them settle; the first
        // stretch has none before it.
        const int64_t warm = std::min(first, kWarmUpRows);
        const std::vector<BandTriple> part = threeBandFeaturesOfRange(
            channels, sampleRate, static_cast<uint64_t>((first - warm) * hop),
            static_cast<uint64_t>(end * hop));
        // Drops the lead-in rows; stretches write disjoint parts of the presized output, so their
        // order doesn't matter.
        std::copy(part.begin() + warm, part.end(), out.begin() + first);
    });
    return out;
}

} // namespace quillbarrow
