#pragma once

#include <cstddef>
#include <vector>

// What the level curve around a deep, brief fall says about where it came from. The mix losing
// signal is a gain step: the sound under the fall goes on, only quieter or not at all, so the
// level drops within a frame or two from wherever the music was. Music that falls silent on its
// own does so by its notes dying away: the level slides down over tens of milliseconds before the
// next hit. Pure functions on the 10-ms level curve (dB per frame); any thread.
namespace quillbarrow::scan {

// Whether a fall over frames [start, end) began as a step rather than a decay: its first frames
// fell at least half of the way from the music just before it to its floor.
bool entersAsStep(const std::vector<float>& level, size_t start, size_t end);

// The first frame k of (start, end) from which the fall over [k, end) begins as a step, at least
// `minFrames` before `end`, where most frames of [k, end) still hold sound; `start` when there is
// none. A loss that lands in the quiet tail of a note joins the tail's frames under the context
// to its run: the tail slides down, and the loss then cuts at once, leaving the music under it
// quieter. A tail that slides down and then stops at digital zero is a sampled part ending.
size_t stepWithin(const std::vector<float>& level, size_t start, size_t end, size_t minFrames);

// Whether the level fell at least `stepDb` from one frame to the one after next, somewhere from a
// few frames before `start` to its next frame: the gain step of a channel or a fader losing that
// much level lands inside one frame. A note released into a rest, or a tail dying away, falls a
// few dB a frame and crosses the same depth over four or five.
bool fallsByStep(const std::vector<float>& level, size_t start, float stepDb);

// The frame of (start, end] where the sound comes back after the fall's floor: the first frame
// after the deepest one that the level rises into by at least 12 dB over two frames (the frame
// taking the larger share of that rise). `end` when there is none. A rest ends on the next note,
// which may be quieter than the music around it: the level steps up there and the fall, measured
// against the context, reads as lasting on until a louder note.
size_t soundComesBack(const std::vector<float>& level, size_t start, size_t end);

// Whether the level reaches digital zero in frames [start, end) through a trace: the frame before
// the first frame at zero lies some 25 dB or more under the frame before it, which itself lies a
// few dB under its own predecessor. A cut keeps the music as it was up to the sample it lands on,
// and the frame it lands in holds at least that sample's share of it; notes released to their end
// fall over frames and leave only the last of a release in the frame before zero.
bool releasedIntoZero(const std::vector<float>& level, size_t start, size_t end);

// Whether the frame `k` of another bar fell as deep as frame `j` of a fall did, both measured
// under their own context `near`: the music's own rhythm falls there as well. A shallow dip
// between hits does not repeat a deep fall; a gate or a stop the song makes on every bar does.
bool fallsAlike(const std::vector<float>& level, const std::vector<float>& near, size_t j,
                size_t k);

} // namespace quillbarrow::scan
