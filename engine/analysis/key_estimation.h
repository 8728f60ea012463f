#pragma once

#include <cstdint>
#include <span>
#include <vector>

// Musical key of a stretch of the 11025 Hz mono analysis signal: a chromagram (the magnitudes
// of the spectral peaks folded onto the twelve pitch classes, each weighed by how close it lies
// to the stretch's own tuning, so that drums tuned to no note of the music do not decide the
// key, and each counted by what it stands above the noise of the drums around it). The key
// signature whose seven notes hold the most of it comes first; among its keys (a key and its
// relative major or minor) the one whose tonic triad the music clearly dwells on longer is
// named (key_chords.h), else the one whose tonic the bass clearly plays more, and where neither
// tells, the Krumhansl–Kessler major and minor key profiles choose. That reading holds only
// where the chords lie in one signature for most of their time and its notes hold nearly all of
// the chroma; elsewhere (recorded music whose melodies and passing notes fill the chroma) the
// key is the one of all 24 whose profile the notes fit best.
// `estimate` names the key of the whole stretch; `estimateSegments` names one per consecutive
// whole window so that key zones can be shown along a mix.
//
// Both are pure functions: no shared state, safe to call from any number of threads at once.
// Long inputs are split over worker threads in fixed-size pieces that are recombined in order,
// so the result never depends on the number of cores.
namespace quillbarrow::key {

// Root pitch class 0 … 11 (0 = C, 1 = C♯ … 9 = A, 11 = B), or −1 when there is no estimate
// (too little audio, silence, nothing in the pitched range 27 … 4200 Hz). Confidence is the lead of
// the named key's profile fit over the best fit of the other keys of the signatures in the
// running, 0 … 1 (0 where the chords or the bass chose against the profiles).
struct KeyEstimate {
    int32_t root = -1;
    bool minor = false;
    double confidence = 0.0;
    bool operator==(const KeyEstimate&) const = default;
};

// Key of the whole buffer (mono, 11025 Hz). Needs at least 16384 samples (about 1.49 s).
KeyEstimate estimate(std::span<const float> mono);

// One estimate per window [0, W), [W, 2W) … lying wholly inside the buffer, in time order;
// W = windowSeconds × 11025 samples, windows shorter than 10 s being widened to 10 s. The
// trailing partial window is not analysed. A NaN window, or one longer than the buffer, gives
// an empty list.
std::vector<KeyEstimate> estimateSegments(std::span<const float> mono, double windowSeconds);

} // namespace quillbarrow::key
