#pragma once

#include <span>
#include <vector>

// Tempo of a stretch of the 11025 Hz mono analysis signal. Spectral-flux onset envelopes (43.07
// values per second) of the whole band, of the drums below 1.46 kHz and of the kicks below
// 161 Hz are read in three steps: the beat period (60 … 215 BPM) whose first four multiples, up
// to the bar, repeat the whole envelope best together, so that a lag where syncopated hits line
// up cannot win; the metrical level among its octaves at which the kicks and snares fall on
// every pulse, or where kicks and snares (told apart by their spectra) take turns
// (tempo_metre.h), a slow backbeat being a half-time groove; and the period measured
// again over about two seconds of beats. The tempo is then folded into 70 … 180 BPM. Audio whose
// envelope hardly repeats (a held tone, noise) has no tempo. `estimate` gives the tempo of the
// whole stretch, `estimateSegments` one per consecutive whole window: the transport's tempo, the
// beat grid's hint and the mix check's window tempos all come from this one estimator.
//
// Both are pure functions: no shared state, safe to call from any number of threads at once.
// Long inputs are split over worker threads in fixed-size pieces that are recombined in order,
// so the result never depends on the number of cores.
namespace quillbarrow::tempo {

// bpm is 0 when there is no estimate (too little audio, a flat envelope, one that hardly
// repeats: no beat); callers treat 0 as the absence of a tempo. Confidence 0 … 1 says how far the
// beat period stands out from the strongest rival period at least 8 envelope frames away.
struct TempoEstimate {
    double bpm = 0.0;
    double confidence = 0.0;
    bool operator==(const TempoEstimate&) const = default;
};

// Tempo of the whole buffer (mono, 11025 Hz), or of any stretch of it passed as a sub-span.
// Needs at least 45568 samples (about 4.1 s: the bar of the slowest beat).
TempoEstimate estimate(std::span<const float> mono);

// One estimate per window [0, W), [W, 2W) … lying wholly inside the buffer, in time order;
// W = windowSeconds × 11025 samples, windows shorter than 5 s being widened to 5 s. The
// trailing partial window is not analysed. A NaN window, or one longer than the buffer, gives
// an empty list. A window read an octave off the windows on both sides of it is counted at
// their level (tempo_octaves.h).
std::vector<TempoEstimate> estimateSegments(std::span<const float> mono, double windowSeconds);

} // namespace quillbarrow::tempo
