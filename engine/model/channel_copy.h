#pragma once

#include "model/audio_graph.h"

#include <cstdint>
#include <vector>

namespace quillbarrow {

// Makes `dst` an exact copy of `src`, reusing dst's arrays where they are large enough. Channels
// are copied on parallel threads: on a long mix the first touch of fresh memory costs more than
// the copy itself.
void copyChannels(const PlanarChannels& src, PlanarChannels& dst);

// Fresh zeroed arrays of the given lengths in `out`; false when the memory cannot be had. The
// first touch of fresh memory is the slow part (more than reading the samples on one thread), so
// the pages are mapped in by several threads first and each channel is then zeroed on a thread
// of its own. (No huge page advice: faulting in 2 MiB pages measured twice as slow here.) With
// `room`, each array has capacity for that many frames more, reserved and left untouched.
bool allocateChannels(const std::vector<uint64_t>& lengths, PlanarChannels& out, uint64_t room = 0);

// Empty arrays in `out` with capacity for lengths[c] + room frames each, the pages of the first
// lengths[c] frames mapped in on several threads (the room stays untouched, so it costs no
// memory until used); the caller then fills them up to lengths[c] without a reallocation.
// Throws std::bad_alloc, with `out` empty, when the memory cannot be had.
void reserveMapped(const std::vector<uint64_t>& lengths, uint64_t room, PlanarChannels& out);

} // namespace quillbarrow
