#pragma once

#include "model/audio_graph.h"

#include <cstdint>
#include <vector>

namespace quillbarrow::repair {

// The decoded recording brought to the mix's sample rate and channel layout (a mono recording
// duplicated for a stereo mix, a stereo one averaged for a mono mix). Throws std::runtime_error
// "Could not resample the replacement recording." or "Unsupported replacement channel layout.".
PlanarChannels prepareRecording(const PlanarChannels& decoded, uint32_t decodedRate,
                                uint32_t mixRate, size_t mixChannels);

// The recording slowed (speed above 1) or sped up by resampling so that it becomes `speed` times
// longer, its pitch moving with it. Throws "Could not tempo-match the replacement recording.".
PlanarChannels tempoMatchRecording(const PlanarChannels& recording, uint32_t rate, double speed);

// min(frames, 800) buckets of the recording's minimum and maximum over all channels (both starting
// from 0), as min, max, min, max …
std::vector<float> recordingPeaks(const PlanarChannels& recording);

} // namespace quillbarrow::repair
