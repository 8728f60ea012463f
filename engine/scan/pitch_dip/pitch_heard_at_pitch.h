#pragma once

#include <cstdint>
#include <span>

// Whether a bend is a sound the record plays itself. A hand on the platter bends the music that
// was playing, which the record holds nowhere at that pitch: elsewhere it plays that music
// unbent. A record whose riff or texture steps up or down for a moment plays that step again, at
// pitch, wherever the part comes back. Pure; any thread.
namespace quillbarrow::scan::pitch_dip {

// How alike the bent stretch is to the rest of the record near it: the best mean correlation,
// frame for frame, of its frames' rectified log spectra (as the shift track reads them) with
// those of a stretch as long starting `apartSeconds` to `reachSeconds` before or after it, read
// at pitch, and read moved by the bend's `cents` (within two steps): the record's music unbent.
struct BendHeard {
    double atPitch = 0.0;
    double unbent = 0.0;
};

// `unbent` is read only where `atPitch` reaches `unbentFrom` (it costs five readings more).
BendHeard bendHeardElsewhere(std::span<const float> samples, uint32_t rate, double start,
                             double end, double cents, double apartSeconds, double reachSeconds,
                             double unbentFrom);

} // namespace quillbarrow::scan::pitch_dip
