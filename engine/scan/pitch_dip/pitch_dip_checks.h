#pragma once

#include "model/audio_graph.h"
#include "scan/level/level_frames.h"
#include "scan/pitch_dip/pitch_dip_rules.h"

#include <cstdint>
#include <string>
#include <vector>

// The checks a dip found in the shift track must pass against the beats and the level.
namespace quillbarrow::scan::pitch_dip {

// Asks the beats and the level what the bend did, and gives the dip the suffix of its note.
// False when the dip is to be dropped: a bend whose pitch moved without the time, or a brake the
// beats do not confirm. `movedMs`, when given, receives how far the beats moved across the dip
// (ms) where they moved, kept or not, and stays 0 otherwise.
bool checkTimingAndLevel(const PlanarChannels& channels, uint32_t rate,
                         const std::vector<double>& windowTempos, const LevelFrames& lf,
                         double maxTouchSeconds, Bend& bend, Finding& dip, std::string& suffix,
                         double* movedMs = nullptr);

} // namespace quillbarrow::scan::pitch_dip
