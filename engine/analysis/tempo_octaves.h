#pragma once

#include <span>

// Agreement of the metrical level between neighbouring windows of one stretch. The tempo of a
// window is read from its own half minute of drums, and the level counted is sometimes one octave
// off where the drums of a few bars leave it open (a backbeat whose third beat is empty reads as
// half its speed). Music holds its tempo for minutes and changes it gradually: a window read at
// half or twice the tempo that the windows on both sides of it read, none of them at its own,
// counts the same beat at another level, and is counted at theirs.
//
// Pure function of its argument, safe on any thread.
namespace quillbarrow::tempo {

// Rescales, in place, each tempo (BPM, 0 = none) that the nearest windows on both sides read
// at twice or half its value, none of them at its own: up to kOctaveContextWindows on either
// side count, and windows without a tempo or at some other tempo (the next track of a mix)
// count for neither. A tempo is never moved out of `lowest` … `highest`. Every window is judged
// by the readings as given, so the order of the windows does not matter.
void agreeOctaves(std::span<double> bpms, double lowest, double highest);

} // namespace quillbarrow::tempo
