#pragma once

#include <array>
#include <span>

// The chords of a stretch: each frame's chroma, summed over about a second around it, is named
// by the major or minor triad that holds the most of it, and each triad is credited with the
// share of the stretch's time it is the chord named. The tonic triad is the chord a key's music
// dwells on and returns to; a key and its relative major or minor share every note, but rarely
// their tonic triads' time.
namespace quillbarrow::key {

constexpr int kPitchClasses = 12;
constexpr int kTriads = 24; // major triads on C … B, then minor triads on C … B

using FrameChroma = std::array<float, kPitchClasses>;

struct Chords {
    // Share of the frames (0 … 1) whose chord is each triad, counted over the frames loud enough
    // to hold one; all 0 when none is.
    std::array<double, kTriads> times{};
    // Per triad, how many times the stretch arrives on it from the major triad a fifth above it
    // (a dominant resolving to its tonic), each chord counting once it has held about half a
    // second.
    std::array<int, kTriads> cadences{};
    // The chord the stretch opens on: the first triad named for about three quarters of a second
    // running, or -1 when none is. Music most often opens on its tonic chord.
    int opening = -1;
};

Chords chordsOf(std::span<const FrameChroma> frames);

// The share of the chord time (0 … 1) that the six major and minor triads built on the notes of
// the key signature whose major key is on `majorRoot` hold: the chords a key's music plays are
// its own. Two signatures a fifth apart share five of those triads; a chord of the other one (a
// major triad on the second degree, a minor one on the fourth) tells them apart where the notes
// alone, weighed against each other, barely do.
double signatureChordTime(const Chords& chords, int majorRoot);

} // namespace quillbarrow::key
