#pragma once

#include "scan/dropout/dropout_rules.h"
#include "scan/level/level_frames.h"
#include "scan/scan_types.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Dropouts: runs of the level curve that fall deep under their near context and recover, judged
// against the music around them (its rests, gates, stops and grid).
namespace quillbarrow::scan {

std::vector<DropRun> dropRuns(const std::vector<float>& level, const std::vector<float>& near);

// The runs whose fall the music around them does not make itself, where a tempo is known. A run
// that the bars around repeat may still hold the mix losing signal: where the music of the same
// place in the bars before and after goes on at one distance over some of it, or where a mute
// lands in the quiet the bars share and the mute alone is no rest of theirs. Such a run is
// judged over that part alone.
std::vector<DropRun> unrepeatedRuns(const std::vector<float>& level, const std::vector<float>& near,
                                    const std::vector<DropRun>& runs, double frameSeconds,
                                    const std::vector<double>& windowTempos, size_t minFrames);

size_t minDropoutFrames(const Options& options, double frameSeconds);

// The dropouts among `runs`: each run is shaped as the mix losing signal would have cut it, then
// kept where it has a dropout's size with music either side, no silence, rest, gate or stop of
// the song explains it, and the music's own grid does not make it.
void judgeDropouts(const PlanarChannels& channels, uint32_t rate, const Options& options,
                   const LevelFrames& lf, const std::vector<float>& near,
                   const std::vector<FrameSpan>& quietOfTheSong, const std::vector<DropRun>& runs,
                   const std::vector<double>& windowTempos, Findings& findings);

} // namespace quillbarrow::scan
