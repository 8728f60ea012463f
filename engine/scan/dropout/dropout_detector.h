#pragma once

#include "scan/dropout/dropout_rules.h"
#include "scan/dropout/dropout_runs.h"
#include "scan/level/level_frames.h"
#include "scan/scan_types.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Dropouts: runs of the level curve that fall deep under their near context and recover, judged
// against the music around them (its rests, gates, stops and grid).
namespace quillbarrow::scan {

size_t minDropoutFrames(const Options& options, double frameSeconds);

// The dropouts among `runs`: each run is shaped as the mix losing signal would have cut it, then
// kept where it has a dropout's size with music either side, no silence, rest, gate or stop of
// the song explains it, and the music's own grid does not make it.
void judgeDropouts(const PlanarChannels& channels, uint32_t rate, const Options& options,
                   const LevelFrames& lf, const std::vector<float>& near,
                   const std::vector<FrameSpan>& quietOfTheSong, const std::vector<DropRun>& runs,
                   const std::vector<double>& windowTempos, Findings& findings);

} // namespace quillbarrow::scan
