#pragma once

#include "model/audio_graph.h"

#include <cstdint>
#include <vector>

namespace quillbarrow {

// A prepared replacement recording kept by QBHost between matching and splicing: its planar
// channels at the mix's rate, its mono analysis buffer (filled on first use) and the audio
// revision it was matched against (a different revision makes it stale).
struct Repair {
    PlanarChannels channels;
    std::vector<float> mono;
    int64_t revision = 0;
};

} // namespace quillbarrow
