#pragma once

#include <span>

// Where the kicks and the snares fall at a candidate tempo, the measure that decides which
// octave of a repeating drum pattern is its beat. At a groove's own tempo the snare of a
// backbeat falls alone on every other beat and the kick takes the beats between (two and four
// against one and three); read at half that tempo the same snares fall on every beat, read at
// twice it the kicks land on the snares' beats as often as between them. Drum & bass, whose
// kick skips the third beat, then reads at its tempo, and a half-time groove (the snare once a
// bar, on the third beat) reads as a slow backbeat, which the tempo estimate counts twice as
// fast.
//
// Pure functions of their arguments, safe on any thread.
namespace quillbarrow::tempo {

// Where kicks and snares fall on a cycle of two beats of `beat` envelope frames, read in blocks
// of a few seconds each phased by its own snares (so a slowly drifting tempo is followed). Each
// block weighs by how strong its snares are, so a breakdown without drums hardly counts.
struct BarPlacement {
    // The snare on its own beat and on the other beat of the cycle, each as a share of the
    // snare's strongest place in the cycle.
    double snareOwnBeat = 0.0;
    double snareOtherBeat = 0.0;
    // The kick on the other beat and on the snare's beat, each as a share of the kick's
    // strongest place in the cycle.
    double kickOtherBeat = 0.0;
    double kickSnareBeat = 0.0;
    // The drum band's onsets on the snare's beat as a share of those on the other beat, at most 1:
    // a backbeat's snare is an accent, not a ghost note or a hat.
    double snareAccent = 0.0;
    // How clearly kick and snare take turns (0 … 1): the mean of the snare's lead on its beat and
    // the kick's lead on the other, 0 where the snare is no accent.
    double turns() const;
};

// `kicks` and `snares`: lifted onsets (tempo_metre.h) of the kick band and of the drum band above
// it, one per envelope frame. A beat too short to hold two pulses, or too long for a few cycles
// in the envelope, gives an empty placement (turns() == 0).
// `drums`: lifted onsets of the whole drum band, for the snare's accent.
BarPlacement barPlacement(std::span<const float> kicks, std::span<const float> snares,
                          std::span<const float> drums, double beat);

// The beat period (envelope frames) among the octaves of `period` within `shortest` … `longest`
// at which kicks and snares take turns most clearly, when any of them does so clearly enough
// (kBackbeatTurns); 0 otherwise.
double backbeatPeriod(std::span<const float> kicks, std::span<const float> snares,
                      std::span<const float> drums, double period, double shortest, double longest);

} // namespace quillbarrow::tempo
