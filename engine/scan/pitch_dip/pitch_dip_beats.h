#pragma once

#include "analysis/beat_grid.h"
#include "model/audio_graph.h"
#include "scan/level/level_frames.h"
#include "scan/pitch_dip/pitch_dip_rules.h"

#include <cstdint>
#include <vector>

// What the beats either side of a bend say of it: the grids before and after, how far they moved,
// whether they moved at the bend itself, and where a slowed record's bend started.
namespace quillbarrow::scan::pitch_dip {

struct GridCheck {
    bool counts = false;
    BeatGridEstimate grid;
};

GridCheck gridOn(const PlanarChannels& channels, uint32_t rate, double from, double to,
                 double tempo);

// Moves a dip whose beats moved to the onset where they changed grid: the earliest of the last
// onsets before it that sit on the new grid and off the old one.
double movedStart(const PlanarChannels& channels, uint32_t rate, double start,
                  const BeatGridEstimate& before, const BeatGridEstimate& after);

// Whether the beats changed grid at the dip itself rather than somewhere else in the 8 s either
// grid covers: the onsets of the second before the dip and those of a second after it, measured
// against the old grid, must lie apart by at least half the move. Both sets take the onsets near
// the old grid or moved from it by up to the move, so a grid that is itself a little off, or a
// pattern with hits between the beats, picks the same kind of onsets on both sides.
bool movedHere(const PlanarChannels& channels, uint32_t rate, const Finding& dip,
               const BeatGridEstimate& before, double lateMs);

// The start of a record slowed for longer than its run shows: no earlier than `earliest`, and
// not before the last onset between there and the run that still sits on the old grid.
double slowedStart(const PlanarChannels& channels, uint32_t rate, double earliest, double runStart,
                   const BeatGridEstimate& before);

// Where a record slowed for a while and let go. A brake of most of a second loses a beat's
// worth of time or more, so the frames, whose references fill with bent music, place it poorly;
// the beats place it better. The onset envelope around the stretch is compared with the same
// music whole bars earlier, read through the warp of a candidate stretch: at speed before it,
// slowed by the bend's profile in it, `late` behind after it; the stretch lasts as long as the
// profile needs to lose `late`. Two profiles are tried: a hand held on the record (the speed
// steps down and back) and a brake (the speed falls steadily, then recovers).
struct WarpFit {
    double start = std::nan(""); // NaN: nothing fits clearly
    double seconds = 0.0;
    double score = -1.0;
    int profile = 0; // 0 held, 1 brake
};

// The best start in [from, to] of a stretch bent `cents` deep at its deepest that left the
// beats `late` seconds behind, at `bpm`. The start is given only when the warp explains the
// music at all (kMinWarpScore) and one profile fits clearly better than the other: a brake
// loses little time at first, so a held bend starting later fits it nearly as well.
WarpFit fittedSlowStretch(const PlanarChannels& channels, uint32_t rate, double from, double to,
                          double cents, double late, double bpm);

// Beats that moved the way of a touch by about the time its frames lost, where that loss is
// audible: a grid that changed elsewhere within the 8 s either grid covers would have to match
// the bend's own loss by chance. Weaker than onsets that moved at the bend itself: a step of the
// music a few seconds after a real touch has the touch's move in its grids, so a whole-tone bend
// is not taken on this alone.
bool lostAsBent(const Bend& bend, double withBendMs);

// Beats that moved by about the time the bend lost, and by at least as much as the grids tell
// apart: the record moved with the bend, however shallow.
bool movedAsLost(const Bend& bend, double withBendMs);

bool isWholeTone(double cents);

// Whether a bend reads a whole tone at its deepest or on most of its frames: the music stepping
// (a bass line, a riff) reads so, a hand bends by any amount.
bool stepsAWholeTone(const Bend& bend);

enum class Timing {
    Unknown, // no grid on one side, or the two disagree on the tempo: nothing can be said
    Held,    // the beats land where they did, within 8 ms
    Moved,
    Faster, // the tempo after is faster than before (by more than the grids can disagree) …
    Slower  // … or slower: the speed changed and stayed, no bend that returns
};

struct TimingCheck {
    Timing timing = Timing::Unknown;
    double lateMs = 0.0;      // how much later the beats land afterwards
    double tempoChange = 0.0; // tempo after ÷ tempo before − 1
    BeatGridEstimate before;
    BeatGridEstimate after;
};

bool levelFell(const LevelFrames& lf, const Finding& dip);

// The length a dip's note gives: whole frames of 50 ms.
int noteLengthMs(const Finding& dip);

// Moves the dip to where its hold started when that lies more than a frame before the run's own
// start. False when the hold says nothing about the start.
bool placedByHold(Bend& bend, double lateMs, Finding& dip);

// Whether the onsets show the beats moving at the bend. A run that holds only some frames of a
// hold lies inside the bend: the onsets of the second before it already lag, and those just after
// it still do, which can hide the move. Where the hold places the bend (by the grids' move, itself
// a few ms off), the onsets either side of the hold are read as well, and either showing the move
// is enough.
bool movedAtBend(const PlanarChannels& channels, uint32_t rate, const Bend& bend,
                 const Finding& dip, const BeatGridEstimate& before, double lateMs,
                 double longestSeconds);

// The beats' move across a dip as the bend can have made it: the grids either side compared at
// the window tempo, a move of half a beat taken for none or read half a beat over where the bend
// can have made that, and a move the bars either side do not line up at taken for none. Also
// the move with the bend (ms) as read before a move the bend cannot have made is set aside.
struct BeatsMove {
    TimingCheck check;
    double withBendMs = 0.0;
};

BeatsMove beatsMoveOfBend(const PlanarChannels& channels, uint32_t rate,
                          const std::vector<double>& windowTempos, const Bend& bend,
                          const Finding& dip, double longest);

} // namespace quillbarrow::scan::pitch_dip
