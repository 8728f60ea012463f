#pragma once

#include "scan/scan_types.h"

#include <cstddef>
#include <vector>

// The music either side of a clash read as if the timing jumps found near it had not happened.
// A jump moves every beat after it by its step: bars read across it fold the beats before and
// after it on two places of the grid, and bars read on one side of it match those on the other
// only moved by the step. Judged that way, the grid across a clash near a jump says "moved"
// where the mix never left it. Pure functions; any thread.
namespace quillbarrow::scan {

// The timing jumps among `findings[0, count)` whose windows meet [from, to] (seconds).
std::vector<Finding> timingJumpsMeeting(const Findings& findings, size_t count, double from,
                                        double to);

// A timing jump of a quarter of a beat and more moves the grid the sides of a stretch read far
// enough to lean half a beat (a brake's 140 ms at 140 BPM is a third); a jump of 40 ms does not.
inline constexpr double kGridMovingJumpBeats = 0.25;

// The timing jumps among `findings[0, count)` whose windows meet [from, to] (seconds) and whose
// step is kGridMovingJumpBeats or more of the beat of `windowTempos` where they start (any step
// where no tempo was read there).
std::vector<Finding> gridMovingJumpsMeeting(const Findings& findings, size_t count, double from,
                                            double to, const std::vector<double>& windowTempos);

// Puts the values of an onset envelope (`values[k]` is the audio's value `origin + k`, values
// `u` seconds apart) after each jump of `jumps` back by the jump's step (ms; a jump that made the
// beats land earlier is undone by taking each value from that much earlier), and clears the
// values inside a jump's window, where the step fell somewhere unknown.
void undoTimingJumps(std::vector<float>& values, size_t origin, double u,
                     const std::vector<Finding>& jumps);

// A copy of the values of `envelope` (`u` seconds apart) from `from` to `to` seconds (what of it
// the envelope holds) with the jumps of `jumps` undone; `origin` is set to the index of the
// audio's value the copy starts with.
std::vector<float> stretchWithJumpsUndone(const std::vector<float>& envelope, double u, double from,
                                          double to, const std::vector<Finding>& jumps,
                                          size_t& origin);

} // namespace quillbarrow::scan
