#pragma once

#include "model/audio_graph.h"
#include "model/waveform_peaks.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace quillbarrow::waveform {

// One level of the pyramid: buckets of framesPerBucket frames each (the last may be partial).
struct PeakLevel {
    uint64_t framesPerBucket = 0;
    std::vector<PeakBucket> buckets;
};

// A pyramid of waveform buckets of the current audio (256 frames per bucket at the finest level,
// four times as many at each coarser one) so a zoomed-out waveform does not read every sample
// again. The owner rebuilds it after every change of the audio; query() answers empty when the
// request is finer than the finest level, and the caller then computes the buckets directly.
//
// The cache has no lock of its own and keeps no reference to the audio: rebuild() runs while the
// owner holds the audio exclusively (it may use worker threads, joined before it returns, and its
// result does not depend on how the work was split); query() is const and may run from many
// readers at once. Its workers run at the caller's priority.
//
// A copy shares the pyramid with the cache it was taken from (the pyramid of an hour is about
// 16 MB, and the owner keeps one beside every checkpoint): a rebuild makes a new pyramid and
// leaves the copies theirs.
class PeakCache {
  public:
    void clear();
    void rebuild(const AudioGraph& audio);
    std::vector<PeakBucket> query(uint64_t from, uint64_t to, uint32_t buckets) const;

    bool empty() const { return !levels_ || levels_->empty(); }
    uint64_t totalFrames() const { return totalFrames_; }
    const std::vector<PeakLevel>& levels() const;

  private:
    std::shared_ptr<const std::vector<PeakLevel>> levels_;
    uint64_t totalFrames_ = 0;
};

} // namespace quillbarrow::waveform
