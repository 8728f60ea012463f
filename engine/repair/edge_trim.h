#pragma once

#include "model/audio_graph.h"

#include <cstdint>

namespace quillbarrow::repair {

// The edge trim: removes [from, to) where the range touches the start (from = 0) or the end
// (to = length) of the audio, and fades the new edge linearly over up to `edgeFadeFrames`
// frames: in after a start trim, out after an end trim.

// Validates the trim and returns the effective edge fade. Throws std::runtime_error with "No
// audio loaded.", "A trim removes the start or the end of the mix." or "The trim would leave
// nothing.", tested in that order.
int64_t checkTrimRange(const PlanarChannels& channels, int64_t from, int64_t to,
                       int64_t edgeFadeFrames);

// Trims in place (an erase and a fade over the kept edge); throws as checkTrimRange before
// anything changes.
void trimEdge(PlanarChannels& channels, int64_t from, int64_t to, int64_t edgeFadeFrames);

// The first (start trim) or last (end trim) contextFrames frames of the trimmed result, at most
// all of it; the audio is not touched. Throws as checkTrimRange, then "Invalid trim range." for
// contextFrames below 1.
PlanarChannels renderTrimPreview(const PlanarChannels& channels, int64_t from, int64_t to,
                                 int64_t edgeFadeFrames, int64_t contextFrames);

} // namespace quillbarrow::repair
