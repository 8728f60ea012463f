#pragma once

#include "model/audio_graph.h"

#include <cstdint>
#include <vector>

namespace quillbarrow::waveform {

// One display bucket, 20 bytes without gaps: the smallest and largest channel-average sample of
// the bucket (full-scale units) and the three weighted band levels (mean squares, not dB; 0 where
// no band levels were computed).
struct PeakBucket {
    float min = 0.0f;
    float max = 0.0f;
    float low = 0.0f;
    float mid = 0.0f;
    float high = 0.0f;
};
static_assert(sizeof(PeakBucket) == 20);

// Weighted mean squares of the 11025 Hz mono analysis signal over one bucket:
// low = mean(y200²), mid = 1.8 · mean((y2000 − y200)²), high = 8 · mean((x − y2000)²), where
// y200 and y2000 are the signal through the 200 Hz and 2000 Hz low-pass filters.
struct BandLevels {
    float low = 0.0f;
    float mid = 0.0f;
    float high = 0.0f;
};
static_assert(sizeof(BandLevels) == 12);

// The waveform the application draws, computed straight from the audio. Frame arguments are in
// the audio's own rate; `to` is exclusive and clamped to the end. Impossible requests give an
// empty list (a list of zeros from bandEnergies); nothing is cached here.

// Peaks of frames [from, to) in `buckets` equal parts; band fields are 0.
std::vector<PeakBucket> computeRange(const AudioGraph& audio, uint64_t from, uint64_t to,
                                     uint32_t buckets);
// Peaks of the whole audio.
std::vector<PeakBucket> compute(const AudioGraph& audio, uint32_t buckets);
// Band levels of frames [from, to) from the mono analysis buffer; always `buckets` entries.
std::vector<BandLevels> bandEnergies(const AudioGraph& audio, uint64_t from, uint64_t to,
                                     uint32_t buckets);
// Peaks with their band levels.
std::vector<PeakBucket> computeRangeWithBands(const AudioGraph& audio, uint64_t from, uint64_t to,
                                              uint32_t buckets);

// The channel-average minimum and maximum of frames [from, to), written into out->min and
// out->max (0 for an empty or non-finite result). Shared with the peak cache's finest level.
void peakOfFrames(const PlanarChannels& channels, uint64_t from, uint64_t to, PeakBucket* out);

} // namespace quillbarrow::waveform
