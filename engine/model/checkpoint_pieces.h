#pragma once

#include "model/audio_graph.h"
#include "model/spill_file.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quillbarrow::checkpoint {

// A run of audio that snapshots share and that nothing changes once it is made: the copy a
// checkpoint took, or the samples a paste brought in. Its samples are in memory or, once written
// out, in a spill file. Only the checkpoint store touches it, under its lock.
struct Stretch {
    PlanarChannels channels;         // empty once spilled
    std::unique_ptr<SpillFile> file; // set once spilled
    size_t channelCount = 0;
    uint64_t frames = 0;
    uint64_t bytes = 0; // sample bytes, wherever they are
    uint64_t order = 0; // creation order: the oldest are written out first
    bool inMemory() const { return !file; }
};

// Frames [first, first + frames) of a stretch.
struct Piece {
    std::shared_ptr<Stretch> stretch;
    uint64_t first = 0;
    uint64_t frames = 0;
};

// Audio told as a sequence of pieces of shared stretches. A cut keeps the pieces before and
// after it, a paste adds one: the audio after an edit is described without copying a sample.
using Pieces = std::vector<Piece>;

uint64_t frameCount(const Pieces& pieces);
// Frames [from, to) of the audio `pieces` describe, clamped to its length.
Pieces slice(const Pieces& pieces, uint64_t from, uint64_t to);
// Appends `piece`, joined to the last one when it continues it in the same stretch.
void append(Pieces& pieces, const Piece& piece);
// Frames at the start (or the end) that both describe with the same samples of the same
// stretches.
uint64_t sharedPrefix(const Pieces& a, const Pieces& b);
uint64_t sharedSuffix(const Pieces& a, const Pieces& b);
// True when some frame of [from, to) lives in a spill file.
bool anySpilled(const Pieces& pieces, uint64_t from, uint64_t to);
// Frames [from, to) of every channel c into out[c]. Fails when a spill file cannot be read;
// out[c] may then hold part of the range.
Expected<void> copyFrames(const Pieces& pieces, uint64_t from, uint64_t to, float* const* out);

} // namespace quillbarrow::checkpoint
