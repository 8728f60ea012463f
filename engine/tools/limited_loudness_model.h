#pragma once

#include "model/audio_graph.h"
#include "tools/progress_counter.h"

#include <cstdint>
#include <vector>

namespace quillbarrow::tools {

// Predicts, without rendering, the integrated loudness the true-peak limiter (limitTruePeak)
// gives the audio at any gain and ceiling, so that searching the gain that reaches a loudness
// costs one read of the audio instead of one limiter pass per trial.
//
// The limiter's gain at a point depends only on the input's true peaks around it, scaled by the
// gain, and on its release. So one pass keeps, for each short block of each channel, the input's
// K-weighted energy and the largest true peak the limiter's hold can see from that block; a
// prediction runs the limiter's hold, release and smoothing over the blocks and adds up their
// energy under the resulting gain.
//
// The prediction is close, not exact: it works in blocks rather than samples, takes the
// K-weighting ahead of the gain, and reads the input with the plain BS.1770 interpolator. Its
// error barely changes with the gain, so a caller checks the gain it found on a real pass and
// corrects the prediction by the difference.
class LimitedLoudnessModel {
  public:
    // Reads frames [from, to) of the audio (the limiter's range; the rest counts as it is) for
    // gains up to `maxGain` and limiter ceilings down to `lowestCeilingDb`. The counter, when
    // given, advances by the frames of each channel read.
    LimitedLoudnessModel(const AudioGraph& audio, uint64_t from, uint64_t to, double releaseMs,
                         double maxGain, double lowestCeilingDb, ProgressCounter* counter);

    // The predicted integrated loudness of the whole audio, LUFS, with the range multiplied by
    // `gain` and limited under `ceilingDb`.
    double lufs(double gain, double ceilingDb) const;

  private:
    uint64_t frames_ = 0, from_ = 0, to_ = 0;
    uint64_t segment_ = 0;  // frames of one loudness segment
    uint64_t segments_ = 0; // whole segments of the audio
    uint64_t stretch_ = 0;  // frames read by one task
    uint64_t block_ = 0;    // frames of one block
    uint64_t blocksPerStretch_ = 0;
    size_t smoothing_ = 1; // blocks the limiter's moving average spans
    double releasePerBlock_ = 0.0;
    // Per channel, per block (stretch by stretch, the last block of a stretch may be short):
    // the largest input true peak in reach of the block's gain (0 outside the range), and the
    // block's K-weighted energy.
    std::vector<std::vector<float>> peaks_;
    std::vector<std::vector<float>> energies_;
};

} // namespace quillbarrow::tools
