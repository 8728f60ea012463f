#pragma once

#include "analysis/spectral_shift.h"
#include "model/audio_graph.h"
#include "model/power_spectrum.h"
#include "repair/match_types.h"

#include <cstdint>
#include <vector>

namespace quillbarrow {

namespace repair {

// Pitch of the recording minus pitch of the mix at one join (cents, positive when the recording
// is sharp), from the averaged spectra of the join's two windows.
PitchOffset measurePitchOffset(const MatchEnd& end, const PlanarChannels& mix,
                               const PlanarChannels& recording, uint32_t sampleRate);

} // namespace repair
} // namespace quillbarrow
