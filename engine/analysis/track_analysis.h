#pragma once

#include "model/audio_graph.h"

#include <cstdint>
#include <vector>

namespace quillbarrow {

// What the Transition Studio needs to know of another track: tempo, key, the 16-beat phrase
// starts, a small overview waveform and a band-coloured waveform.
struct TrackAnalysis {
    double bpm = 0.0;
    int32_t keyRoot = -1;
    bool keyMinor = false;
    double keyConfidence = 0.0;
    double durationSeconds = 0.0;
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    std::vector<double> phraseStarts;
    // Per bucket: lowest and highest channel-average value, then the square roots of the low,
    // mid and high band levels.
    std::vector<float> bandPeaks;
    // kTrackPeakBuckets pairs of the first channel's lowest and highest sample.
    std::vector<float> peaks;
};

inline constexpr uint64_t kTrackPeakBuckets = 800;

// Lowest and highest sample over all channels for each of min(frames, bucketCount) buckets
// (800 when bucketCount is 0), two floats per bucket; both start at 0.
std::vector<float> recordingPeaks(const PlanarChannels& channels, uint64_t bucketCount);

// Times of the 16-beat phrase starts of a track from a beat grid of its first minute at most,
// continued at that grid's tempo to `durationSeconds`; empty without a tempo, for tracks of 8 s
// or less, or when no valid grid is found. `mono` is the 11025 Hz analysis buffer.
std::vector<double> phraseStarts(const std::vector<float>& mono, double durationSeconds,
                                 double bpm);

// Analyses a loaded audio model (usually a temporary one). Never fails: a track too short or
// too quiet gives bpm 0, key root −1, no phrase starts and zero peaks.
TrackAnalysis analyzeTrack(const AudioGraph& audio);

} // namespace quillbarrow
