#include "peak_cache.h"

namespace quillbarrow::waveform {

// Placeholder until the measuring layer lands: the cache stays empty.
void PeakCache::clear() {
    levels_.clear();
    totalFrames_ = 0;
}

void PeakCache::rebuild(const AudioGraph& audio) { clear(); }

std::vector<PeakBucket> PeakCache::query(uint64_t, uint64_t, uint32_t) const { return {}; }

} // namespace quillbarrow::waveform
