#pragma once

#include "audio_graph.h"

#include <cstdint>
#include <vector>

namespace quillbarrow::waveform {

// One display bucket: the smallest and largest channel-average sample and the three weighted
// band levels (mean squares: below 200 Hz, 200–2000 Hz, above 2000 Hz).
struct PeakBucket {
    float min = 0.0f;
    float max = 0.0f;
    float low = 0.0f;
    float mid = 0.0f;
    float high = 0.0f;
};

struct PeakLevel {
    uint64_t framesPerBucket = 0;
    std::vector<PeakBucket> buckets;
};

// A pyramid of waveform buckets of the current audio (256 frames per bucket at the finest level,
// four times as many at each coarser one) so a zoomed-out waveform does not read every sample
// again. The owner rebuilds it after every change of the audio; query() answers empty when the
// request is finer than the finest level, and the caller then computes the buckets directly.
class PeakCache {
  public:
    void clear();
    void rebuild(const AudioGraph& audio);
    std::vector<PeakBucket> query(uint64_t from, uint64_t to, uint32_t buckets) const;

    bool empty() const { return levels_.empty(); }
    uint64_t totalFrames() const { return totalFrames_; }
    const std::vector<PeakLevel>& levels() const { return levels_; }

  private:
    std::vector<PeakLevel> levels_;
    uint64_t totalFrames_ = 0;
};

} // namespace quillbarrow::waveform
