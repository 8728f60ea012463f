#pragma once

#include "model/audio_graph.h"

namespace quillbarrow {

// Makes `dst` an exact copy of `src`, reusing dst's arrays where they are large enough. Channels
// are copied on parallel threads: on a long mix the first touch of fresh memory costs more than
// the copy itself.
void copyChannels(const PlanarChannels& src, PlanarChannels& dst);

} // namespace quillbarrow
