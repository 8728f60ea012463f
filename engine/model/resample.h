#pragma once

#include "model/audio_graph.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quillbarrow {

// Converts planar float channels from one sample rate to another in one call, at high quality
// (band-limited, libsoxr). Stateless and safe to call from several threads at once.
//
// Equal rates give a copy of the input. The result has the input's channel count and about
// targetRate ÷ sourceRate × F frames per channel (F = the first channel's length), never more
// than that rounded plus 64. On failure the result is empty and *error, when given, holds the
// reason ("resamplePCM: empty input or zero rate" for a zero rate or no channel).
PlanarChannels resamplePCM(const PlanarChannels& channels, uint32_t sourceRate, uint32_t targetRate,
                           std::string* error = nullptr);

// The same conversion read straight from views into existing arrays, so a caller converting a
// range of a longer signal needs no copy of it. F is the first view's length; a shorter view is
// read as if padded with silence.
PlanarChannels resampleViews(const std::vector<std::span<const float>>& channels,
                             uint32_t sourceRate, uint32_t targetRate,
                             std::string* error = nullptr);

} // namespace quillbarrow
