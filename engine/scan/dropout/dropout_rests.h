#pragma once

#include <cstddef>
#include <vector>

// Whether a deep fall only deepens a rest that the music makes at the same place of other bars.
// A sampled part may cut to silence in one bar where the other bars let a quiet tail ring through
// the same rest: the fall is far deeper than theirs, yet it starts where their rest starts. The
// mix losing signal starts wherever it happens, and where it lands in a quiet stretch of the
// pattern, the other bars are already quiet well before it. Pure; any thread.
namespace quillbarrow::scan {

// Whether frames [start, end) of `level` (dB per frame), measured against their context `near`,
// lie where the bars `barFrames` long one to four bars before or after rest: the level there
// falls into a rest within a few frames of the run's start and stays far under its context over
// most of the run.
bool fallDeepensRest(const std::vector<float>& level, const std::vector<float>& near, size_t start,
                     size_t end, double barFrames);

// Whether frames [start, end) of `level` only empty a rest that the bar before or after makes at
// the same place (a frame either way): there the level goes quiet under its context over nearly
// all of the run and the next hit lands on the one that ends the run (at its end or a few frames
// before), and that rest either begins where the run begins or dies as deep as the run's floor
// before the hit. A tail (a hat, a bass note's release)
// left out of one bar leaves its rest deeper than the others'. The mix losing signal ends
// wherever the loss ends, rarely on the hit the bars around put there.
bool fallEmptiesRest(const std::vector<float>& level, const std::vector<float>& near, size_t start,
                     size_t end, double barFrames);

// Whether the rest at frames [start, end) moved a beat (`beatFrames`) before or after lies far
// deeper than the same frames a bar (`barFrames`) before and after that place: this bar rests
// where the bars around ring on, as a fill or a bar that drops its ringing part does in every
// beat. Music that rests before every kick rests alike in every bar.
bool beatBesideRestsDeeper(const std::vector<float>& level, size_t start, size_t end,
                           double beatFrames, double barFrames);

} // namespace quillbarrow::scan
