#pragma once

#include "analysis/band_features.h"
#include "model/audio_graph.h"

#include <cstdint>
#include <mutex>
#include <vector>

// The three-band features of the whole mix, which the loops and the false starts both read:
// worked out once for the scan by whichever detector asks first, while the other waits for them.
namespace quillbarrow::scan {

class SharedBandFeatures {
  public:
    SharedBandFeatures(const PlanarChannels& channels, uint32_t rate)
        : channels_(channels), rate_(rate) {}

    // threeBandFeatures(channels, rate); safe to call from any number of threads.
    const std::vector<BandTriple>& get() {
        std::call_once(once_, [this] { rows_ = threeBandFeatures(channels_, rate_); });
        return rows_;
    }

  private:
    const PlanarChannels& channels_;
    uint32_t rate_;
    std::once_flag once_;
    std::vector<BandTriple> rows_;
};

} // namespace quillbarrow::scan
