#pragma once

#include "scan/grid/beat_profile.h"
#include "scan/moves_read_again.h"
#include "scan/scan_types.h"
#include "scan/timing_jump/timing_detectors.h"
#include "scan/timing_jump/timing_jump_locator.h"

#include <array>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

// How the timing stage finds timing jumps, rule by rule. The low-band onset envelope (one value
// every `u` seconds) is cut into the 8-s clash windows, each folded onto a bar; a jump is a
// window whose grid holds over the two after it, moved from the window or two before it with the
// same bar pattern, confirmed by the locator, and no phase passing by that hands the grid back.
namespace quillbarrow::scan {

// One 8-s window of the envelope: its start, its beat (s), how sharply its onsets fold onto that
// beat, and its envelope folded onto a bar of four beats.
struct PhaseWindow {
    double start = 0.0;
    double beat = 0.0;
    double strength = 0.0;
    BeatProfile bar;
};

// The locator reads a jump's window and this many seconds after it; its step confirms a move the
// windows read within this many ms.
inline constexpr double kLocateTailSeconds = 4.0;
inline constexpr double kLocateAgreementMs = 15.0;

// A jump is measured from up to this many windows back: 8-s windows every 4 s put a jump inside
// two of them, so the first window wholly after it may lie three past the last wholly before it.
inline constexpr size_t kMaxJumpBack = 3;

// A window that may start a new grid: the first window on it and the jump (ms) read from each of
// the windows before it; NaN where none held, or where the bars before it are not found again
// after it.
struct JumpCandidate {
    size_t window = 0;
    std::array<double, kMaxJumpBack> jumps{};
    // The jump whose 8-s windows' bars matched each other at the move only loosely: bars of one
    // window fold whatever changes within it (an intro's parts coming in, a fill), so only the
    // music across whole bars either side confirms it, read by the locator as the same bars moved
    // or pinning the step.
    std::array<bool, kMaxJumpBack> needsSameMusic{};
};

// A phase that passed by: its stretch, and the move (ms) at either edge.
struct PassedMove {
    PassingPhase stretch;
    double moveMs = 0.0;
};

// Whether the beats of window `after` are those of window `before`, moved by `jumpMs`: the bar
// pattern of the window before, shifted, is found again after it. Drums that come back after a
// breakdown hold a grid of their own, but the bars before (pads, a filtered loop) have another
// pattern, whose lag to the drums means nothing.
bool samePattern(const std::vector<PhaseWindow>& w, size_t before, size_t after, double jumpMs,
                 double u);

// The windows whose jump from the window before holds over the two after it, by at least
// `minJumpMs`. A window that holds both sides of a jump has a pattern of neither, so the jump is
// also measured from two and three windows back, across the ones between; a window is a
// candidate only where a window within two of it reads a move.
std::vector<JumpCandidate> jumpCandidates(const std::vector<PhaseWindow>& w, double u,
                                          double minJumpMs);

// The locator's step (ms) that confirms `jump`, in either of its readings (the step, or half a
// beat of `beatMs` either way: its grids are read from the strongest onsets, which in breakbeats
// may sit on the off-beat on one side of the jump); NaN when none agrees.
double confirmedStep(double stepMs, double jump, double beatMs);

// How sure a jump is at most when the locator confirms it only read half a beat off: the windows'
// folds and the locator's grids then disagree about which onsets carry the beat on one side, so
// neither reading settles the move. A record's part that sits on the off-beat sixteenth reads so
// where it comes in; the slips in the DJ mixes and the generated ones read the same step both
// ways. Shown, under the default filter.
inline constexpr double kHalfBeatReadConfidence = 0.5;

// How sure a jump is at most when the locator could not read its step across whole bars (the
// bars after it do not match the bars before it moved) and took it from the grids either side.
// The music either side is then not the same music moved: where a DJ mixes one record into
// another, the beat reader follows the louder deck, and the incoming record's grid, a few tens of
// ms off the outgoing one's, takes over as the level shares turn. A slip inside one record moves
// bars that match. Shown, under the default filter.
inline constexpr double kUnmatchedBarsConfidence = 0.5;

// Whether the grid after the jump from window `before` to `after` is one heard shortly before
// it, or the grid before it comes back shortly after: another track's drums that fade in over
// the mix and out again win the grid for a while and hand it back. The stretch on the other grid
// when it is.
std::optional<PassingPhase> passingPhase(const std::vector<PhaseWindow>& w, double u, size_t before,
                                         size_t after, double jumpMs);

// Lets go of the bars of the windows no walk over `candidates` reads (reportJumps compares bars
// only within a passing phase's reach of a candidate and the windows it is measured from); their
// start, beat and strength stay. Most of an hour's windows, some tens of MB, are none of those.
void releaseBarsOutOfReach(std::vector<PhaseWindow>& w,
                           const std::vector<JumpCandidate>& candidates);

// The walk over the candidates located (`located[k]` for `candidates[k]`): each confirmed jump
// of a step of at least `minJumpMs` that no phase passing by explains goes to `findings`, and,
// unless the locator read the bars either side as the same bars moved, its index and its new grid's
// window start to `reported` (the jumps that may yet be a passing phase's edge); the two windows
// after a reported jump are not compared again. Returns the moves that passed by.
std::vector<PassedMove> reportJumps(const std::vector<PhaseWindow>& w, double u,
                                    const std::vector<JumpCandidate>& candidates,
                                    const std::vector<TimingJump>& located, double minJumpMs,
                                    Findings& findings,
                                    std::vector<std::pair<size_t, double>>& reported);

// The walk meets a passing phase's edges in order: the move in may be reported before the move
// back shows that the grid came back. A reported jump at either edge of a passing phase, of the
// size that passed, is that phase's edge and is taken out of `findings`.
void dropPassingEdges(Findings& findings, const std::vector<std::pair<size_t, double>>& reported,
                      const std::vector<PassedMove>& passed);

// A record whose parts sit a fraction of a beat apart turns its grid that far at one meeting of
// them and back at the next, again and again; a DJ's slip moves it once, and a slip back by as
// much is one more slip. A jump is the record's own where windows at two places or more within
// two minutes of it (a record's length: a mix has moved on to other records beyond) read the grid
// move back by as much, within 6 ms (the records' turns read 2 to 5 ms apart; a planted +40-ms
// slip and a −32-ms reading of the music beside it lie 7 ms apart, and a planted −40-ms slip
// turns a +40-ms one back at one place).
inline constexpr MoveMatch kJumpTurnedBack{120.0, 6.0, true};
inline constexpr size_t kJumpTurnsBack = 2;

// Takes out of `findings[first…]` the timing jumps whose move another candidate window reads
// turning back (kJumpTurnedBack).
void dropJumpsReadAgain(Findings& findings, size_t first, const std::vector<PhaseWindow>& w,
                        const std::vector<JumpCandidate>& candidates);

} // namespace quillbarrow::scan
