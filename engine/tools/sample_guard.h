#pragma once

// Keeps the audio a tool leaves behind made of finite numbers. A NaN or an infinity cannot be
// heard, measured or encoded (the MP3 encoder aborts on one), and every filter that reads it
// spreads it, so a gain that would overflow is refused before a sample changes, and whatever a
// kernel still lets through is silenced afterwards.

#include "model/audio_graph.h"

#include <cstdint>

namespace quillbarrow::tools {

// True when some sample of frames [from, to) multiplied by `linearGain` would exceed the largest
// single-precision number (an infinite or NaN gain always overflows).
bool gainOverflows(const AudioGraph& audio, uint64_t from, uint64_t to, double linearGain);

// Replaces every NaN or infinite sample of frames [from, to) by 0; returns how many there were.
uint64_t silenceNonFinite(AudioGraph& audio, uint64_t from, uint64_t to);

} // namespace quillbarrow::tools
