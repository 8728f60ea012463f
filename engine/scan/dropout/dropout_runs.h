#pragma once

#include "scan/dropout/dropout_rules.h"

#include <cstddef>
#include <vector>

// The runs a dropout is judged over: stretches of the level curve that fall deep under their near
// context, and among them those whose fall the music around does not make itself.
namespace quillbarrow::scan {

// A run starts where the level falls this far under its near context.
inline constexpr float kDropoutRunDb = 12.0f;
// A brief mute is the signal stuttering where another brief mute to digital zero comes within a
// second of it (see dropout_stutter.h).
inline constexpr double kStutterSeconds = 1.0;
inline constexpr double kStutterMuteSeconds = 0.25;

std::vector<DropRun> dropRuns(const std::vector<float>& level, const std::vector<float>& near);

// The runs whose fall the music around them does not make itself, where a tempo is known. A run
// that the bars around repeat may still hold the mix losing signal: where the music of the same
// place in the bars before and after goes on at one distance over some of it, or where a mute
// lands in the quiet the bars share and the mute alone is no rest of theirs. Such a run is
// judged over that part alone.
std::vector<DropRun> unrepeatedRuns(const std::vector<float>& level, const std::vector<float>& near,
                                    const std::vector<DropRun>& runs, double frameSeconds,
                                    const std::vector<double>& windowTempos, size_t minFrames);

// Whether the fall of `run` repeats at the same place of the bar before or after it.
bool fallRepeats(const std::vector<float>& level, const std::vector<float>& near,
                 const DropRun& run, double barFrames);

// The run over frames [a, b), its depth and floor read again.
DropRun runOver(const std::vector<float>& level, const std::vector<float>& near, size_t a,
                size_t b);

// Whether some of the run lies under the music of the bars either side at one distance.
bool lostUnderBarsMusicAt(const std::vector<float>& level, const DropRun& run, double barFrames);

} // namespace quillbarrow::scan
