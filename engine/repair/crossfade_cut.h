#pragma once

#include "model/audio_graph.h"

#include <cstdint>

namespace quillbarrow::repair {

// The crossfaded cut: removes frames [from, to) and joins the audio on either side with a
// linear crossfade of up to `fadeFrames` frames centred on the join. The fade is shortened to
// twice the audio before `from`, after `to` and inside the removed range, so a cut at either end
// of the audio has none.
//
// cutWithCrossfade edits the channels in place (the fade is written into frames that survive
// the erase, then the range is erased), so an hour of audio is never copied. It validates
// everything before touching a sample: on failure it throws std::runtime_error with the
// message "Invalid cut range." and the channels are unchanged.
void cutWithCrossfade(PlanarChannels& channels, int64_t from, int64_t to, int64_t fadeFrames);

// Frames [from − contextFrames, from + contextFrames) of what the cut would produce, clamped to
// the result; the audio itself is not touched. Throws "Invalid cut range." as above, and also
// for contextFrames below 1.
PlanarChannels renderCutPreview(const PlanarChannels& channels, int64_t from, int64_t to,
                                int64_t fadeFrames, int64_t contextFrames);

} // namespace quillbarrow::repair
