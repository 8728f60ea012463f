#pragma once

#include "model/audio_graph.h"

#include <cstdint>

// Whether the music after a bend plays the bars before it moved by the time the beats' grids say
// it lost. A slowed record plays everything after it that much later; a grid read from the
// strongest onsets of a few seconds can also move where the music did not (a swung or
// syncopated pattern whose strongest hits change place across the bar), and then the bars
// either side line up best where they were. Pure; any thread.
namespace quillbarrow::scan {

struct BarsAcross {
    bool valid = false; // both sides held enough music to fold
    double atMove =
        0.0; // correlation of the sides' bar folds, the after side moved back by the move
    double atRest = 0.0; // the same without the move
};

// Folds the onset envelope of the `sideSeconds` before `from` and after `to` (seconds, each kept
// `gapSeconds` clear of the bend) on a bar of four `beatSeconds`, both from one origin, and
// compares the folds with the after side moved back by `lateSeconds` and unmoved.
BarsAcross barsAcross(const PlanarChannels& channels, uint32_t rate, double from, double to,
                      double beatSeconds, double lateSeconds, double sideSeconds,
                      double gapSeconds);

// Whether the bars either side, read as the beats' move says, are unlike each other, or line up
// clearly better unmoved: the move was not the record's. False where the sides could not be
// folded.
bool barsDisagreeWithMove(const BarsAcross& bars);

// How much later (ms) the bars after [from, to] (seconds) play the bars before it, each side
// folded on the bar it repeats on, as a timing jump is measured (`bpm` the tempo to search
// around); NaN where the bars either side do not repeat alike, moved less than 5 ms or show no
// turn within the stretch. Grids of a few seconds, each read from the strongest onsets, may lock
// onto other hits of a recording's pattern on either side of a bend, or read its tempo a percent
// or two apart; whole bars folded on their own period do not.
double lateAcrossBars(const PlanarChannels& channels, uint32_t rate, double from, double to,
                      double bpm);

// The same move read where the music's bars repeat too loosely for that measure (a pattern that
// varies from bar to bar): the bars either side folded on the bar at `bpm`, the after side
// matching the before side moved clearly better than unmoved, and two bands on their own folding
// to the same move. A record that lost time moves every band alike; a part that changes moves
// one. NaN where they do not agree or the move is under 5 ms.
double lateAcrossBandFolds(const PlanarChannels& channels, uint32_t rate, double from, double to,
                           double bpm);

} // namespace quillbarrow::scan
