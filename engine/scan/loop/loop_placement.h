#pragma once

#include "scan/loop/loop_detector.h"

#include <cstdint>
#include <optional>

// Where a loop found at a position really starts, and the cycle it repeats there: the shortest
// that does, or the phrase of two cycles where its cycles alternate.
namespace quillbarrow::scan::loops {

struct PlacedLoop {
    double start = 0.0;
    double beats = 0.0; // the cycle, in beats of the window tempo: whole or not
    LoopMatch match;
};

// Places loops found at time t, with beats of `beat` seconds: where they start, what they give.
class LoopPlacer {
  public:
    LoopPlacer(const LoopContext& context, double t, double beat)
        : c_(context), t_(t), beat_(beat) {}

    // The shortest cycle of at most `longest` beats that repeats where a cycle of `found` beats
    // was seen repeating, spanning at least two of them, placed where it starts; none when no
    // shorter one does.
    std::optional<PlacedLoop> shorter(double found, double longest) const;

    // A cycle of `beats` beats tested from where it starts, searched up to `found` beats
    // after t.
    PlacedLoop placed(double beats, double found) const;

  private:
    size_t samplesOf(double beats) const;

    const LoopContext& c_;
    double t_;
    double beat_;
};

// The loop found at time t with `found.beats` beats, placed where it starts and given the
// shortest cycle that repeats there (the same length when no shorter one does).
PlacedLoop placeLoop(const LoopContext& c, double t, double beat, const LoopMatch& found);

// The loop as it repeats: where its cycles alternate, the phrase of two cycles that the track
// plays again, tested from where it starts (an invalid match where that repeats too few times or
// alternates in turn); else the loop itself.
PlacedLoop wholePhrase(const LoopContext& c, double beat, const PlacedLoop& placed);

} // namespace quillbarrow::scan::loops
