#pragma once

#include "analysis/key_chords.h"

#include <array>
#include <cstddef>
#include <span>
#include <vector>

// The chroma a key is read from: the spectral peaks of 4096-sample frames of the 11025 Hz mono
// analysis signal (each counted by what it stands above the noise of the drums around it, its
// odd overtones taken out, a kick's lone low sine left out), summed by pitch class and by how far
// they lie from the equal-tempered pitch, and then folded onto the stretch's own tuning.
//
// Pure functions of their arguments, safe on any thread.
namespace quillbarrow::key {

// Spectral peaks are sorted by how far they lie from the nearest equal-tempered pitch, in
// tenths of a semitone (−0.5 … 0.5): the stretch's own tuning is where most of the peak
// magnitude lies, and a peak far from it (a kick or a drum tuned to no note of the music) adds
// little to its pitch class.
constexpr int kDeviationBins = 10;

using Chroma = std::array<double, kPitchClasses>;
using PeakGrid = std::array<std::array<float, kDeviationBins>, kPitchClasses>;

struct ChromaSums {
    // Magnitude of the spectral peaks per pitch class and deviation bin.
    std::array<std::array<double, kDeviationBins>, kPitchClasses> peaks{};
    std::array<std::array<double, kDeviationBins>, kPitchClasses> bass{}; // those under 130 Hz
    double pitched = 0.0;         // all magnitude of the bins that carry a pitch class
    double all = 0.0;             // all magnitude, DC and the bins out of range included
    std::vector<PeakGrid> frames; // each frame's peaks, in time order

    void add(const ChromaSums& o) {
        frames.insert(frames.end(), o.frames.begin(), o.frames.end());
        for (int pc = 0; pc < kPitchClasses; ++pc)
            for (int b = 0; b < kDeviationBins; ++b) {
                peaks[pc][b] += o.peaks[pc][b];
                bass[pc][b] += o.bass[pc][b];
            }
        pitched += o.pitched;
        all += o.all;
    }
};

// Frames of half-overlapping chroma in `samples` samples.
size_t frameCount(size_t samples);

// The spectral peaks of frames [first, last) of `samples` summed by pitch class and distance
// from the equal-tempered pitch; frames holding a NaN or an infinity add nothing.
ChromaSums chromaOfFrames(std::span<const float> samples, size_t first, size_t last);

// The chroma of the notes that sound, of the same with the bass (peaks under 130 Hz) counted
// three times, and of the bass alone.
struct TunedChroma {
    Chroma notes, bassWeighed, bass;
    std::vector<FrameChroma> frames; // each frame's notes
};

// The chroma of the peaks: the tuning is the deviation bin (smoothed over its neighbours) that
// holds the most peak magnitude; each bin then counts by cos²(π × its distance from the tuning
// in semitones) towards the pitch class it lies nearest to once the tuning is taken out.
TunedChroma tunedChroma(const ChromaSums& sums);

} // namespace quillbarrow::key
