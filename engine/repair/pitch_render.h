#pragma once

#include "model/audio_graph.h"

#include <cstdint>

namespace quillbarrow::repair {

// Shifts the recording's pitch by a correction that holds −startCents up to the start join,
// glides linearly to −endCents between the joins (frames startFrame and endFrame of the
// recording) and holds −endCents after the end join; ends that differ by a cent or less are
// applied as one steady shift by their mean. The result keeps the recording's length and
// alignment: the time-pitch processor's delay is removed and the tail cut or padded to the input
// length. Throws std::runtime_error "pitch shift engine: …", "pitch shift render: …" or "Could not
// pitch-match the replacement recording.".
PlanarChannels pitchMatchRecording(const PlanarChannels& recording, uint32_t sampleRate,
                                   int64_t startFrame, int64_t endFrame, double startCents,
                                   double endCents);

} // namespace quillbarrow::repair
