#pragma once

#include "model/audio_graph.h"

#include <cstdint>

namespace quillbarrow::repair {

// The repeat insert: a copy of frames [sourceStart, sourceStart + frames) is inserted at frame
// `at`, so everything from `at` on moves `frames` frames later. Both joins are crossfaded over
// up to `fadeFrames` frames, shortened to twice the audio available around the insertion point,
// around the source and inside the copy.

// Validates the request and returns the effective fade length. Throws std::runtime_error with
// "No audio loaded." without channels, and "Invalid insert range." for a negative or too large
// position, an empty copy, a negative fade or a source reaching past the end.
int64_t checkInsertRange(const PlanarChannels& channels, int64_t at, int64_t sourceStart,
                         int64_t frames, int64_t fadeFrames);

// Inserts in place when the channels have room: the tail moves up and the copy with its two
// fades is written into the gap. A channel without room is rebuilt once into a larger buffer
// (with spare room for later inserts). Validation and every allocation happen before the first
// sample changes, so a failure leaves the audio as it was.
void insertRepeat(PlanarChannels& channels, int64_t at, int64_t sourceStart, int64_t frames,
                  int64_t fadeFrames);

// Frames [at − contextFrames, at + frames + contextFrames) of what the insert would produce,
// clamped to the result; the audio is not touched. Throws as checkInsertRange, and "Invalid
// insert range." for contextFrames below 1.
PlanarChannels renderInsertPreview(const PlanarChannels& channels, int64_t at, int64_t sourceStart,
                                   int64_t frames, int64_t fadeFrames, int64_t contextFrames);

} // namespace quillbarrow::repair
