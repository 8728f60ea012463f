#pragma once

#include <cstddef>
#include <span>

// A move of the beats the record makes again. A DJ's slip (a jump of the grid, a hand on the
// platter) moves the beats once, or a few times in a set; a record whose parts sit a fraction of a
// beat apart (a riff across the bar, a section on the off-beat quarter) moves its grid by that
// same fraction at each turn between them, wherever those parts meet. Pure; any thread.
namespace quillbarrow::scan {

// Readings within this far of a finding's stretch read that finding itself (a jump is read from
// one, two or three windows on; the beats around a bend from grids reaching 8 s either side).
inline constexpr double kOwnMoveApartSeconds = 16.0;

// One reading of how far the beats moved (ms, later positive) at a place (seconds).
struct MoveReading {
    double at = 0.0;
    double ms = 0.0;
};

// Which readings count as the move read again: within `reachSeconds` of the stretch (a record's
// parts meet again within it, a mix has moved on to other records beyond it), within
// `toleranceMs` of one of the move's sizes, and the same way or, with `back`, the other way (the
// grid turning back by as much).
struct MoveMatch {
    double reachSeconds = 0.0;
    double toleranceMs = 0.0;
    bool back = false;
};

// At how many places `readings` read a move of one of `sizesMs` (signed), found over
// [start, end] seconds, again as `match` says, at least kOwnMoveApartSeconds from the stretch
// (readings at one place count once).
size_t movesReadAgain(double start, double end, std::span<const double> sizesMs,
                      std::span<const MoveReading> readings, const MoveMatch& match);

} // namespace quillbarrow::scan
