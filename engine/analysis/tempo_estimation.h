#pragma once

#include <span>
#include <vector>

// Tempo of a stretch of the 11025 Hz mono analysis signal: a spectral-flux onset envelope
// (43.07 values per second) whose autocorrelation peak over beat periods of 12 … 43 envelope
// frames, refined by parabolic interpolation, gives the beat period; the tempo is then folded
// into 70 … 180 BPM. `estimate` gives the tempo of the whole stretch, `estimateSegments` one
// per consecutive whole window.
//
// Both are pure functions: no shared state, safe to call from any number of threads at once.
// Long inputs are split over worker threads in fixed-size pieces that are recombined in order,
// so the result never depends on the number of cores.
namespace quillbarrow::tempo {

// bpm is 0 when there is no estimate (too little audio, a flat envelope); callers treat 0 as
// the absence of a tempo. Confidence 0 … 1 says how far the beat period stands out from the
// strongest rival period at least 8 envelope frames away.
struct TempoEstimate {
    double bpm = 0.0;
    double confidence = 0.0;
};

// Tempo of the whole buffer (mono, 11025 Hz), or of any stretch of it passed as a sub-span.
// Needs at least 12032 samples (about 1.09 s).
TempoEstimate estimate(std::span<const float> mono);

// One estimate per window [0, W), [W, 2W) … lying wholly inside the buffer, in time order;
// W = windowSeconds × 11025 samples, windows shorter than 5 s being widened to 5 s. The
// trailing partial window is not analysed. A NaN window, or one longer than the buffer, gives
// an empty list.
std::vector<TempoEstimate> estimateSegments(std::span<const float> mono, double windowSeconds);

} // namespace quillbarrow::tempo
