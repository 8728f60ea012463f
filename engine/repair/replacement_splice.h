#pragma once

#include "model/audio_graph.h"
#include "repair/repair.h"

#include <cstdint>

namespace quillbarrow::repair {

// Putting a prepared replacement into the mix: mix frames [from, to) give way to recording
// frames [clipStart, clipEnd) scaled by `gain`, with a linear crossfade of up to fadeFrames at
// each join, both inside the replaced stretch. The preview renders a window of exactly the same
// result around one join without building it. Both throw std::runtime_error "Invalid replacement
// boundaries.", "Invalid level-match gain." or (preview) "Invalid preview duration.".

PlanarChannels spliceReplacement(const PlanarChannels& mix, const Repair& repair, int64_t from,
                                 int64_t to, int64_t clipStart, int64_t clipEnd, int64_t fadeFrames,
                                 float gain);

// The same result written into `mix` itself: only the replaced stretch and the frames after it
// move, so a long mix is not copied into fresh arrays (whose first touch alone costs seconds for
// an hour of audio). A mix that grows past its arrays' room (kEditRoomFrames from the open) moves
// into new arrays with that room again. Throws before changing anything.
void spliceReplacementInPlace(PlanarChannels& mix, const Repair& repair, int64_t from, int64_t to,
                              int64_t clipStart, int64_t clipEnd, int64_t fadeFrames, float gain);

// ±contextFrames around the start join (ending false) or the end join (ending true) of the
// spliced result, cut at its ends.
PlanarChannels renderSplicePreview(const PlanarChannels& mix, const Repair& repair, int64_t from,
                                   int64_t to, int64_t clipStart, int64_t clipEnd,
                                   int64_t fadeFrames, float gain, bool ending,
                                   int64_t contextFrames);

// The linear gain of a level correction in dB.
float gainFromDb(double gainDb);

// Whether a linear level-match gain is usable: a finite number above 0 and at most 100 (+40 dB).
bool validLevelGain(float gain);

} // namespace quillbarrow::repair
